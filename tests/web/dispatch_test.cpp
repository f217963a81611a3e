// The handler steps of request dispatch through curl: OnWebRequest, the
// client and cluster APIs, code-library APIs and web services before files.
// The handlers here only name themselves, to show the order: the real ones
// live above this folder (the client APIs, web services) or in subsystems
// not built yet (the cluster API), and the program's own are tried through
// the real program in tests/request (SampleProgramTest).
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "web/dispatch_table.h"
#include "web/kv_trans.h"
#include "web_test_server.h"

namespace {

using webtest::HeaderOf;
using webtest::WebTestServer;

// Answers "<tag> <path>" as text.
int Answer(KvTrans* trans, const char* tag) {
  std::string body = std::string(tag) + " " + trans->url.path.Text();
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  trans->respContentType = BmStr::FromText("text/plain");
  trans->hasContentLength = true;
  trans->respContentLength = body.size();
  if (int status = trans->WriteRespHeaders(false)) return status;
  return trans->WriteResp(body.data(), body.size());
}

class DispatchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    GetWebDispatchTable() = WebDispatchTable();
    RegisterClientApiV2Action("get_app_info", AccessClass::kAnyone, nullptr);
  }
  static std::string Get(const WebTestServer& server, const std::string& path) {
    return server.Curl(ShellQuote(server.Url(path)));
  }
};

TEST_F(DispatchTest, HandlersTakeTheirPathsBeforeFiles) {
  WebTestServer server;
  server.dir().WriteFile("library", "file library");
  server.dir().WriteFile("plain.txt", "file plain");
  WebDispatchTable& table = GetWebDispatchTable();
  // Stands in for the client APIs (src/clientapi), which sets the real hook in the program.
  table.client_api = [](KvTrans* t) { return Answer(t, "client"); };
  table.cluster_api = [](KvTrans* t) { return Answer(t, "cluster"); };
  table.list_code_library_apis = [](std::vector<CodeLibraryApiBase>* out) {
    out->push_back({BmStr::FromText("/lib"), nullptr});
  };
  table.code_library_api = [](KvTrans* t, void*) { return Answer(t, "lib"); };
  table.web_service = [](KvTrans* t, bool* handled) {
    *handled = strcmp(t->url.path.Text(), "/svc") == 0;
    return *handled ? Answer(t, "service") : 0;
  };
  // Stands in for the access gate (src/clientapi): every class passes.
  table.pass_access_gate = [](KvTrans*, AccessClass) { return 0; };
  RegisterClientApiV2Action("get_app_info", AccessClass::kAnyone,
                            [](KvTrans* t) { return Answer(t, "v2"); });
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/api/qarso/x", "client /api/qarso/x"},
      {"/api/cluster/y", "cluster /api/cluster/y"},
      {"/api/qarso2/get_app_info", "v2 /api/qarso2/get_app_info"},
      {"/lib", "lib /lib"},
      {"/lib/x", "lib /lib/x"},
      {"/library", "file library"},
      {"/svc", "service /svc"},
      {"/plain.txt", "file plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(server, c.path), c.body) << c.path;
}

// An unknown name passes the gate as a login's, then fails; without a
// gate no action runs.
TEST_F(DispatchTest, UnknownV2ActionsFail) {
  WebTestServer server;
  const std::string none =
      server.Curl("-D - -o /dev/null " + ShellQuote(server.Url("/api/qarso2/nope")));
  EXPECT_EQ(none.rfind("HTTP/1.1 403", 0), 0u) << none;
  static AccessClass asked = AccessClass::kUndeclared;
  GetWebDispatchTable().pass_access_gate = [](KvTrans*, AccessClass access) {
    asked = access;
    return 0;
  };
  for (const char* path : {"/api/qarso2/", "/api/qarso2/nope"}) {
    asked = AccessClass::kUndeclared;
    std::string head = server.Curl("-D - -o /dev/null " + ShellQuote(server.Url(path)));
    EXPECT_EQ(HeaderOf(head, "X-Error-Message").rfind("Unknown client v2 API method: ", 0), 0u)
        << head;
    EXPECT_EQ(asked, AccessClass::kLogin);
  }
}

TEST_F(DispatchTest, OnWebRequestThatWritesEndsDispatch) {
  WebTestServer server;
  server.dir().WriteFile("a.txt", "file");
  GetWebAppHooks().call_on_web_request = [](KvTrans* t) { return Answer(t, "hook"); };
  // Stands in for the client APIs (src/clientapi), which sets the real hook in the program.
  GetWebDispatchTable().client_api = [](KvTrans* t) { return Answer(t, "client"); };
  EXPECT_EQ(Get(server, "/a.txt"), "hook /a.txt");
  EXPECT_EQ(Get(server, "/api/qarso/x"), "hook /api/qarso/x");
}

// A page that OnWebRequest guards by its path is refused for every
// spelling of that path: handlers see the one canonical path that the
// files are mapped from.
TEST_F(DispatchTest, GuardedPathHoldsForEverySpelling) {
  WebTestServer server;
  std::filesystem::create_directories(server.dir().path() / "private");
  server.dir().WriteFile("private/page.txt", "secret page");
  GetWebAppHooks().call_on_web_request = [](KvTrans* t) {
    return strcmp(t->url.path.Text(), "/private/page.txt") == 0 ? t->SendForbidden() : 0;
  };
  const char* spellings[] = {
      "/private/page.txt",      "/private/%70age.txt",
      "/%70rivate/page.txt",    "/PRIVATE/../private/page.txt",
      "/private//page.txt",     "/./private/./page.txt",
      "/x/../private/page.txt", "/private/page%2Etxt",
      "/%2e/private/page.txt",  "/private/x/%2E%2E/page.txt",
      "/private/page.txt/",     "/private%2Fpage.txt",
      "/private%5Cpage.txt",    "/private/page.txt%00",
      "/private/%u0070age.txt",
  };
  for (const char* path : spellings) {
    SCOPED_TRACE(path);
    std::string reply = server.Curl("-i --path-as-is " + ShellQuote(server.Url(path)));
    EXPECT_EQ(reply.find("secret page"), std::string::npos) << reply;
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), std::string::npos) << reply;
  }
  EXPECT_EQ(Get(server, "/private/other.txt").find("secret"), std::string::npos);
}

TEST(ApiBaseTest, BaseServesItselfAndItsSubPaths) {
  struct Case {
    const char* base;
    const char* path;
    bool serves;
  } cases[] = {{"/lib", "/lib", true},    {"/lib", "/lib/x", true}, {"/lib", "/library", false},
               {"/lib/", "/lib/x", true}, {"/lib", "/li", false},   {"", "/lib", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ApiBaseServesPath(BmStr::FromText(c.base), BmStr::FromText(c.path)), c.serves)
        << c.base << " " << c.path;
  }
}

}  // namespace
