// "/tarvo_res" through curl: attachments of compound HTML files, and the
// gates before them.
#include <atomic>
#include <string>

#include "base/raise_error.h"
#include "fake_app_schemes.h"
#include "util/compound_html.h"
#include "web_test_server.h"

namespace {

using webtest::HeaderOf;
using webtest::WebTestServer;

// The hooks below are lambdas without captures, so what they count and obey lives here at
// namespace scope. The values are atomic because the server answers while the test body waits for
// curl.
std::atomic<int> on_web_request_calls{0};
std::atomic<bool> module_mode{false};
std::atomic<bool> deny_reads{false};

class ResourceRequestTest : public ::testing::Test {
 protected:
  // The counters and switches outlive each test, so they go back to their defaults here; otherwise
  // a deny_reads or module_mode left on by one test would change the answers of the next.
  void SetUp() override {
    InstallWebServer();  // registers the fixed paths
    webtest::RegisterFakeAppSchemes(root_.path().string());
    std::filesystem::create_directories(root_.path() / "local");
    on_web_request_calls = 0;
    module_mode = false;
    deny_reads = false;
  }
  // Hooks of an application with OnWebRequest, OnCheckAuth admitting the
  // login "admin" and OnCheckReadAccess as deny_reads says.
  static void InstallAppHooks() {
    WebAppHooks& hooks = GetWebAppHooks();
    // The answer 0 lets the request go on to the attachment. The count tells the tests whether the
    // hook was asked at all.
    hooks.call_on_web_request = [](KvTrans*) {
      ++on_web_request_calls;
      return 0;
    };
    // Stands in for the request layer (src/request), which sets the real hook in the program.
    hooks.app_module_mode = [] { return module_mode.load(); };
    // Only the login is compared, not the password. Any other login, or none, gets the 401 answer,
    // and the hook then gives 2 rather than 0, so that the request does not go on as admitted; a
    // failed send passes its own status up.
    hooks.process_auth = [](KvTrans* trans) {
      if (strcmp(trans->authLogin.Text(), "admin") == 0) return 0;
      int status = trans->SendAuthRequired(true, false);
      return status != 0 ? status : 2;
    };
    // deny_reads is looked at for each request, so a test may switch it between two requests
    // without installing the hooks again.
    hooks.check_url_read_access = [](KvTrans* trans, const BmUrl&) {
      return deny_reads ? trans->SendForbidden() : 0;
    };
  }
  // A compound HTML file under x-local with the named attachments.
  void PutPage(const std::string& name,
               const std::vector<std::pair<std::string, std::string>>& files) {
    // This must stay a void function, as the ASSERT below needs one. A failing ASSERT ends only
    // this helper: the calling test runs on, without the page.
    BmStr text = BmStr::FromText("<html><body><img src=\"picture.png\"></body></html>");
    for (const auto& [file, bytes] : files) {
      Ref<BmBlock> data = Ref<BmBlock>::Adopt(new BmBlock);
      uint64_t count = 0;
      ASSERT_EQ(data->Write(bytes.data(), bytes.size(), &count), 0);
      // Each call gives back the whole text with one more attachment, which becomes the input of
      // the next, so the attachments gather in one page. With an empty list the plain HTML is
      // written.
      text = AddCompoundHtmlAttachment(text, BmStr::FromText(file.c_str()), *data.get());
    }
    root_.WriteFile("local/" + name, std::string(text.Text(), text.length));
  }
  // Gives the headers and the body in one text, since "-D -" makes curl print the headers to its
  // output ahead of the body. The address is quoted because its '&' would otherwise split the
  // shell command; extra goes in unquoted, so it can carry several options.
  std::string Get(const WebTestServer& server, const std::string& query,
                  const std::string& extra = "-u admin:pw") {
    return server.Curl("-D - " + extra + " " + ShellQuote(server.Url("/tarvo_res?" + query)));
  }

  TempDir root_;
};

TEST_F(ResourceRequestTest, AttachmentsOfFilesGoOutWithTheirType) {
  WebTestServer server;
  InstallAppHooks();
  const char kPng[] = "\x89PNG\r\n\x1a\n\0\0binary";
  // The length is given because the bytes hold zeros: built from the pointer alone, the string
  // would end after 8 bytes instead of 16. The 1 taken off is the literal's own terminator.
  std::string png(kPng, sizeof kPng - 1);
  PutPage("page.htm", {{"picture.png", png}, {"notes.zzq", "plain"}});
  std::string reply = Get(server, "url=x-local://h/page.htm&res_id=picture.png");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_EQ(HeaderOf(reply, "Content-Type"), "image/png");
  EXPECT_EQ(webtest::BodyOf(reply), png);
  // Names are lower-cased by the parser; "url" wins over "doc_url".
  reply = Get(server, "URL=x-local://h/page.htm&RES_ID=notes.zzq&doc_url=x-local://h/none.xml");
  EXPECT_EQ(webtest::BodyOf(reply), "plain");
  // A suffix without a known type leaves the header out for files; attachments of document
  // elements get "application/binary" instead.
  EXPECT_EQ(HeaderOf(reply, "Content-Type"), "");
  // One call for each of the two requests.
  EXPECT_EQ(on_web_request_calls, 2);
}

TEST_F(ResourceRequestTest, RefusedRequests) {
  WebTestServer server;
  InstallAppHooks();
  PutPage("page.htm", {{"picture.png", "x"}});
  // A page that exists but carries no attachment. Its case expects 500, whereas a document that is
  // itself missing expects 404.
  root_.WriteFile("local/plain.htm", "<html></html>");
  // Both expectations are compared as beginnings: "HTTP/1.1 500 " accepts any reason phrase, and
  // an empty error accepts any message or none, so those rows check the status alone.
  struct Case {
    std::string query;
    std::string extra;
    const char* status;
    const char* error;
  } cases[] = {
      {"url=file:///etc/passwd&res_id=a", "-u admin:pw", "HTTP/1.1 500 ",
       "Url schema is not allowed"},
      {"url=http://x/page.htm&res_id=a", "-u admin:pw", "HTTP/1.1 500 ",
       "Url schema is not allowed"},
      {"doc_url=file:///a.xml&elem_path=a&res_id=a", "-u admin:pw", "HTTP/1.1 500 ",
       "Url schema is not allowed"},
      {"url=x-local://h/page.htm", "-u admin:pw", "HTTP/1.1 500 ", ""},
      {"url=x-local://h/page.htm&res_id=picture.png", "-u admin:pw -X POST", "HTTP/1.1 500 ", ""},
      {"url=x-local://h/plain.htm&res_id=picture.png", "-u admin:pw", "HTTP/1.1 500 ", ""},
      {"doc_url=x-local://h/missing.xml&elem_path=a&res_id=a", "-u admin:pw",
       "HTTP/1.1 404 Not Found\r\n", ""},
      {"url=x-local://h/page.htm&res_id=picture.png", "", "HTTP/1.1 401 ", ""},
      {"url=x-local://h/page.htm&res_id=picture.png", "-u other:pw", "HTTP/1.1 401 ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " " + c.extra);
    std::string reply = Get(server, c.query, c.extra);
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << reply;
    EXPECT_EQ(HeaderOf(reply, "X-Error-Message").rfind(c.error, 0), 0u) << reply;
  }
  // The login is admitted this time and the attachment exists, so the 403 can come only from the
  // read-access hook.
  deny_reads = true;
  std::string reply = Get(server, "url=x-local://h/page.htm&res_id=picture.png");
  EXPECT_EQ(reply.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << reply;
}

TEST_F(ResourceRequestTest, ApplicationModuleModeSkipsOnWebRequest) {
  WebTestServer server;
  InstallAppHooks();
  PutPage("page.htm", {{"picture.png", "x"}});
  module_mode = true;
  // The body still arrives in this mode; what falls away is the call to the application's hook,
  // not the answer.
  EXPECT_EQ(webtest::BodyOf(Get(server, "url=x-local://h/page.htm&res_id=picture.png")), "x");
  EXPECT_EQ(on_web_request_calls, 0);
}

// An element's value that holds compound HTML: its attachment goes out,
// "application/binary" for an unknown suffix.
TEST_F(ResourceRequestTest, AttachmentsOfDocumentElements) {
  WebTestServer server;
  InstallAppHooks();
  BmStr html = BmStr::FromText("<html><body>x</body></html>");
  Ref<BmBlock> data = Ref<BmBlock>::Adopt(new BmBlock);
  uint64_t count = 0;
  ASSERT_EQ(data->Write("data bytes", 10, &count), 0);
  html = AddCompoundHtmlAttachment(html, BmStr::FromText("blob.zzq"), *data.get());
  html = AddCompoundHtmlAttachment(html, BmStr::FromText("pic.png"), *data.get());
  std::string escaped;
  // The page has to be the text of the element, so its markup characters are escaped one by one;
  // left as they are, its tags would become child elements of the page element.
  for (uint64_t i = 0; i < html.length; ++i) {
    char c = html.data[i];
    escaped += c == '<' ? "&lt;" : c == '&' ? "&amp;" : c == '>' ? "&gt;" : std::string(1, c);
  }
  root_.WriteFile("local/doc.xml", "<doc><page>" + escaped + "</page></doc>");
  // The same page held in a CDATA section, unescaped and amid line breaks and a tab, must give the
  // same attachment as the escaped form.
  root_.WriteFile("local/cdata.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<doc>\r\n\t<page><![CDATA[" +
                      std::string(html.Text(), html.length) + "]]></page>\r\n</doc>\r\n");
  std::string reply = Get(server, "doc_url=x-local://h/doc.xml&elem_path=doc.page&res_id=blob.zzq");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_EQ(HeaderOf(reply, "Content-Type"), "application/binary");
  EXPECT_EQ(webtest::BodyOf(reply), "data bytes");
  reply = Get(server, "doc_url=x-local://h/doc.xml&elem_path=doc.page&res_id=pic.png");
  EXPECT_EQ(HeaderOf(reply, "Content-Type"), "image/png");
  reply = Get(server, "doc_url=x-local://h/cdata.xml&elem_path=doc.page&res_id=blob.zzq");
  EXPECT_EQ(webtest::BodyOf(reply), "data bytes") << reply;
  // Element paths begin at the top element and step with '.'.
  for (const char* path : {"page", "doc/page", "doc.none"}) {
    // "page" leaves out the top element, "doc/page" uses the wrong separator and "doc.none" names
    // a child that is not there. elem_path comes last in the query, and the error must repeat it
    // as sent.
    reply =
        Get(server, std::string("doc_url=x-local://h/doc.xml&res_id=pic.png&elem_path=") + path);
    EXPECT_EQ(
        HeaderOf(reply, "X-Error-Message").rfind(std::string("Element not found: ") + path, 0), 0u)
        << reply;
  }
}

}  // namespace
