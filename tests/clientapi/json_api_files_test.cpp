// get_form, get_image, get_preloaded_design_files and std_encrypt through
// curl.
#include <regex>

#include "json_api_fixture.h"
#include "scriptlib/js_code_library.h"
#include "support/log_capture.h"
#include "util/text_scrambler.h"
#include "web/private_query_paths.h"

namespace {

using jsonapitest::JsonApiTest;
using webtest::BodyOf;
using webtest::HeaderOf;

// Fetches design files, images, the preloaded bundle and scrambled text through a running server,
// after writing the design files the requests name. Get yields the body alone, GetWithHead the
// head and body in one string, and Fetch the two apart. The bundle tests also register urls to
// preload and use a switch that makes the server rebuild its cached bundle. The last suite needs
// no server: it checks directly how urls are shortened for the logs.
constexpr const char* kSvg =
    "<svg><path fill=\"#E6EAF6\"/><path fill=\"#5C657D\"/><path stroke=\"#E6EAF6\"/></svg>";

TEST_F(JsonApiTest, FormsAreServedToAuthenticatedClientsOutsidePackages) {
  WriteDesignFile("app/order.xmd", "<QARSO-FORM><order/></QARSO-FORM>");
  std::string reply = GetWithHead("/api/qarso2/get_form?url=x-app://app/order.xmd");
  EXPECT_EQ(BodyOf(reply), "<QARSO-FORM><order/></QARSO-FORM>");
  // A client may keep a form but has to ask again before each reuse, unlike images, which stay
  // fresh for an hour.
  EXPECT_EQ(HeaderOf(reply, "Cache-Control"), "max-age=0,must-revalidate");
  // Without credentials: the authentication answer.
  reply = GetWithHead("/api/qarso2/get_form?url=x-app://app/order.xmd", "");
  EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;

  // The database is marked both as design and as package, so the refusal below can only come from
  // the package mark.
  XmDbSpec* package = app_->ObtainDbSpec(BmStr::FromText("pkg"));
  package->design = true;
  package->package = true;
  // The file exists, which rules out a missing file as the cause of the error.
  WriteDesignFile("pkg/order.xmd", "<x/>");
  reply = GetWithHead("/api/qarso2/get_form?url=x-app://pkg/order.xmd");
  EXPECT_EQ(Jq(BodyOf(reply), ".error.message"), "\"Database is in package\"") << reply;
  // Outside the design databases, and without the parameter: JSON errors.
  reply = GetWithHead("/api/qarso2/get_form?url=file:///etc/passwd");
  EXPECT_EQ(Jq(BodyOf(reply), ".status"), "\"error\"") << reply;
  reply = GetWithHead("/api/qarso2/get_form");
  EXPECT_EQ(Jq(BodyOf(reply), ".status"), "\"error\"") << reply;
}

TEST_F(JsonApiTest, AZoneReadsOnlyTheFormsItLists) {
  WriteDesignFile("app/order.xmd", "<form/>");
  WriteDesignFile("app/code.js", "function Secret() {}");
  RestrictedZone zone;
  zone.name = BmStr::FromText("kiosk");
  zone.allowAnonymousAccess = true;
  auto* listed = new BmUrl;
  // The zone lists this one url; code.js lies in the same database but is not on the list.
  ASSERT_EQ(listed->Parse("x-app://app/order.xmd", BmUrl::Empty()), 0);
  ASSERT_EQ(zone.urls.Append(listed), 0);
  ASSERT_EQ(app_->RegisterRestrictedZone(zone), 0);
  zone_ = "kiosk";
  // Without credentials, as the zone allows.
  EXPECT_EQ(Get("/api/qarso2/get_form?url=x-app://app/order.xmd", ""), "<form/>");
  // The second url has the listed path under another scheme, so the match has to cover the whole
  // url and not just the path.
  for (const char* url : {"x-app://app/code.js", "x-local://app/order.xmd"}) {
    std::string reply = GetWithHead(std::string("/api/qarso2/get_form?url=") + url, "");
    EXPECT_EQ(Jq(BodyOf(reply), ".error.message"), "\"Not allowed in restricted zone\"") << reply;
  }
  // Outside the zone a login reads them all.
  zone_.clear();
  // The file the zone refused is served to a login outside it, so the refusal was the zone's
  // doing.
  EXPECT_EQ(Get("/api/qarso2/get_form?url=x-app://app/code.js"), "function Secret() {}");
}

TEST_F(JsonApiTest, ImagesByExactSuffix) {
  WriteDesignFile("app/logo.png", "PNGDATA");
  // Written as well, so that the error for it comes from the suffix and not from a missing file.
  WriteDesignFile("app/logo.PNG", "PNGDATA");
  // The empty options send no credentials: images are served without a login.
  std::string reply = GetWithHead("/api/qarso2/get_image?url=x-app://app/logo.png", "");
  EXPECT_EQ(BodyOf(reply), "PNGDATA");
  EXPECT_EQ(HeaderOf(reply, "Cache-Control"), "max-age=3600,must-revalidate");
  // The suffix is compared with regard to case: png passes and PNG does not.
  reply = GetWithHead("/api/qarso2/get_image?url=x-app://app/logo.PNG", "");
  EXPECT_EQ(Jq(BodyOf(reply), ".error.message"), "\"File name suffix is not allowed\"") << reply;
}

TEST_F(JsonApiTest, SvgPlaceholdersAreRecolouredInTurn) {
  WriteDesignFile("app/icon.svg", kSvg);
  const std::string base = "/api/qarso2/get_image?url=x-app://app/icon.svg";
  // %23 is an encoded #, which would otherwise start the fragment and never reach the server. In
  // kSvg the first placeholder, #E6EAF6, occurs as a fill and as a stroke, and both must change:
  // with #010203 and #FFFFFF given, the first colour replaces those two and the second replaces
  // #5C657D. A value that is no colour, such as nocolour or 1, leaves the picture as it was.
  struct Case {
    const char* query;
    const char* svg;
  } cases[] = {
      {"", kSvg},
      {"&primary_color=%23FF0000",
       "<svg><path fill=\"#FF0000\"/><path fill=\"#5C657D\"/><path stroke=\"#FF0000\"/></svg>"},
      {"&primary_color=nocolour", kSvg},
      {"&primary_color=%23010203&white=%23FFFFFF",
       "<svg><path fill=\"#010203\"/><path fill=\"#FFFFFF\"/><path stroke=\"#010203\"/></svg>"},
      {"&other=1", kSvg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string reply = GetWithHead(base + c.query, "");
    EXPECT_EQ(BodyOf(reply), c.svg);
    // Only the start is compared, so anything that follows image/svg in the type is accepted.
    EXPECT_EQ(HeaderOf(reply, "Content-Type").rfind("image/svg", 0), 0u) << reply;
  }
}

class JsonApiBundleTest : public JsonApiTest {
 protected:
  void TearDown() override {
    // A test that stops at a failed ASSERT would otherwise leave the switch on, and later tests
    // would rebuild the bundle at each request.
    SetRefreshSharedDocs(false);
    JsonApiTest::TearDown();
  }
  void Register(const char* url) {
    BmUrl parsed;
    ASSERT_EQ(parsed.Parse(url, BmUrl::Empty()), 0);
    // Sections appear in the bundle in the order of these calls.
    ASSERT_EQ(app_->preloadedDesignUrls.Append(parsed), 0);
  }
  // The boundary line of a bundle ("" when the head is malformed).
  static std::string BoundaryOf(const std::string& bundle) {
    std::smatch match;
    // Four dashes, 64 characters that are hex digits or dashes, and two more dashes: 70 in all,
    // the size checked below.
    static const std::regex head("^Boundary: (----[0-9a-f-]{64}--)\r\n\r\n");
    return std::regex_search(bundle, match, head) ? match[1].str() : "";
  }
};

TEST_F(JsonApiBundleTest, EmptyBundleIsTheHeadAlone) {
  const std::string bundle = Fetch("/api/qarso2/get_preloaded_design_files").body;
  const std::string boundary = BoundaryOf(bundle);
  ASSERT_EQ(boundary.size(), 70u) << bundle;
  // With nothing registered, the boundary is announced but no boundary line follows the head.
  EXPECT_EQ(bundle, "Boundary: " + boundary + "\r\n\r\n");
}

TEST_F(JsonApiBundleTest, SectionsInOrderCachedAndNotModified) {
  WriteDesignFile("app/a.xml", "<a/>");
  // The length is given because the text contains zero bytes: 2 for the byte order mark and 2 for
  // each letter make 6. Without it the string would end after the h.
  WriteDesignFile("app/b.txt", std::string("\xFF\xFE"
                                           "h\0i\0",
                                           6));  // UTF-16LE "hi"
  Register("x-app://app/a.xml");
  Register("x-app://app/b.txt");
  Reply reply = Fetch("/api/qarso2/get_preloaded_design_files");
  // A reference into reply, so it changes when reply is assigned again further down; the boundary
  // is a copy and stays.
  const std::string& bundle = reply.body;
  const std::string boundary = BoundaryOf(bundle);
  ASSERT_FALSE(boundary.empty()) << bundle;
  // Each section is a Url line, an empty line, the content and a closing boundary line. The second
  // file arrives as plain hi, converted to UTF-8 and without its byte order mark.
  EXPECT_EQ(bundle, "Boundary: " + boundary + "\r\n\r\nUrl: x-app://app/a.xml\r\n\r\n<a/>\r\n" +
                        boundary + "\r\nUrl: x-app://app/b.txt\r\n\r\nhi\r\n" + boundary + "\r\n");
  EXPECT_EQ(HeaderOf(reply.head, "Content-Type"), "text/plain; charset=utf-8");
  const std::string modified = HeaderOf(reply.head, "Last-Modified");
  ASSERT_FALSE(modified.empty());
  // The same bundle again, and 304 for a client that has it.
  EXPECT_EQ(BoundaryOf(Fetch("/api/qarso2/get_preloaded_design_files").body), boundary);
  // Sends the server's own time back unchanged; the header contains spaces, hence the quoting for
  // the shell.
  reply = Fetch("/api/qarso2/get_preloaded_design_files",
                "-H " + ShellQuote("If-Modified-Since: " + modified));
  EXPECT_EQ(reply.head.rfind("HTTP/1.1 304", 0), 0u) << reply.head;
  EXPECT_EQ(reply.body, "");

  // A failing build leaves the cached bundle as it was.
  Register("x-app://nowhere_data/c.xml");
  // Forces a build. Otherwise the cached bundle would be served and the bad url just registered
  // would never be tried.
  SetRefreshSharedDocs(true);
  reply = Fetch("/api/qarso2/get_preloaded_design_files");
  EXPECT_EQ(reply.head.rfind("HTTP/1.1 500", 0), 0u) << reply.head;
  SetRefreshSharedDocs(false);
  // The bad url is still registered, so getting the old boundary back shows that the cached bundle
  // was served without a new build.
  EXPECT_EQ(BoundaryOf(Fetch("/api/qarso2/get_preloaded_design_files").body), boundary);
}

TEST_F(JsonApiBundleTest, ConcurrentClientsEachGetAWholeBundle) {
  WriteDesignFile("app/a.xml", std::string(20000, 'a'));
  Register("x-app://app/a.xml");
  SetRefreshSharedDocs(true);  // every request builds and replaces the bundle
  const TempDir& dir = server_->dir();
  std::string script;
  for (int i = 0; i < 8; ++i) {
    // The trailing & puts each curl in the background, so the eight requests overlap.
    script += "curl -s -o " + ShellQuote((dir.path() / ("out" + std::to_string(i))).string()) +
              " " + ShellQuote(server_->Url("/api/qarso2/get_preloaded_design_files")) + " & ";
  }
  // The shell returns only after all eight have finished, so the files read below are complete.
  RunCommand(script + "wait");
  for (int i = 0; i < 8; ++i) {
    const std::string bundle = dir.ReadFile("out" + std::to_string(i));
    const std::string boundary = BoundaryOf(bundle);
    ASSERT_FALSE(boundary.empty()) << i;
    // The head and the closing line must carry the same boundary around an unbroken body, so a
    // reply mixed from two builds with different boundaries would fail.
    EXPECT_EQ(bundle, "Boundary: " + boundary + "\r\n\r\nUrl: x-app://app/a.xml\r\n\r\n" +
                          std::string(20000, 'a') + "\r\n" + boundary + "\r\n");
  }
}

TEST_F(JsonApiTest, StdEncryptScramblesAndKeepsTheTextOutOfLogs) {
  // Has to exist before the first request, or the lines logged for it would be missed.
  ScopedLogCapture log;
  const std::string reply = Get("/api/qarso2/std_encrypt?text=top%20secret");
  const std::string quoted = Jq(reply, ".encrypted_text");
  // An opening quote, the three characters of the prefix and a closing quote make 5, so more than
  // 5 means that some text follows the prefix.
  ASSERT_GT(quoted.size(), 5u) << reply;
  EXPECT_EQ(quoted.substr(0, 4), "\"$1$");
  BmStr plain;
  // Cuts off the quotes jq leaves around the string; the scrambled text must turn back into the
  // original.
  ASSERT_EQ(UnscrambleText(BmStr::FromText(quoted.substr(1, quoted.size() - 2).c_str()), &plain),
            0);
  EXPECT_EQ(TextOf(plain), "top secret");
  // No text: status 15 as the JSON error object.
  const std::string missing = GetWithHead("/api/qarso2/std_encrypt");
  EXPECT_EQ(missing.rfind("HTTP/1.1 500", 0), 0u) << missing;
  EXPECT_EQ(Jq(BodyOf(missing), ".status"), "\"error\"") << missing;
  // Comes after the last request and before the logs are read, since stopping the server is what
  // gets them written.
  server_.reset();  // the request logs are written
  // Without this flag the loop would also pass if nothing had been logged at all.
  bool seen = false;
  for (const char* name : {"web_req", "web_req_init", "tarvo"}) {
    for (const std::string& line : log.TextsOf(name)) {
      // Looks for the second word only, which reads the same whether the line holds the encoded or
      // the decoded query.
      EXPECT_EQ(line.find("secret"), std::string::npos) << name << ": " << line;
      seen |= line.find("/api/qarso2/std_encrypt") != std::string::npos;
    }
  }
  EXPECT_TRUE(seen);
}

}  // namespace

namespace {

TEST(PrivateQueryPathTest, LoggedUrlsLoseTheQueryOfListedPathsOnly) {
  // InstallJsonClientApi (run by the suites above, or here) lists std_encrypt.
  InstallJsonClientApi();
  // The match is on the exact path: std_encrypt loses its query and its fragment too, while
  // std_encrypt/x and get_form are logged in full.
  struct Case {
    const char* url;
    const char* logged;
  } cases[] = {
      {"http://h/api/qarso2/std_encrypt?text=secret#x", "http://h/api/qarso2/std_encrypt"},
      {"http://h/api/qarso2/std_encrypt", "http://h/api/qarso2/std_encrypt"},
      {"http://h/api/qarso2/get_form?url=x", "http://h/api/qarso2/get_form?url=x"},
      {"http://h/api/qarso2/std_encrypt/x?text=a", "http://h/api/qarso2/std_encrypt/x?text=a"},
  };
  for (const Case& c : cases) {
    BmUrl url;
    ASSERT_EQ(url.Parse(c.url, BmUrl::Empty()), 0);
    EXPECT_EQ(TextOf(LoggedUrlText(url)), c.logged);
  }
}

}  // namespace
