// The Request members as pages and the OnWebRequest handler see them,
// served through the real server and read with curl.
#include "request/request_object.h"

#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "app/xm_doc_def_object.h"
#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "documents/xm_doc_script.h"
#include "elements/xm_elem.h"
#include "script/global_code_bindings.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "script/js_object.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "web/active_page.h"
#include "web/page_cache.h"
#include "web/web_test_server.h"

namespace {

using webtest::HeaderOf;
using webtest::WebTestServer;

// A script step that writes "ok", or the error's number (1000 + status)
// and, with message set, its message.
std::string Try(const std::string& statement, bool message = true) {
  // The statement is pasted in unchanged, so its strings need single quotes. A failure with status
  // 8 prints as "1008:Value is not an object", or as "1008" alone when message is false.
  return "try { " + statement + "; Response.Write('ok'); } catch (e) { Response.Write(e.number" +
         (message ? std::string(" + ':' + e.message") : "") + "); }\n";
}
// The argument is script source and not text: Write("','") prints a comma, while
// Write("Request.Method") prints the member's value.
std::string Write(const std::string& expression) { return "Response.Write(" + expression + ");\n"; }

class RequestObjectTest : public ::testing::Test {
 protected:
  // The registrations must be in place before a page runs. The static initialiser runs its block
  // once per process, although SetUp runs for each test.
  void SetUp() override {
    RegisterErrorInfoMembers();
    RegisterJsObjectClass();
    RegisterJsArrayClass();
    // The application's functions (OpenDocFromStr makes elements).
    static const bool app_object = [] {
      RegisterXmElemMembers();
      RegisterXmDocMembers();
      RegisterXmDocDefObjectMembers();
      InstallAppScriptObject();
      return true;
    }();
    (void)app_object;
    RegisterRequestObject();
    // Gives pages the real Request object, built from their transaction.
    GetActivePageFactories().make_trans_def_object = &MakeKvTransDefObject;
    // Tests reuse page names such as w.htm, so a page cached by an earlier test must not answer
    // for this one.
    GetPageCache().Clear();
  }
  void Put(const std::string& name, const std::string& text) {
    server_.dir().WriteFile(name, text);
  }
  // Without -i or -D among the options curl returns the body alone, which lets tests compare the
  // whole output.
  std::string Get(const std::string& path, const std::string& options = "") {
    return server_.Curl(options + " " + ShellQuote(server_.Url(path)));
  }
  // Wraps the script in one page and fetches it. The page cache is not cleared here, so use a new
  // name for each script within a test, or clear the cache first.
  std::string Page(const std::string& name, const std::string& script,
                   const std::string& options = "") {
    Put(name, "<%\n" + script + "\n%>");
    return Get("/" + name, options);
  }
  WebTestServer server_;
};

TEST_F(RequestObjectTest, MembersReadWhatTheCallerSentAndGuardTheirValues) {
  const std::string sep = Write("','");
  // Expected values are the outputs of the steps run together. "true10037" is "true" for the null
  // id, 1003 for the refused 'x', and 7 for 7.9 cut to an integer. In the AuthLogin case a plain 1
  // is refused as already set and not as a non-object, so that check comes first. An empty
  // expected value marks the header case, which is checked by its parts.
  struct Case {
    std::string script;
    const char* expected;
    const char* options;
  } cases[] = {
      // Two headers of one name: two members, a read finds the first.
      {Write("Request.Header.Cookie") + Write("Request.Header.ExportToXml()"), "",
       "-H 'Cookie: a=1' -H 'Cookie: b=2'"},
      {Write("Request.AuthUserID == null") + Try("Request.AuthUserID = 'x'", false) +
           "Request.AuthUserID = 7.9;" + Write("Request.AuthUserID"),
       "true10037", ""},
      {"Request.AuthLogin = 'u';" + Write("Request.AuthType") + sep + Try("Request.AuthObject = 1"),
       "basic,1008:Authenticated object has been aleady set", ""},
      {Try("Request.AuthObject = 1"), "1008:Value is not an object", ""},
      {"var elem = OpenDocFromStr('<n/>').TopElem;" + Try("Request.AuthObject = elem") + sep +
           Try("Request.AuthObject = elem"),
       "ok,1008:Authenticated object has been aleady set", ""},
      {Try("Request.RespWriteMode = 'Direct'", false) + sep + Write("Request.RespWriteMode"),
       "1003,buffered", ""},
      {"Request.RespWriteMode = 'direct'; Response.Write('x');" + sep +
           Try("Request.RespContentType = 'a/b'") + sep + Try("Request.RespWriteMode = 'single'") +
           sep + Try("Request.AddRespHeader('X', '1')"),
       "x,1008:Response headers already sent,1008:Response headers already sent.,1008:Response "
       "headers already sent",
       ""},
      {Write("Request.Method + ' ' + Request.UrlPath + ' ' + Request.UrlParam + ' ' + "
             "Request.RemoteIP + ' ' + Request.Body"),
       "POST /m.htm q=1 127.0.0.1 a=b", "-d a=b"},
      {"Request.AuxData.x = 1;" + Write("Request.AuxData.x + ',' + Request.AuxData.y"),
       "1,undefined", ""},
      {Try("Request.Nothing = 1", false) + Try("Request.AddRespHeader('X')", false), "10081016",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Each case rewrites m.htm, so the page cached for the case before it has to go.
    GetPageCache().Clear();
    Put("m.htm", "<%\n" + c.script + "\n%>");
    std::string out = Get("/m.htm?q=1", c.options);
    if (*c.expected == 0) {
      // "a=1" is the first Cookie header, and the XML export follows it directly.
      EXPECT_EQ(out.rfind("a=1<?xml", 0), 0u) << out;
      EXPECT_EQ(webtest::CountOf(out, "<Cookie "), 2) << out;
    } else {
      EXPECT_EQ(out, c.expected);
    }
  }
}

// Each page sets its flag, clears it again and then fails on an undefined name. The form of the
// error answer shows whether the clearing took effect.
TEST_F(RequestObjectTest, FaultFlagsKeepSoapButClearJson) {
  Put("soap.htm", "<% Request.UseSoapFault = true; Request.UseSoapFault = false; nothing.x %>");
  Put("json.htm", "<% Request.UseJsonFault = true; Request.UseJsonFault = false; nothing.x %>");
  std::string soap = Get("/soap.htm", "-D -");
  // Still an XML answer, so assigning false did not take the SOAP flag back.
  EXPECT_EQ(HeaderOf(soap, "Content-Type").rfind("text/xml", 0), 0u) << soap;
  std::string json = Get("/json.htm", "-D -");
  // Here the flag was cleared, and the error arrives as an ordinary 500 with its message in
  // X-Error-Msg.
  EXPECT_EQ(json.rfind("HTTP/1.1 500", 0), 0u) << json;
  EXPECT_EQ(HeaderOf(json, "Content-Type").find("json"), std::string::npos) << json;
  EXPECT_NE(HeaderOf(json, "X-Error-Msg"), "");
}

TEST_F(RequestObjectTest, RedirectAnswersAnAbsoluteLocation) {
  std::filesystem::create_directories(server_.dir().path() / "dir");
  Put("dir/page1.htm", "<% Request.Redirect('page2.htm') %>");
  // curl does not follow redirects unless told to, so this is the head of the redirect itself.
  std::string head = Get("/dir/page1.htm?x=1", "-D - -o /dev/null");
  EXPECT_EQ(head.rfind("HTTP/1.1 302 Object Moved\r\n", 0), 0u) << head;
  // The target is resolved against the page's folder and the page's own query is dropped:
  // /dir/page1.htm?x=1 with page2.htm gives /dir/page2.htm.
  EXPECT_EQ(HeaderOf(head, "Location"), server_.Url("/dir/page2.htm"));
  Put("dir/perm.htm", "<% Request.PermanentRedirect('/other.htm?a=1') %>");
  head = Get("/dir/perm.htm", "-D - -o /dev/null");
  EXPECT_EQ(head.rfind("HTTP/1.1 301 Object Moved\r\n", 0), 0u) << head;
  // A target that starts with a slash replaces the whole path and keeps the query it brought.
  EXPECT_EQ(HeaderOf(head, "Location"), server_.Url("/other.htm?a=1"));
  // A second argument is an error here, whereas Response.Redirect ignores it.
  EXPECT_EQ(Page("two.htm", Try("Request.Redirect('a', 'b')")), "1008:Single argument required.");
}

TEST_F(RequestObjectTest, SingleModeSendsTheStatusAtTheEnd) {
  // Single mode holds the answer until the page ends, so the status and headers set by the script
  // still apply and the length is known. The \t is a real tab in the page's text.
  Put("s.htm",
      "<% Request.RespWriteMode = 'single'; Request.SetRespStatus(404, 'Not  \t Here');"
      " Request.AddRespHeader('X-A', '1'); Request.AddRespHeader('X-A', '2', false) %>body");
  std::string out = Get("/s.htm", "-D -");
  // The run of spaces and the tab in the status text reach the client as one space.
  EXPECT_EQ(out.rfind("HTTP/1.1 404 Not Here\r\n", 0), 0u) << out;
  // The false as third argument adds a second X-A line in place of overwriting the first.
  EXPECT_EQ(webtest::CountOf(out, "X-A: "), 2);
  // The four bytes of "body", the only text outside the script.
  EXPECT_EQ(HeaderOf(out, "Content-Length"), "4");
  EXPECT_EQ(webtest::BodyOf(out), "body");
}

TEST_F(RequestObjectTest, SetWrongAuthOffersTheAskedChallenges) {
  // basic and ntlm are the numbers of challenge lines expected. With ntlm=1, NTLM is offered
  // beside Basic only if the client header is sent; with basic=0 it stands alone and needs no such
  // header. The value 'yes' does not switch it on.
  struct Case {
    const char* options;
    const char* client;
    int basic;
    int ntlm;
  } cases[] = {
      {"", "", 1, 0},           {"'ntlm=1'", "-H 'X-Qarso-Client: Web client'", 1, 1},
      {"'ntlm=1'", "", 1, 0},   {"'basic=0;ntlm=true'", "", 0, 1},
      {"'ntlm=yes'", "", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // w.htm changes with every case, so the cached page must be dropped.
    GetPageCache().Clear();
    Put("w.htm", std::string("<% Request.SetWrongAuth(") + c.options + ") %>");
    std::string head = Get("/w.htm", std::string("-D - -o /dev/null ") + c.client);
    EXPECT_EQ(head.rfind("HTTP/1.1 401", 0), 0u) << head;
    EXPECT_EQ(webtest::CountOf(head, "WWW-Authenticate: Basic"), c.basic) << head;
    EXPECT_EQ(webtest::CountOf(head, "WWW-Authenticate: NTLM"), c.ntlm) << head;
  }
}

// The members run the transaction's gates. With no application method
// behind them the URL checks allow all but the server's own folders; the
// login gate answers 401 itself and ends the page; without a loaded
// provider library no key names a user.
TEST_F(RequestObjectTest, AccessChecksRunTheTransactionsGates) {
  // The output follows the calls in order: ok for reading x.htm, 1008 with its message for the
  // logs folder, 1016 for the missing argument, ok for writing, 1008 with its message for the
  // empty key, 1008 for a second argument that is no object, and nothing for AuthLogin, which no
  // call has set.
  EXPECT_EQ(Page("c.htm", Try("Request.CheckUrlReadAccess('x.htm')", false) +
                              Try("Request.CheckUrlReadAccess('x-app://logs/a.txt')") +
                              Try("Request.CheckUrlReadAccess()", false) +
                              Try("Request.CheckUrlWriteAccess('x.htm')", false) +
                              Try("Request.ResolveAuthUser('bob', {provider_key: ''})") +
                              Try("Request.ResolveAuthUser('bob', 'key')", false) +
                              Write("Request.AuthLogin")),
            "ok1008:Url is not allowed1016ok1008:Invalid provider key1008");
  Put("g.htm", "<% Request.CheckLdsAuth(); Response.Write('passed'); %>");
  std::string reply = Get("/g.htm", "-i");
  EXPECT_EQ(reply.rfind("HTTP/1.1 401 Authorization required\r\n", 0), 0u) << reply;
  EXPECT_EQ(HeaderOf(reply, "WWW-Authenticate"), "Basic realm=\"/\"");
  // The page was ended inside CheckLdsAuth, so its next statement never ran.
  EXPECT_EQ(reply.find("passed"), std::string::npos) << reply;
}

// Stands in for Response.CheckModified of a page whose client has the
// current copy: a 304 answer, and status 2 for the page.
int AnswerNotModified(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  (void)GetCurrentKvTrans()->SendNotModified();
  return 2;
}

// An included page that answered stops its caller unless passStop is
// given; the caller's later step shows in its session.
TEST_F(RequestObjectTest, ExecuteStopsTheCallerWhenTheIncludedPageAnswered) {
  ASSERT_EQ(
      BindGlobalFunction("AnswerNotModified", CodeAccessClass::kApplication, &AnswerNotModified),
      0);
  Put("inc.htm", "<% AnswerNotModified() %>");
  // The second argument is passStop, true only for ?pass=1. Session.after starts at 0 on each
  // request and becomes 1 only if the script gets past Execute.
  Put("caller.htm",
      "<% Session.after = 0; Request.Execute('inc.htm', Request.QueryString.pass == '1');"
      " Session.after = 1; %>");
  Put("read.htm", "<%= Session.after %>");
  Put("text.htm", "A<% Request.Execute('part.txt') %>B");
  Put("part.txt", "-included-");
  // This first request is made just to obtain a session, whose cookie lets read.htm see what
  // caller.htm stored.
  std::string head = Get("/read.htm", "-D - -o /dev/null");
  std::string cookie = HeaderOf(head, "Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  ASSERT_EQ(cookie.rfind("SessionID=", 0), 0u) << head;
  for (const char* pass : {"0", "1"}) {
    SCOPED_TRACE(pass);
    head =
        Get(std::string("/caller.htm?pass=") + pass, "-D - -o /dev/null -b " + ShellQuote(cookie));
    // The answer is 304 with either value of pass, so only the session can show whether the caller
    // went on.
    EXPECT_EQ(head.rfind("HTTP/1.1 304", 0), 0u) << head;
    // The stored value equals pass by design: "0" when the caller was stopped, "1" when it
    // continued.
    EXPECT_EQ(Get("/read.htm", "-b " + ShellQuote(cookie)), pass);
  }
  // A file without script is inserted as text at the place of the call.
  EXPECT_EQ(Get("/text.htm"), "A-included-B");
  EXPECT_EQ(Page("missing.htm", Try("Request.Execute('none.htm')", false)), "1020");
}

// The application's OnWebRequest, run with the transaction as Request.
std::string handler_script;
// RunHandlerScript receives nothing but the transaction, so the script goes in and its result
// comes out through these two globals.
std::string handler_output;

int RunHandlerScript(KvTrans* trans) {
  JsSyntaxNode* node = nullptr;
  BmStr text = BmStr::FromText(handler_script.c_str());
  if (int status = ParseScript(text, JsSourcePos(), &node)) return status;
  // Takes ownership of the parsed tree, so it is freed on every way out from here.
  std::shared_ptr<JsSyntaxNode> code(node);
  JsEnvironment env;
  int status = env.Init(&GlobalEnvironment());
  BmVariant request;
  request.SetObject(trans);
  // Each step runs only if the one before it succeeded, so the first failing status is the one
  // returned.
  if (status == 0) status = env.AddVariable(MemberNameTable().InternText("Request"), request, 0);
  if (status == 0) status = code->ExecStatement(&env);
  JsVariable* out = env.FindVariable(MemberNameTable().InternText("out"));
  handler_output = out != nullptr ? out->value.ToStr().Text() : "<none>";
  return status;
}

TEST_F(RequestObjectTest, OnWebRequestSeesTheQueryButNoPage) {
  GetWebAppHooks().call_on_web_request = &RunHandlerScript;
  // Wraps a statement so that it adds "ok|" or its error message and a bar to out; one failing
  // step does not stop those after it.
  auto step = [](const char* statement) {
    return std::string("try { ") + statement +
           "; out += 'ok|'; } catch (e) { out += e.message + '|'; }";
  };
  handler_script = "var out = '';" + step("Request.Form") + "out += Request.QueryString.a + '|';" +
                   step("Request.Execute('x.htm')") + step("Request.Query");
  (void)Get("/nothing.htm?a=1+2&b=3");
  // One entry for each step. Form and Query are not defined, Execute has no page to work from, and
  // the query value keeps its plus sign as sent.
  EXPECT_EQ(handler_output, "Form is not defined|1+2|Invalid page context|Query is not defined|");
}

}  // namespace

namespace {

class RequestSessionTest : public RequestObjectTest {
 protected:
  // The sessions belong to the application and not to the test's server. Left in place, they would
  // disturb the AllSessions counts of the next test.
  void TearDown() override { GetCurrentApplication()->webSessions.Clear(); }
  // Cuts the attributes after the first semicolon, leaving the "SessionID=..." pair that curl's -b
  // option takes.
  std::string CookieOf(const std::string& head) {
    std::string cookie = HeaderOf(head, "Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  }
};

TEST_F(RequestSessionTest, PagesKeepStateByCookie) {
  // On the first visit n does not exist, so reading it throws and the catch block starts the count
  // at 1.
  Put("count.htm",
      "<% try { Session.n = Session.n + 1; } catch (e) { Session.n = 1; } %><%= Session.n %>");
  std::string head = Get("/count.htm", "-D -");
  const std::string cookie = CookieOf(head);
  ASSERT_EQ(cookie.rfind("SessionID=", 0), 0u) << head;
  EXPECT_NE(HeaderOf(head, "Set-Cookie").find("; path=/; HttpOnly"), std::string::npos);
  EXPECT_EQ(webtest::BodyOf(head), "1");
  EXPECT_EQ(Get("/count.htm", "-b " + ShellQuote(cookie)), "2");
  // Request.Session is the same object as the page's Session.
  EXPECT_EQ(Page("same.htm", Write("Request.Session.n + ',' + (Request.Session.ID == Session.ID)"),
                 "-b " + ShellQuote(cookie)),
            "2,true");
  // substr(10) removes "SessionID=" and leaves the bare number. The expected text reads as 1004
  // for the empty external id, 2 for n of the session found, and 1004 for the unknown id 1.
  EXPECT_EQ(Page("ext.htm", Try("Request.GetSessionByExtID('')", false) +
                                Write("Request.GetSessionByID(" + cookie.substr(10) + ").n") +
                                Try("Request.GetSessionByID(1)", false)),
            "10042"
            "1004");
  EXPECT_EQ(Page("drop.htm", "Request.DropSession();" + Write("Request.AllSessions.length"),
                 "-b " + ShellQuote(cookie)),
            "1");  // the page's own new session is the one left
}

// Eight connections of one client write the session's members at once.
TEST_F(RequestSessionTest, ParallelConnectionsShareOneSession) {
  // Every request writes a member of its own, k1 to k64, so no write may be lost to another.
  Put("w.htm", "<% Session['k' + Request.QueryString.i] = Request.QueryString.i %>ok");
  // The session is made by a single request first; all the parallel ones then carry its cookie.
  const std::string cookie = CookieOf(Get("/w.htm?i=0", "-D - -o /dev/null"));
  std::string urls;
  for (int i = 1; i <= 64; ++i)
    urls += " " + ShellQuote(server_.Url("/w.htm?i=" + std::to_string(i)));
  // -Z makes curl run the transfers side by side, at most 8 at a time.
  std::string out = RunCommand("curl -s -Z --parallel-max 8 -b " + ShellQuote(cookie) + urls);
  EXPECT_EQ(webtest::CountOf(out, "ok"), 64);
  std::string snapshot =
      Page("all.htm", Write("Request.AllSessions.length + ',' + Request.AllSessions[0].k64"),
           "-b " + ShellQuote(cookie));
  // Still one session, and the member written by the last address in the list is there.
  EXPECT_EQ(snapshot, "1,64");
}

}  // namespace
