// The native half of the hosted web host: requests handed to the per-request
// entry on threads the process did not start, answered through the managed
// request context's statics, which these tests replace with a recording
// host. A fixed path of the test stands in for the server's handlers.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/caller_context.h"
#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "builtins/global_hook_objects.h"
#include "dotnet/dotnet_install.h"
#include "dotnet/dotnet_object.h"
#include "dotnet/zq_tarvo_middleware_callbacks.h"
#include "dotnet/zq_tarvo_middleware_kv_trans.h"
#include "host/bm_thread.h"
#include "host/dotnet_host.h"
#include "net/bm_tcp_conn.h"
#include "script/js_array.h"
#include "script/js_binary.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/file_url_scheme.h"
#include "util/global_settings.h"
#include "web/fixed_path_table.h"
#include "web/web_hooks.h"
#include "web/web_settings.h"

namespace {

// What the recording host was given and what it hands out, for the
// request of the calling thread (one request at a time here).
struct FakeHost {
  std::string head;
  // PRead erases what it hands out, so the rest shows what was not asked for.
  std::string body;  // the request body PRead hands out
  int status = 0;
  std::string statusText;
  std::vector<std::string> headers;  // name, value, ...
  std::string written;
  std::vector<std::string> logins;  // "login/confirmed"
  std::vector<std::string> staticFiles;
  int flushes = 0;
};
// Filled on the serving thread and read by a test after Serve has joined that thread, so it needs
// no lock.
FakeHost g_host;

// What the probe handler saw of its transaction.
struct Seen {
  // Tells a request refused before the handler from one whose handler found nothing, as the other
  // fields would look alike.
  bool ran = false;
  bool currentIsTrans = false;
  std::string className;
  std::string body;
  std::string login;
  bool external = false;
  int ntlmState = 0;
  const RestrictedZone* zone = nullptr;
  XmApplication* callerApplication = nullptr;
  // Starts at -1, so a probe that did not run cannot pass for status 0.
  int contextStatus = -1;
  void* contextHandle = nullptr;
};
Seen g_seen;
std::string g_static_file;  // the probe sends this file when set

// Empty bytes skip the write but still give a binary object, not undefined; that is what PRead
// answers once the body is used up.
int ReturnBinary(const std::string& bytes, BmVariant* result) {
  JsBinary* binary = JsBinary::New();
  uint64_t count = 0;
  if (!bytes.empty() && binary->block.Write(bytes.data(), bytes.size(), &count) != 0) return 5;
  result->SetObject(binary);
  return 0;
}

// Puts lambdas that fill g_host in place of the request context's statics. They are registered
// once for the suite and find the current request's data because each test renews g_host itself.
void RegisterFakeContext() {
  RegisterDotNetStaticMethod(
      "Kavro.TARVO.Context.GetHeadersTARVOMiddleware",
      [](const BmVariant*, int, BmVariant* result) { return ReturnBinary(g_host.head, result); });
  RegisterDotNetStaticMethod("Kavro.TARVO.Context.PReadZqTARVOMiddleware",
                             [](const BmVariant* args, int, BmVariant* result) {
                               // Hands out three bytes at most, whatever is asked, so "hello
                               // world" takes four pieces (3 + 3 + 3 + 2) and the reader has to
                               // keep asking.
                               const size_t n = std::min<size_t>(
                                   static_cast<size_t>(args[0].integer), 3);  // small pieces
                               std::string piece = g_host.body.substr(0, n);
                               g_host.body.erase(0, piece.size());
                               return ReturnBinary(piece, result);
                             });
  RegisterDotNetStaticMethod("Kavro.TARVO.Context.PWriteZqTARVOMiddleware",
                             [](const BmVariant* args, int, BmVariant* result) {
                               const BmBlock& block = static_cast<JsBinary*>(args[0].object)->block;
                               g_host.written.append(reinterpret_cast<const char*>(block.data),
                                                     block.size);
                               // Answers with the count it was given, as if the host had taken all
                               // of the bytes.
                               result->SetInteger(args[1].integer);
                               return 0;
                             });
  RegisterDotNetStaticMethod("Kavro.TARVO.Context.FlushZqTARVOMiddleware",
                             [](const BmVariant*, int, BmVariant*) {
                               ++g_host.flushes;
                               return 0;
                             });
  RegisterDotNetStaticMethod("Kavro.TARVO.Context.WriteRespHeaderZqTARVOMiddleware",
                             [](const BmVariant* args, int, BmVariant*) {
                               g_host.status = static_cast<int>(args[0].integer);
                               g_host.statusText = args[1].text.Text();
                               // Names and values alternate in one flat array, and are kept that
                               // way for Header to search.
                               auto* list = static_cast<JsArray*>(args[2].object);
                               uint64_t count = 0;
                               (void)list->GetSize(&count);
                               for (uint64_t i = 0; i < count; ++i) {
                                 BmVariant item;
                                 (void)list->GetElemByIndex(i, &item);
                                 g_host.headers.push_back(item.ToStr().Text());
                               }
                               return 0;
                             });
  RegisterDotNetStaticMethod("Kavro.TARVO.Context.SetReqLogin",
                             [](const BmVariant* args, int, BmVariant*) {
                               // Joins the name and the flag so that one comparison checks both.
                               g_host.logins.push_back(std::string(args[0].text.Text()) + "/" +
                                                       (args[1].boolean ? "true" : "false"));
                               return 0;
                             });
  RegisterDotNetStaticMethod("Kavro.TARVO.Context.WriteRespStaticFile",
                             [](const BmVariant* args, int, BmVariant*) {
                               g_host.staticFiles.push_back(args[0].text.Text());
                               return 0;
                             });
}

// Runs on the serving thread for /probe. It copies what it finds on the transaction into g_seen,
// because a test can look just after that thread has ended, and then answers with a file or with a
// short text.
int Probe(KvTrans* trans) {
  g_seen.ran = true;
  g_seen.currentIsTrans = GetCurrentKvTrans() == trans;
  g_seen.className = trans->GetClassName().Text();
  char piece[64];
  // A status other than 0 ends the loop, so a failed read and the end of the body look alike here;
  // the tests compare the collected text.
  for (uint64_t count = 0; trans->bodyStream->Read(piece, sizeof piece, &count) == 0;) {
    g_seen.body.append(piece, count);
  }
  g_seen.login = trans->authLogin.Text();
  g_seen.external = trans->isExternalAuth;
  g_seen.ntlmState = trans->ntlmState;
  g_seen.zone = trans->restrictedZone;
  g_seen.callerApplication = CurrentCaller() != nullptr ? CurrentCaller()->application : nullptr;
  BmVariant context;
  g_seen.contextStatus = trans->GetMiddlewareContext(&context);
  if (g_seen.contextStatus == 0) {
    // The handle is read before the probe gives its reference back, since the object may not
    // outlive the Release.
    g_seen.contextHandle = static_cast<DotNetCoreObject*>(context.object)->Handle();
    context.object->Release();
  }
  if (!g_static_file.empty()) {
    BmUrl file;
    EXPECT_EQ(file.Parse(("file://" + g_static_file).c_str(), BmUrl::Empty()), 0);
    return trans->SendStaticFile(file);
  }
  return trans->WriteResp("probe", 5);
}

// Poses as the managed middleware object by its class name. Each method call is noted as
// name/argument count, with the atom turned back into its name, so that the suite can see what was
// handed over.
class RecordingManagedMiddleware : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("DotNetObject"); }
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant*) override {
    calls.push_back(std::string(MemberNameTable().GetName(atom).Text()) + "/" +
                    std::to_string(args->count));
    return 0;
  }
  std::vector<std::string> calls;
};

// Both objects are made once in SetUpTestSuite and kept for the whole suite; the tests compare the
// tenant by its address.
XmApplication* g_tenant = nullptr;
RecordingManagedMiddleware* g_managed = nullptr;

}  // namespace

class MiddlewareBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallDotNet();
    // Holds for the whole process, so TearDownTestSuite switches it off again.
    MultiTenantMode = true;
    (void)RegisterFileUrlScheme();  // 3 when another test registered it
    RegisterFakeContext();
    RegisterFixedPathHandler("/probe", &Probe);
    // The middleware of the process, made once: it sends static files
    // itself.
    (void)GlobalSettings.AppendPair("DOTNETCORE-TARVO-WRITE-STATIC-CONTENT", "1");
    g_managed = new RecordingManagedMiddleware();
    BmVariant net;
    net.SetObject(g_managed);
    BmVariant* arg = &net;
    JsArgList args;
    args.data = &arg;
    args.count = 1;
    BmVariant ignored;
    ASSERT_EQ(SetGlobalTARVOMiddlewareObjectFunction(0, &args, &GlobalEnvironment(), JsSourcePos{},
                                                     &ignored),
              0);
    // args just borrowed a pointer to a local variant. It is emptied so that it goes out of scope
    // holding nothing it does not own.
    args.data = nullptr;
    args.count = 0;
    g_tenant = new XmApplication();
    RestrictedZone kiosk;
    kiosk.name = BmStr::FromText("kiosk");
    ASSERT_EQ(g_tenant->RegisterRestrictedZone(kiosk), 0);
  }

  static void TearDownTestSuite() { MultiTenantMode = false; }

  void SetUp() override {
    g_host = FakeHost();
    g_seen = Seen();
    g_static_file.clear();
    // Set again for each test, because one of them switches it off.
    GetServerSettings().allowHttpDeveloperOutput = true;
    // Picks the same tenant for each request, whatever host its URL names, so example.test and
    // tenant.test both end up with g_tenant.
    GetWebAppHooks().select_request_tenant = [](KvTrans*) {
      SetCurrentApplication(g_tenant);
      return 0;
    };
  }
  void TearDown() override {
    // The hook and the log patterns are process-wide, so they are taken back for the tests that
    // follow.
    GetWebAppHooks().select_request_tenant = nullptr;
    GetServerSettings().requestLogPatterns.clear();
  }

  // One request through the entry on a thread of its own, as the host's
  // threads call it; what the thread was left with afterwards.
  struct After {
    void* handle = nullptr;
    bool callerCleared = false;
    bool slotCleared = false;
  };
  // Returns after the thread has ended, so a test may read g_host and g_seen at once. Both must be
  // reset before a second request in the same test, or old results stay in them.
  static After Serve(const std::string& head, const char* login = nullptr, int32_t kind = 0,
                     void* context = nullptr) {
    // The heads in the tests end with a header line; this extra line end makes the blank line that
    // closes the head.
    g_host.head = head + "\r\n";
    After after;
    std::thread thread([&] {
      after.handle = ZqTARVOMiddlewareVirtConnProc(context, nullptr, nullptr, login, kind, 42);
      // Asked on the serving thread itself, because the same calls after the join would tell about
      // the test's own thread.
      after.callerCleared = CurrentCaller() == nullptr;
      after.slotCleared = GetCurrentBmThread() == nullptr;
    });
    thread.join();
    return after;
  }

  static std::string Header(const std::string& name) {
    // Looks at each second entry, so a value that equals a header name is not taken for one, and
    // stops before a last name without a value. The match is exact and the first one wins.
    for (size_t i = 0; i + 1 < g_host.headers.size(); i += 2) {
      if (g_host.headers[i] == name) return g_host.headers[i + 1];
    }
    return "<none>";
  }
};

TEST_F(MiddlewareBridgeTest, TheMiddlewareReceivesTheFiveCallbacksOnce) {
  // The callbacks were handed over in SetUpTestSuite, before any request. The 5 after the slash is
  // the number of arguments.
  ASSERT_EQ(g_managed->calls.size(), 1u);
  EXPECT_EQ(g_managed->calls[0], "SetGlobalTARVOMiddlewareDelegate/5");
}

TEST_F(MiddlewareBridgeTest, ARequestIsAnsweredThroughTheContextAndLeavesTheThreadServingNobody) {
  // Just its address counts: it goes in as the request's context and must come back as the handle
  // of the object the probe is given.
  int context_marker = 0;
  After after =
      Serve("$url: http://example.test/probe?x=1\r\n$method: GET\r\n$remoteip: 2130706433\r\n",
            nullptr, 0, &context_marker);
  EXPECT_EQ(after.handle, nullptr);
  EXPECT_TRUE(after.callerCleared);
  EXPECT_TRUE(after.slotCleared);
  ASSERT_TRUE(g_seen.ran);
  EXPECT_TRUE(g_seen.currentIsTrans);
  EXPECT_EQ(g_seen.className, "KvTrans");
  EXPECT_EQ(g_seen.contextStatus, 0);
  EXPECT_EQ(g_seen.contextHandle, &context_marker);
  EXPECT_EQ(g_host.status, 200);
  EXPECT_EQ(Header("Server"), "QARSO");
  EXPECT_NE(Header("Date"), "<none>");
  EXPECT_EQ(Header("Connection"), "<none>");  // the host owns the connection
  EXPECT_EQ(g_host.written, "probe");
  // At least one flush is asked for, not an exact number, so the way the answer is split stays
  // free.
  EXPECT_GE(g_host.flushes, 1);
}

TEST_F(MiddlewareBridgeTest, MalformedHeadsAreAnswered400BeforeAnyHandler) {
  const char* heads[] = {
      "$method: GET\r\n",                                   // no URL
      "$url: not a url\r\n$method: GET\r\n",                // no absolute URL
      "$url: http://example.test/a:b\r\n$method: GET\r\n",  // ':' in the path
      // Credentials the listener refuses are refused here too.
      "$url: http://example.test/probe\r\n$method: GET\r\n"
      "Authorization: Basic YWRtaW46c2FtcGxl\r\nAuthorization: Basic Ym9iOng=\r\n",
      "$url: http://example.test/probe\r\n$method: GET\r\nAuthorization: Basic YWRt aW46\r\n",
  };
  for (const char* head : heads) {
    SCOPED_TRACE(head);
    // Without this reset the 400 of the previous head would let the next one pass.
    g_host = FakeHost();
    g_seen = Seen();
    Serve(head);
    EXPECT_FALSE(g_seen.ran);
    EXPECT_EQ(g_host.status, 400);
  }
}

TEST_F(MiddlewareBridgeTest, TheBodyIsPulledOnlyWhenTheHostSaysOneFollows) {
  g_host.body = "hello world";
  Serve("$url: http://example.test/probe\r\n$method: POST\r\n$more: 1\r\nContent-Length: 11\r\n");
  EXPECT_EQ(g_seen.body, "hello world");

  g_host = FakeHost();
  g_seen = Seen();
  // The first request used the body up, so it is filled again. This head differs by the missing
  // "$more: 1"; the Content-Length alone must not start a read.
  g_host.body = "hello world";
  Serve("$url: http://example.test/probe\r\n$method: POST\r\nContent-Length: 11\r\n");
  EXPECT_EQ(g_seen.body, "");
  EXPECT_EQ(g_host.body, "hello world");  // never asked for
}

TEST_F(MiddlewareBridgeTest, ADeflatedBodyFailsWithTheErrorAnswer) {
  // The encoding has a capital letter here and none in the next test, so both spellings must be
  // refused.
  Serve(
      "$url: http://example.test/probe\r\n$method: POST\r\n$more: 1\r\nContent-Length: 4\r\n"
      "Content-Encoding: Deflate\r\n");
  EXPECT_FALSE(g_seen.ran);
  EXPECT_EQ(g_host.status, 500);
}

TEST_F(MiddlewareBridgeTest, WithoutDeveloperOutputTheClientLearnsOnlyThatItFailed) {
  GetServerSettings().allowHttpDeveloperOutput = false;
  // Has to exist before the request, whose log lines it is to catch.
  ScopedLogCapture log;
  Serve(
      "$url: http://example.test/probe\r\n$method: POST\r\n$more: 1\r\nContent-Length: 4\r\n"
      "Content-Encoding: deflate\r\n");
  EXPECT_EQ(g_host.status, 500);
  EXPECT_EQ(Header("X-Error-Message"), "Internal Server Error");
  EXPECT_NE(g_host.written.find("<b>Internal Server Error</b>"), std::string::npos);
  // The log keeps why.
  bool logged = false;
  // The search leaves out the first letter, so the word is found with a capital or a small one.
  // One matching line is enough.
  for (const std::string& line : log.TextsOf("tarvo"))
    logged |= line.find("ompressed") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(MiddlewareBridgeTest, TheHostsLoginKindGivesExternalOrNtlm) {
  struct Case {
    int32_t kind;
    bool external;
  } cases[] = {{2, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // g_host is not reset with it, so its logins hold whatever either request reported and the
    // last check covers both.
    g_seen = Seen();
    Serve("$url: http://example.test/probe\r\n$method: GET\r\n", "bob", c.kind);
    EXPECT_EQ(g_seen.login, "bob");
    EXPECT_EQ(g_seen.external, c.external);
    EXPECT_EQ(g_seen.ntlmState, 2);
  }
  EXPECT_TRUE(g_host.logins.empty());  // the host made that login itself
}

TEST_F(MiddlewareBridgeTest, ABasicLoginIsReportedToTheHostAsUnconfirmed) {
  // "admin:sample"
  Serve(
      "$url: http://example.test/probe\r\n$method: GET\r\n"
      "Authorization: Basic YWRtaW46c2FtcGxl\r\n");
  // The login is the part before the colon; the password does not belong to it.
  EXPECT_EQ(g_seen.login, "admin");
  ASSERT_EQ(g_host.logins.size(), 1u);
  EXPECT_EQ(g_host.logins[0], "admin/false");
}

TEST_F(MiddlewareBridgeTest, TheRequestLogMasksCredentialsAndCookies) {
  std::string logged;
  // TearDown removes this pattern again.
  GetServerSettings().requestLogPatterns.push_back("*");
  // The hook is a plain function and cannot capture logged, so it goes through this pointer. The
  // hook is removed right after the request, before logged goes out of scope.
  static std::string* sink = nullptr;
  sink = &logged;
  GetRuntimeHooks().append_log_file = [](const char*, const char* bytes) { *sink += bytes; };
  Serve(
      "$url: http://example.test/probe\r\n$method: GET\r\n"
      "Authorization: Basic YWRtaW46c2FtcGxl\r\nCookie: SessionID=secret-cookie\r\n"
      "Proxy-Authorization: Basic c2VjcmV0\r\nX-Visible: shown\r\n");
  GetRuntimeHooks().append_log_file = nullptr;
  EXPECT_NE(logged.find("Authorization: ***"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Cookie: ***"), std::string::npos);
  EXPECT_NE(logged.find("X-Visible: shown"), std::string::npos);
  // A mask alone proves little, since the value could still stand elsewhere in the log; these
  // checks make sure that it does not.
  EXPECT_EQ(logged.find("YWRtaW46c2FtcGxl"), std::string::npos);
  EXPECT_EQ(logged.find("secret-cookie"), std::string::npos);
  EXPECT_EQ(logged.find("c2VjcmV0"), std::string::npos);
}

TEST_F(MiddlewareBridgeTest, ATenantsZoneHeaderGetsTheTenantsZone) {
  // Fetched from the tenant to compare by address, so a zone of the same name from another place
  // would not pass.
  const RestrictedZone* kiosk = nullptr;
  ASSERT_EQ(g_tenant->GetRestrictedZone(BmStr::FromText("kiosk"), &kiosk), 0);
  Serve("$url: http://tenant.test/probe\r\n$method: GET\r\nX-Qarso-Restricted-Zone: kiosk\r\n");
  ASSERT_TRUE(g_seen.ran) << Header("X-Error-Message");
  EXPECT_EQ(g_seen.zone, kiosk);
  EXPECT_EQ(g_seen.callerApplication, g_tenant);
}

TEST_F(MiddlewareBridgeTest, AWholeStaticFileIsLeftToTheHost) {
  TempDir dir;
  g_static_file = (dir.path() / "page.txt").string();
  // The temporary stream is closed by the end of the statement, so the file is complete before the
  // request asks for it.
  std::ofstream(g_static_file) << "file bytes";
  Serve("$url: http://example.test/probe\r\n$method: GET\r\n");
  EXPECT_EQ(g_host.status, 200) << g_host.written;
  // "file bytes" has ten characters; the length is announced although the bytes do not pass
  // through the bridge.
  EXPECT_EQ(Header("Content-Length"), "10");
  ASSERT_EQ(g_host.staticFiles.size(), 1u);
  EXPECT_EQ(g_host.staticFiles[0], g_static_file);
  // The setting made in SetUpTestSuite leaves static files to the host, so bytes written here as
  // well would reach the client twice.
  EXPECT_EQ(g_host.written, "");
}

TEST_F(MiddlewareBridgeTest, OnTheOrdinaryRoadThereIsNoContextAndNoOneToTellALogin) {
  KvTrans* plain = new KvTrans();
  BmVariant context;
  // Status 18 says that there is no context, where a request through the entry gets 0.
  EXPECT_EQ(plain->GetMiddlewareContext(&context), 18);
  plain->Release();
  // The descriptor -1 is no open socket, so the call has to succeed without one.
  BmTcpConn* socket = new BmTcpConn(-1, false);
  EXPECT_EQ(socket->SetReqLogin(BmStr::FromText("admin"), true), 0);
  socket->Release();
}

TEST_F(MiddlewareBridgeTest, AStubGivesAManagedThreadARequestAndTakesItAway) {
  for (bool with_env : {true, false}) {
    SCOPED_TRACE(with_env);
    // The stub fills the slots of the thread it is made on, so each round gets a fresh thread and
    // leaves the test's own alone.
    std::thread thread([&] {
      JsEnvironment* env = with_env ? MiddlewareCreateEnvironment(&GlobalEnvironment()) : nullptr;
      void* stub = MiddlewareCreateRequestStub(env, "GET", "carol", 7, "http://example.test/x");
      // A failed assertion inside the lambda returns from the lambda only, so the join below still
      // takes place.
      ASSERT_NE(stub, nullptr);
      auto* trans = GetCurrentKvTrans();
      ASSERT_EQ(trans, stub);
      EXPECT_STREQ(trans->authLogin.Text(), "carol");
      EXPECT_TRUE(trans->isExternalAuth);
      EXPECT_EQ(trans->authUserId, 7);
      ASSERT_NE(CurrentCaller(), nullptr);
      EXPECT_EQ(CurrentCaller()->application, g_tenant);
      // With an environment the stub must also be visible to scripts as the variable Request;
      // without one there is nothing to look it up in.
      if (env != nullptr) {
        JsVariable* request = env->FindVariable(MemberNameTable().InternText("Request"));
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->value.object, stub);
      }
      // The stub goes first, while the environment whose Request variable refers to it still
      // exists. In the second round both calls get a null environment and have to accept it.
      MiddlewareFreeRequestStub(env, stub);
      EXPECT_EQ(GetCurrentBmThread(), nullptr);
      EXPECT_EQ(CurrentCaller(), nullptr);
      MiddlewareFreeEnvironment(env);
    });
    thread.join();
  }
}
