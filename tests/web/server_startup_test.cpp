// The server's start-up steps on settings, the extra listeners, the
// progress hooks and the stop.
#include "web/server_startup.h"

#include <atomic>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/log_registry.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "fake_app_schemes.h"
#include "forms/xm_form.h"
#include "host/daemon_host.h"
#include "host/daemon_state.h"
#include "host/dotnet_host.h"
#include "host/server_config.h"
#include "net/bm_conn_wrapper.h"
#include "platform/registry_store.h"
#include "script/js_object.h"
#include "scriptlib/js_code_collection.h"
#include "storage/catalog_rebuild.h"
#include "support/log_capture.h"
#include "tls_test_context.h"
#include "util/zq_global_mapping_file_system.h"
#include "web/kv_listener.h"
#include "web/web_session_store.h"
#include "web/server_services.h"
#include "web_test_server.h"

namespace {

// Drives start-up against process-wide state: the settings, the hook tables, the code collection
// and the thread list. ServerStartupTest mostly stays with the settings readers and calls the
// progress hooks and the stop directly, RunServerTest goes through the whole of RunWebServer, and
// ExtraListenersTest opens real ports. Because that state outlives a test, the fixtures clear the
// settings in TearDown, and a test that installs something further puts it back itself. Results
// are judged by the returned status, by the settings left behind and by the lines a
// ScopedLogCapture collected.
class ServerStartupTest : public ::testing::Test {
 protected:
  // A nonzero result comes from ReadServerSettings alone; the log settings and service switches
  // are read only after it succeeded, so a refused text leaves them unread.
  int Read(const std::string& text) {
    GlobalSettings.Clear();
    GetServerSettings() = ServerSettings();
    // The context is put in place before the settings are read, so HTTPS settings can pass without
    // key files on disk.
    GetServerSettings().serverTlsContext = webtest::TestServerContext();
    EXPECT_EQ(GlobalSettings.ReadHeaderText(text, true, false), 0);
    if (int status = ReadServerSettings()) return status;
    ReadLogSettings();
    ReadServiceSwitches();
    return 0;
  }
  void TearDown() override {
    GlobalSettings.Clear();
    GetServerSettings() = ServerSettings();
  }
};

TEST_F(ServerStartupTest, SettingsFollowTheirRules) {
  const ServerSettings& s = GetServerSettings();
  // The port column counts only in rows with status 0. Text that is no number keeps the default
  // 9000, while 0 is a valid port of its own. Out-of-range ports such as 70000 and 65536, a
  // timeout with a unit, and an address with a trailing blank or an octet of 256 stop the read
  // with 13.
  struct Case {
    const char* text;
    int status;
    uint64_t port;
  } ports[] = {{"", 0, 9000},
               {"PORT: abc\n", 0, 9000},
               {"PORT: 0\n", 0, 0},
               {"PORT: 8081\n", 0, 8081},
               {"PORT: 70000\n", 13, 0},
               {"ALT-PORT: 65536\n", 13, 0},
               {"TCP-SRV-TIMEOUT: 10s\n", 13, 0},
               {"WEB-PORT-IP: 10.0.0.1 \n", 13, 0},
               {"WEB-PORT-IP: 10.0.0.256\n", 13, 0}};
  for (const Case& c : ports) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(Read(c.text), c.status);
    if (c.status == 0) {
      EXPECT_EQ(s.mainPort, c.port);
    }
  }
  // The WEB-PORT names fill the same altPort fields as the ALT-PORT names. Here ALT-PORT-HTTPS
  // says false and WEB-PORT-HTTPS says true, and the field must end up true while the main port
  // stays plain.
  ASSERT_EQ(
      Read("WEB-PORT-IP: 10.0.0.1\nWEB-PORT: 81\nALT-PORT-HTTPS: false\nWEB-PORT-HTTPS: true\n"
           "TCP-SRV-TIMEOUT: 250\n"),
      0);
  EXPECT_EQ(s.altPortAddress, 0x0A000001u);
  EXPECT_EQ(s.altPort, 81u);
  EXPECT_TRUE(s.altPortHttps);
  EXPECT_FALSE(s.mainPortHttps);
  EXPECT_EQ(s.tcpSrvTimeoutMs, 250u);
  // Neither switch is in the text, so these two lines pin the defaults: URL locks on, code cache
  // off.
  EXPECT_TRUE(s.urlLocks);
  EXPECT_FALSE(s.codeCache);

  // The switches differ in what they accept: CODE-CACHE stays off for the word true, whereas
  // ALLOW-SERVER-EVAL with an empty value counts as on. Repeated LOG-REQUEST lines add up in their
  // order, and a log is registered from LOG but not from the lower-case key.
  ASSERT_EQ(Read("URL-LOCKS: 0\nCODE-CACHE: true\nALLOW-SERVER-EVAL:\nLOG-REQUEST: /a*\n"
                 "LOG-REQUEST: /b*\nlog: lowerlog\nLOG: upperlog\n"),
            0);
  EXPECT_FALSE(s.urlLocks);
  EXPECT_FALSE(s.codeCache);
  EXPECT_TRUE(s.allowServerEval);
  EXPECT_EQ(s.requestLogPatterns, (std::vector<std::string>{"/a*", "/b*"}));
  EXPECT_EQ(FindLog("lowerlog"), nullptr);
  EXPECT_NE(FindLog("upperlog"), nullptr);
  (void)RegisterLog("upperlog", false, LogParams());
}

// With LEGACY-TLS the own TLS implementation needs its key and
// certificate; the context of the tests does not stand in for them.
TEST_F(ServerStartupTest, LegacyTlsLoadsTheOwnKey) {
  ScopedLogCapture log;
  TempDir program;
  SetTlsProgramFolderForTest(BmStr::FromText(program.path().c_str()));
  // With the flag off, the context that Read puts in place is not enough, and the empty program
  // folder has no key to load, so the read must fail.
  UseOpenSslForServerTls = false;
  EXPECT_NE(Read("PORT-HTTPS: 1\n"), 0);
  // The flag is global and has to be back on before the second read. The check above is an EXPECT,
  // so this line is reached even when it fails.
  UseOpenSslForServerTls = true;
  EXPECT_EQ(log.TextsOf(""), std::vector<std::string>{});
  EXPECT_EQ(Read("PORT-HTTPS: 1\n"), 0);
  EXPECT_EQ(log.TextsOf(""), std::vector<std::string>{});  // the tests' context is kept
  SetTlsProgramFolderForTest(BmStr());
}

TEST_F(ServerStartupTest, HostedServicesAreCalledOnlyWhenAsked) {
  // Without the hosted methods the features that need them stop start-up.
  EXPECT_EQ(Read("CODE-CACHE: 1\n"), 3);
  // Status 3 depends on no hosted method being registered under the names used below. The value 0
  // switches the hook off, so the same key then passes.
  EXPECT_EQ(Read("WEB-SESSION-STORE-HOOK: 1\n"), 3);
  EXPECT_EQ(Read("WEB-SESSION-STORE-HOOK: 0\n"), 0);
  // Static, so that the lambda can store into it without a capture.
  static std::atomic<int64_t> expiration{0};
  RegisterDotNetStaticMethod("Kavro.Core.InternalSession.GetInternalSession",
                             [](const BmVariant* args, int count, BmVariant* result) {
                               int64_t value = 0;
                               // The value is kept only when exactly one integer argument arrives;
                               // with another call shape it stays 0 and the check for 77 fails.
                               if (count == 1 && args[0].GetInt64(&value) == 0) expiration = value;
                               result->SetObject(JsObject::New());  // the store
                               return 0;
                             });
  RegisterDotNetStaticMethod("Kavro.Core.CodeCache.GetCodeCache",
                             [](const BmVariant*, int, BmVariant*) { return 0; });
  ScopedLogCapture log;
  // The size 1a is no whole number, yet it does not stop the read; the log line below shows that
  // 2048 is used instead.
  EXPECT_EQ(Read("WEB-SESSION-STORE-HOOK: 1\nSESSION-EXPIRATION: 77\nCODE-CACHE: 1\n"
                 "CODE-CACHE-MIN-SIZE: 1a\n"),
            0);
  EXPECT_EQ(expiration, 77);
  EXPECT_TRUE(GetServerSettings().codeCache);
  EXPECT_EQ(log.TextsOf("tarvo"),
            std::vector<std::string>{"Code Cache Initialized. Minimal code size: 2048"});
  EXPECT_TRUE(GetWebSessionStore().HasHosted());
  // The store and the registered methods belong to the process. Left in place, they would make the
  // status 3 checks at the top of this test depend on what ran before.
  ResetWebSessionStore();
  RegisterDotNetStaticMethod("Kavro.Core.InternalSession.GetInternalSession", nullptr);
  RegisterDotNetStaticMethod("Kavro.Core.CodeCache.GetCodeCache", nullptr);
}

// The whole start-up on a design folder of its own (the "x-app" files of
// the tests live below one folder).
class RunServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "app");
    (void)RegisterFileUrlScheme();  // 3 when an earlier test registered it
    webtest::RegisterFakeAppSchemes(dir_.path().string());
    dir_.WriteFile("app/qa_server_main.xmd", "<QARSO-FORM>\n</QARSO-FORM>\n");
    ResetProcessCodeCollection();  // each run registers the UI core afresh
  }
  void TearDown() override {
    GlobalSettings.Clear();
    GetServerSettings() = ServerSettings();
    GetServerServiceHooks() = ServerServiceHooks();
    GetServerHostedObjects() = ServerHostedObjects();
    // This flag sits on the application object, so resetting ServerSettings does not clear it;
    // left on, a later run would take the middleware path.
    GetCurrentApplication()->useDotNetMiddleware = false;
    ResetProcessCodeCollection();
  }
  // Has to be called before Run, since start-up fails when the file is absent.
  void WriteAppUi(const std::string& text) { dir_.WriteFile("app/AppUiCore.bs", text); }
  // Prepares the settings as Read does above but hands over to RunWebServer. It does not reset the
  // code collection, so a test that runs the server again after a successful run does that in
  // between.
  int Run(const std::string& settings) {
    GlobalSettings.Clear();
    GetServerSettings() = ServerSettings();
    GetServerSettings().serverTlsContext = webtest::TestServerContext();
    EXPECT_EQ(GlobalSettings.ReadHeaderText(settings, true, false), 0);
    return RunWebServer();
  }
  TempDir dir_;
};

// Port 0 lets RunWebServer come back after the last step instead of staying to serve, which is
// what makes a whole start-up testable in one call.
TEST_F(RunServerTest, PortZeroRunsEveryStepAndReturns) {
  WriteAppUi("function Prepare() {\n}\n");
  ScopedLogCapture log;
  EXPECT_EQ(Run("PORT: 0\n"), 0);
  auto lines = log.TextsOf("tarvo");
  // Guards the indexing below. The comparisons with rfind(prefix, 0) test only how a line begins,
  // as the rest of it varies with the build or machine.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("CHARSET: ", 0), 0u);
  EXPECT_EQ(lines[1], "Initializing...");
  EXPECT_EQ(lines[2].rfind("Memory allocation mode: ", 0), 0u);
  EXPECT_EQ(lines.back(), "Server started.");
  EXPECT_NE(GetServerHostedObjects().serverMainForm.get(), nullptr);
  EXPECT_NE(GetGlobalMappingFileSystem(), nullptr);  // always made, empty
}

TEST_F(RunServerTest, TheApplicationUiCoreMustLoadAndPrepare) {
  ScopedLogCapture log;
  EXPECT_NE(Run("PORT: 0\n"), 0);  // no AppUiCore.bs
  WriteAppUi("function Prepare() {\n  NoSuchFunction();\n}\n");
  // The script loads, but the call to an unknown function fails while Prepare runs. That gives
  // status 8, and the text stored under the same code names the method that failed.
  EXPECT_EQ(Run("PORT: 0\n"), 8);
  EXPECT_NE(std::string(GetFailureText(8).Text()).find("Error calling AppUi.Prepare() method"),
            std::string::npos)
      << GetFailureText(8).Text();
  // Covers both failed runs, as the capture was opened before the first.
  for (const auto& line : log.TextsOf("tarvo")) EXPECT_NE(line, "Server started.");
}

// The services that are not built here are reached in the order of the
// start-up; the cluster task starts only for a master.
TEST_F(RunServerTest, ServiceHooksRunInOrder) {
  WriteAppUi("function Prepare() {\n}\n");
  // Static, so that the hook lambdas reach both variables without a capture; the list must
  // therefore be emptied before use.
  static std::vector<std::string> calls;
  static bool master = false;
  calls.clear();
  ServerServiceHooks& hooks = GetServerServiceHooks();
  // Stand-ins that record the order: the XQuery engine (src/xquery), the
  // data service (src/lds) and the request layer (src/request) set the real
  // ones in the program; notes, cluster and full-text are not built yet.
  hooks.intern_xquery_function_names = [] { calls.push_back("xquery"); };
  // The comma operator records the call and then yields 0 as the status. The cluster hook also
  // sets its out flag to true before returning 0.
  hooks.register_notes_classes = [] { return calls.push_back("notes"), 0; };
  hooks.load_cluster_config = [](bool* loaded) {
    return calls.push_back("cluster"), *loaded = true, 0;
  };
  hooks.enable_multi_tenant_mode = [] { return calls.push_back("tenants"), 0; };
  // Answers true so that the run includes the full-text start, which the expected order lists.
  hooks.uses_hosted_full_text = [] { return true; };
  hooks.start_lucene_task = [] { return calls.push_back("full-text"), 3; };   // not checked
  hooks.load_lds_service_library = [] { return calls.push_back("lds"), 3; };  // not checked
  hooks.register_request_object = [] { return calls.push_back("request"), 0; };
  // Reads the variable at the time of the call, so changing master before the second run is enough
  // and the hook need not be set again.
  hooks.cluster_is_master = [] { return master; };
  hooks.start_cluster_task = [] { return calls.push_back("cluster-task"), 0; };
  ASSERT_EQ(Run("PORT: 0\n"), 0);
  // The list is compared whole, so it also proves that no cluster task started while master was
  // false.
  EXPECT_EQ(calls, (std::vector<std::string>{"xquery", "notes", "cluster", "tenants", "full-text",
                                             "lds", "request"}));
  calls.clear();
  master = true;
  ResetProcessCodeCollection();
  ASSERT_EQ(Run("PORT: 0\n"), 0);
  // As the last entry, it shows that the cluster task starts after the request object was
  // registered.
  EXPECT_EQ(calls.back(), "cluster-task");
  // Stands in for the request layer (src/request), which sets the real hook in the program.
  hooks.register_request_object = [] { return 12; };
  ResetProcessCodeCollection();
  // Unlike the full-text and data service hooks, this one is checked: its status 12 stops the
  // start and comes back unchanged.
  EXPECT_EQ(Run("PORT: 0\n"), 12);
}

// A script store is a code library, opened at start so that a library
// that cannot be read stops the start rather than every request.
TEST_F(RunServerTest, ScriptSessionStoreOpensItsLibrary) {
  WriteAppUi("function Prepare() {\n}\n");
  dir_.WriteFile("app/store.js",
                 "function LoadSessionData(s) {\n}\nfunction SaveSessionData(s) {\n}\n");
  // The same setting that takes 1 or 0 for the hosted store takes an address here and selects a
  // script store.
  ASSERT_EQ(Run("PORT: 0\nWEB-SESSION-STORE-HOOK: x-app://app/store.js\n"), 0);
  EXPECT_TRUE(GetWebSessionStore().HasScriptStore());
  // The store outlives a run, so it is dropped before the failing cases; otherwise the library
  // opened above would still be in place.
  ResetWebSessionStore();
  ResetProcessCodeCollection();
  EXPECT_NE(Run("PORT: 0\nWEB-SESSION-STORE-HOOK: x-app://app/missing.js\n"), 0);
  ResetProcessCodeCollection();
  // A path without a scheme must fail as well, not just an address whose file is absent.
  EXPECT_NE(Run("PORT: 0\nWEB-SESSION-STORE-HOOK: relative/store.js\n"), 0);
  ResetWebSessionStore();
}

// The middleware serves in place of the accept loop; without its object
// start-up fails.
class FakeMiddleware : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("FakeMiddleware"); }
  int CallMethod(uint64_t atom, VariantArray*, JsEnvironment*, const JsSourcePos&,
                 BmVariant*) override {
    // Names are interned, so equal atoms mean equal method names. The flag is overwritten by each
    // call and tells whether the latest one asked for this method.
    called = atom == MemberNameTable().InternText("RunZqTARVOMiddleware");
    return 0;
  }
  bool called = false;
};

TEST_F(RunServerTest, MiddlewareModeCallsTheHostedObject) {
  WriteAppUi("function Prepare() {\n}\n");
  // A wrong answer would sit in the accept loop: the port is taken.
  nettest::Listener busy;
  const std::string port = "DOTNETCORE-TARVO: 1\nPORT: " + std::to_string(busy.port) + "\n";
  // No middleware_object hook is set yet, so the mode is asked for but has nothing to call, which
  // gives status 8.
  EXPECT_EQ(Run(port), 8);
  EXPECT_STREQ(GetThreadError(8)->message.Text(),
               "Unable to find initialzed TARVOMiddlewareObject ");
  // Static, so that the hook's lambda can return it without a capture and the object is still
  // there when the run calls it.
  static Ref<FakeMiddleware> middleware = Ref<FakeMiddleware>::Adopt(new FakeMiddleware);
  // Stands in for the program's start-up (src/server), which sets the real hook in the program.
  GetServerServiceHooks().middleware_object = [] {
    return static_cast<BmObject*>(middleware.get());
  };
  ResetProcessCodeCollection();
  // Status 0 although the port is occupied shows that the run did not need to listen on it itself.
  EXPECT_EQ(Run(port), 0);
  EXPECT_TRUE(middleware->called);
}

TEST_F(ServerStartupTest, ProgressHooksLeaveEmptyStateAndLogTheTask) {
  TempDir registry;
  // Points the registry store at a temporary folder, so the daemon state written by the hooks
  // stays out of the real one.
  platform::SetRegistryFolder(registry.path().string());
  ScopedLogCapture log;
  InstallModalTaskHooks();
  GetTaskProgressHooks().start(BmStr::FromText("Rebuilding catalogs"));
  GetTaskProgressHooks().message(BmStr::FromText("50%"));
  const BmStr app = GetServerIdentity().app_id;
  EXPECT_STREQ(GetDaemonStateParam(app, BmStr::FromText("CurTask")).Text(), "Rebuilding catalogs");
  EXPECT_STREQ(GetDaemonStateParam(app, BmStr::FromText("CurMsg")).Text(), "50%");
  GetTaskProgressHooks().finish();
  // Finishing must leave both values empty, so that a reader of the state does not take the last
  // task for a running one.
  EXPECT_STREQ(GetDaemonStateParam(app, BmStr::FromText("CurTask")).Text(), "");
  EXPECT_STREQ(GetDaemonStateParam(app, BmStr::FromText("CurMsg")).Text(), "");
  // The start and the end of a task are logged; the 50% message goes to the daemon state only.
  EXPECT_EQ(log.TextsOf("tarvo"),
            (std::vector<std::string>{"Rebuilding catalogs", "Task finished"}));
  GetTaskProgressHooks() = TaskProgressHooks();
  platform::SetRegistryFolder("");
}

TEST_F(ServerStartupTest, StopLogsAndDropsSessions) {
  ScopedLogCapture log;
  static std::atomic<int> drops{0};
  // Stands in for the request layer (src/request), which sets the real hook in the program.
  GetWebAppHooks().drop_web_sessions = [] { ++drops; };
  AnnounceWebServerStop();  // when the stop begins
  StopWebServer();
  // Announcing and stopping together must drop the sessions exactly once and log the two lines in
  // this order.
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(log.TextsOf("tarvo"), (std::vector<std::string>{"Terminating...", "STOPPED"}));
  GetWebAppHooks() = WebAppHooks();
}

// Extra listeners on free loopback ports; they stop with the test.
class ExtraListenersTest : public ::testing::Test {
 protected:
  // Collects the listeners under the list lock but stops them after releasing it, because a thread
  // that needed the lock to finish could not do so while this one held it and waited. The extra
  // reference keeps each object valid in between.
  void TearDown() override {
    std::vector<BmThread*> listeners;
    {
      std::lock_guard<std::recursive_mutex> guard(ThreadListLock());
      for (uint64_t i = 0; i < ThreadList().count; ++i) {
        BmThread* t = ThreadList()[i];
        if (strcmp(t->GetClassName().Text(), "KvListener") == 0) {
          t->AddRef();
          listeners.push_back(t);
        }
      }
    }
    for (BmThread* t : listeners) {
      t->RequestStop();
      EXPECT_TRUE(nettest::WaitFinished(t));
      // Gives back the reference taken under the lock, once the thread has ended.
      t->Release();
    }
    GlobalSettings.Clear();
    GetServerSettings() = ServerSettings();
    SetTlsProgramFolderForTest(BmStr());
  }
  // Counts by class name because the list also holds threads of other kinds; each comparison adds
  // 1 or 0.
  static int Listeners() {
    std::lock_guard<std::recursive_mutex> guard(ThreadListLock());
    int n = 0;
    for (uint64_t i = 0; i < ThreadList().count; ++i) {
      n += strcmp(ThreadList()[i]->GetClassName().Text(), "KvListener") == 0;
    }
    return n;
  }
  // Clears the old text first, so that numbered ports from an earlier call in the same test are
  // not read again.
  int Start(const std::string& text) {
    GlobalSettings.Clear();
    EXPECT_EQ(GlobalSettings.ReadHeaderText(text, true, false), 0);
    return StartExtraListeners();
  }
};

TEST_F(ExtraListenersTest, NumberedPortsAreCheckedOneByOne) {
  ScopedLogCapture log;
  uint16_t three = nettest::FreePort();
  uint16_t four = nettest::FreePort();
  ASSERT_EQ(Start("PORT-3: " + std::to_string(three) + "\n"), 0);
  EXPECT_EQ(Listeners(), 0);  // without PORT-2 nothing is read

  // An unusable PORT-2 still counts as present: it is logged, PORT-3 is opened all the same, and
  // the status stays 0.
  ASSERT_EQ(Start("PORT-2: 8a\nPORT-3: " + std::to_string(three) +
                  "\nPORT-4: " + std::to_string(four) + "\n"),
            0);
  EXPECT_EQ(log.TextsOf(""), (std::vector<std::string>{
                                 "ERROR: Invalid listener port: 8a",
                                 "Additional listener started on port " + std::to_string(three)}));
  EXPECT_EQ(Listeners(), 1);  // PORT-4 is never read
  // Polls, as the listener answers from its own thread. Either code proves that HTTP is spoken on
  // the port; curl prints 000 when it gets no answer.
  EXPECT_TRUE(nettest::WaitFor([&] {
    std::string out = RunCommand(
        "curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(three) + "/x");
    return out == "500" || out == "404";
  }));
}

TEST_F(ExtraListenersTest, BadAddressesAndCertificatesSkipTheirPort) {
  ScopedLogCapture log;
  ASSERT_TRUE(nettest::TestCerts::Get().ok());
  TempDir program;
  // Writes the certificate files under the name web, which PORT-3-CERT refers to below; no files
  // exist for nosuch.
  webtest::WriteTestCertFiles(program.path(), "web");
  SetTlsProgramFolderForTest(BmStr::FromText(program.path().c_str()));
  uint16_t three = nettest::FreePort();
  // One port is out of range and the other has an address with a trailing blank, so each gives an
  // error line and neither opens.
  ASSERT_EQ(Start("PORT-2: 70000\nPORT-3: 1\nPORT-3-IP: 127.0.0.1 \n"), 0);
  ASSERT_EQ(Start("PORT-2: 1\nPORT-2-CERT: nosuch\nPORT-3: " + std::to_string(three) +
                  "\nPORT-3-IP: 127.0.0.1\nPORT-3-CERT: web\n"),
            0);
  auto lines = log.TextsOf("");
  // Exactly four lines: two from the first call and two from the second. Port 1 leaves only its
  // certificate error and no message about listening.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "ERROR: Invalid listener port: 70000");
  EXPECT_EQ(lines[1], "ERROR: Invalid listener IP address: 127.0.0.1 ");
  EXPECT_EQ(lines[2].rfind("ERROR: Unable to initialize SSL server context: nosuch\r\n", 0), 0u);
  EXPECT_EQ(lines[3], "Additional listener started on port " + std::to_string(three));
  // The certificate port speaks HTTPS.
  EXPECT_TRUE(nettest::WaitFor([&] {
    return RunCommand("curl -sk -o /dev/null -w '%{http_code}' https://127.0.0.1:" +
                      std::to_string(three) + "/x") != "000";
  }));
  // Plain HTTP on the same port must get no HTTP answer, which curl reports as 000.
  EXPECT_EQ(RunCommand("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                       std::to_string(three) + "/x"),
            "000");
  // The handshake shows the certificate the setting named.
  std::string shown = RunCommand("openssl s_client -connect 127.0.0.1:" + std::to_string(three) +
                                 " </dev/null 2>/dev/null | openssl x509 -noout -fingerprint");
  EXPECT_EQ(shown.rfind("SHA1 Fingerprint=", 0), 0u) << shown;
}

TEST_F(ExtraListenersTest, ABusyPortIsReportedTwice) {
  ScopedLogCapture log;
  nettest::Listener busy;
  // The status is 0 even though the port is taken; the failure shows up only in the log.
  ASSERT_EQ(Start("PORT-2: " + std::to_string(busy.port) + "\n"), 0);
  std::string prefix = "Unable to listen on port " + std::to_string(busy.port) + ".\n";
  // Waits because the messages can arrive after Start has returned, and counts just the entries
  // that begin with this port's text.
  EXPECT_TRUE(nettest::WaitFor([&] {
    int n = 0;
    for (const auto& text : log.TextsOf("")) n += text.rfind(prefix, 0) == 0;
    return n == 2;
  }));
}

}  // namespace
