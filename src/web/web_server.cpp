#include "web/web_server.h"

#include <errno.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "app/app_request_view.h"
#include "app/current_application.h"
#include "app/ui_texts.h"
#include "app/xm_application.h"
#include "base/bm_alloc.h"
#include "base/charset.h"
#include "base/log_registry.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "documents/document_hooks.h"
#include "documents/save_hooks.h"
#include "documents/xm_module.h"
#include "host/daemon_host.h"
#include "host/daemon_state.h"
#include "host/dotnet_host.h"
#include "host/server_config.h"
#include "net/tcp_listener.h"
#include "net/tls_server_context.h"
#include "platform/tcp_socket.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "scriptlib/script_runtime.h"
#include "storage/db_url_schemes.h"
#include "util/date_text.h"
#include "util/global_settings.h"
#include "web/connection_workers.h"
#include "web/fixed_path_table.h"
#include "web/internal/web_log.h"
#include "web/kv_listener.h"
#include "web/kv_trans_code_library_api.h"
#include "web/kv_trans.h"
#include "web/server_services.h"
#include "web/server_startup.h"
#include "web/web_hooks.h"
#include "web/web_request_events.h"
#include "web/web_settings.h"

namespace {

bool CurrentRequest(DocRequestInfo* out) {
  KvTrans* trans = GetCurrentKvTrans();
  if (trans == nullptr) return false;
  out->userId = trans->authUserId;
  out->login = trans->authLogin;
  out->authObject = trans->authObject;
  return true;
}

// What the application's script API reads of the calling thread's request.
bool CurrentAppRequest(AppRequestView* out) {
  KvTrans* trans = GetCurrentKvTrans();
  if (trans == nullptr) return false;
  out->transaction = trans;
  out->userId = trans->authUserId;
  out->authObjectUrl = trans->authObjectUrl;
  out->zone = trans->restrictedZone;
  return true;
}

void LogLine(const char* text) { WriteLogLine(web_internal::kMainLog, text, 255); }

// The compiler's "Mmm dd yyyy" as a date without time; the text itself
// when it does not read so.
BmStr BuildDate() {
  static constexpr const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* text = __DATE__;
  int day = 0;
  int year = 0;
  char month[4] = "";
  if (sscanf(text, "%3s %d %d", month, &day, &year) == 3) {
    const char* found = strstr(kMonths, month);
    if (found != nullptr && (found - kMonths) % 3 == 0) {
      const int number = static_cast<int>(found - kMonths) / 3 + 1;
      return FormatDateTime(DateTime::Make(year, number, day), 1, 1);
    }
  }
  return BmStr::FromText(text);
}

// The banner goes into the main log's file without a time stamp, and to
// the console when that log echoes there.
void WriteBanner() {
  std::string banner = "Tarvo server  build ";
  banner += BuildDate().Text();
  banner += "\r\n";
  const char* ini_path = GlobalSettings.GetValue("TARVO-INI-PATH");
  banner += "Tarvo application server: app ";
  banner += GetServerIdentity().app_id.Text();
  banner += ", settings ";
  banner += ini_path != nullptr ? ini_path : "";
  banner += "\r\n";
  AppendLogFile(web_internal::kMainLog, banner.c_str());
  if (LogEchoesToConsole(web_internal::kMainLog)) WriteConsoleMessage(banner.c_str());
}

void WriteStartLines() {
  std::string charset = ProcessCharsetName.IsEmpty() ? "default" : ProcessCharsetName.Text();
  LogLine(("CHARSET: " + charset).c_str());
  if (ReadBoolSetting("RECURSION-CHECK", false)) LogLine("RECURSION-CHECK enabled ");
  LogLine("Initializing...");
  const AllocatorSettings& memory = GetAllocatorSettings();
  LogLine(memory.mode == kAllocatorMimalloc ? "Memory allocation mode: mimalloc"
                                            : "Memory allocation mode: standard");
  if (memory.threshold != 0) {
    LogLine(("Memory threshold: " + std::to_string(memory.threshold)).c_str());
    LogLine(("Memory threshold check interval: " + std::to_string(memory.check_interval)).c_str());
    LogLine(memory.collect_mode <= 0   ? "Memory collection mode: normal"
            : memory.collect_mode == 1 ? "Memory collection mode: forced"
                                       : "Memory collection mode: forced + gc");
  }
}

void OnModalTaskFinishQuietly() {
  const BmStr& app_id = GetServerIdentity().app_id;
  (void)SetDaemonStateParam(app_id, BmStr::FromText("CurTask"), BmStr());  // state only
  (void)SetDaemonStateParam(app_id, BmStr::FromText("CurMsg"), BmStr());
}

// The script environments and the document model (the program's start-up
// wiring when it set one: it registers the classes of every folder), the
// web settings, the XQuery names and the hosted core.
int StartScriptsAndHostedCore() {
  if (auto start = GetServerHooks().start_script_runtime) {
    if (int status = start()) return status;
  } else {
    if (int status = InitScriptRuntime()) return status;
    InitXmModule();
  }
  if (int status = ReadWebSettings()) return status;
  if (auto intern = GetServerServiceHooks().intern_xquery_function_names) intern();
  return StartDotNetHost();
}

// Storage, tenants and the application module.
int SetUpApplication() {
  if (int status = MainApplication()->SetUpStorage()) return status;
  if (auto enable = GetServerServiceHooks().enable_multi_tenant_mode) {
    if (int status = enable()) return status;
  }
  XmApplication* app = GetCurrentApplication();
  if (int status = app->SelectAppModule()) {
    if (LdsClientMode()) {
      // The start-up ends with the module's error: a close that fails too
      // must not put its own error in its place.
      BmErrorInfo* error = CurrentErrorFor(status);
      if (error != nullptr) error->AddRef();
      if (auto close = GetServerServiceHooks().close_lds_server_session) close();
      if (error != nullptr) {
        SetThreadError(error);
        error->Release();
      }
    }
    return status;
  }
  return 0;
}

// The hosted middleware serves HTTP in place of the accept loop.
int RunMiddleware(BmObject* middleware) {
  JsEnvironment env;
  if (int status = env.Init(&GlobalEnvironment())) return status;
  VariantArray args;
  BmVariant result;
  return middleware->CallMethod(MemberNameTable().InternText("RunZqTARVOMiddleware"), &args, &env,
                                JsSourcePos(), &result);
}

// The console shell and whoever watches the log take "Server started." as
// the word that the server answers: it comes once the main port listens.
void AnnounceServerStarted() {
  MarkServerStarted();  // 37
  LogLine("Server started.");
}

// A main port that another process holds ends the start before any store
// is opened: the listener itself binds only at the end of the start, and
// a second server on the same settings must not touch the first one's
// stores. Only a port in use counts; anything else is the listener's to
// report.
int ProbeMainPort() {
  if (ReadBoolSetting("DISABLE-SERVER", false)) return 0;
  if (ReadBoolSetting("DOTNETCORE-TARVO", false)) return 0;  // the middleware serves the port
  if (GlobalSettings.GetValue("WEB-PORT-IP") != nullptr) return 0;  // another address's port
  bool valid = false;
  const int64_t port = ReadIntSetting("PORT", 9000, &valid);
  if (port <= 0 || port > 65535) return 0;
  int fd = platform::kNoSocket;
  if (platform::CreateTcpSocket(&fd) != 0) return 0;
  const int error = platform::BindAndListen(fd, 0, static_cast<uint16_t>(port), 1);
  (void)platform::CloseSocket(fd);
  if (error != EADDRINUSE) return 0;
  (void)RaiseErrorWithInner(("Unable to listen on port " + std::to_string(port)).c_str(),
                            StatusFromErrno(error));
  return 8;
}

int RunMainPort() {
  const uint64_t port = GetServerSettings().mainPort;
  if (port == 0 || GetCurrentApplication()->useDotNetMiddleware) AnnounceServerStarted();
  if (port == 0) return 0;
  int status;
  if (GetCurrentApplication()->useDotNetMiddleware) {
    auto find = GetServerServiceHooks().middleware_object;
    BmObject* middleware = find != nullptr ? find() : nullptr;
    if (middleware == nullptr) {
      (void)RaiseErrorWithInner("Unable to find initialzed TARVOMiddlewareObject ", 0);
      return 8;
    }
    status = RunMiddleware(middleware);
  } else {
    status = RunTcpListener(static_cast<uint16_t>(port), 0, nullptr, &listenerProc,
                            &AnnounceServerStarted, WebListenSocketTimeouts(), true);
    if (status != 0 && status != 2 && IsServiceMode()) {
      SleepUnlessStopped(3000);
      status = RunTcpListener(static_cast<uint16_t>(port), 0, nullptr, &listenerProc,
                              &AnnounceServerStarted, WebListenSocketTimeouts(), true);
    }
  }
  if (status == 0 || status == 2) return 0;
  (void)RaiseErrorWithInner(("Unable to listen on port " + std::to_string(port)).c_str(), status);
  return 8;
}

}  // namespace

void InstallWebServer() {
  GetServerHooks().run_server = &RunWebServer;
  GetServerHooks().announce_stop = &AnnounceWebServerStop;
  GetServerHooks().stop_server = &StopWebServer;
  InstallModalTaskHooks();  // the catalog rebuilds' progress in the daemon state
  GetSaveHooks().current_request = &CurrentRequest;
  InstallWebRequestView();
  RegisterFixedPathHandler("/tarvo_res", [](KvTrans* t) { return t->HandleResourceRequest(); });
  RegisterFixedPathHandler("/tarvo_info", [](KvTrans* t) { return t->HandleInfoPage(); });
  InstallWebRequestEvents();
  InstallCodeLibraryApis();
}

void InstallWebRequestView() { GetAppRequestHooks().current_request = &CurrentAppRequest; }

int RunWebServer() {
  OnModalTaskFinishQuietly();                            // 2 (1: InstallWebServer)
  if (int status = RegisterUrlSchemes()) return status;  // 3
  LdsServerMode = true;                                  // 4
  if (int status = MainApplication()->LoadAppConfig()) return status;
  if (int status = ProbeMainPort()) return status;
  WriteBanner();                                                 // 5
  WriteStartLines();                                             // 6-10
  if (int status = StartScriptsAndHostedCore()) return status;   // 11
  if (int status = StartHostedFileSystems()) return status;      // 12
  const ServerServiceHooks& services = GetServerServiceHooks();  // 13
  if (services.register_notes_classes != nullptr) {
    if (int status = services.register_notes_classes()) return status;
  }
  if (int status = LoadMainUiTextDoc()) return status;                          // 14
  if (int status = MainApplication()->ApplyPackageDbSettings()) return status;  // 15
  if (int status = MainApplication()->ReadDbSettings()) return status;
  GetServerSettings().ldsCursorKeepTimeout = ReadIntSetting("LDS-CURSOR-KEEP-TIMEOUT", 600);
  bool cluster_loaded = false;  // 17
  if (services.load_cluster_config != nullptr) {
    if (int status = services.load_cluster_config(&cluster_loaded)) return status;
  }
  if (int status = PrepareAppUi()) return status;      // 18
  if (int status = SetUpApplication()) return status;  // 19
  if (services.uses_hosted_full_text != nullptr && services.uses_hosted_full_text() &&
      services.start_lucene_task != nullptr) {
    (void)services.start_lucene_task();  // 20: its start is not awaited
  }
  if (int status = ReadServerSettings()) return status;  // 21-28
  if (int status = LoadServerMainForm()) return status;  // 29
  ReadLogSettings();                                     // 30
  if (services.load_lds_service_library != nullptr) {
    (void)services.load_lds_service_library();  // 31: optional service
  }
  if (int status = GetCurrentApplication()->Load()) return status;  // 32
  if (services.register_request_object != nullptr) {                // 33
    if (int status = services.register_request_object()) return status;
  }
  ReadServiceSwitches();                                  // 34
  if (int status = StartExtraListeners()) return status;  // 35
  if (cluster_loaded && services.cluster_is_master != nullptr && services.cluster_is_master() &&
      services.start_cluster_task != nullptr) {  // 36
    if (int status = services.start_cluster_task()) return status;
  }
  // 37 (once the main port listens: a taken port stops start-up with its
  // message and a failure exit, and the console shell never starts)
  return RunMainPort();  // 38
}

void AnnounceWebServerStop() { LogLine("Terminating..."); }

void StopWebServer() {
  if (auto drop = GetWebAppHooks().drop_web_sessions) drop();
  // Tenants first, the main application last.
  if (auto flush = GetWebAppHooks().flush_applications) flush();
  CancelDotNetMiddleware();
  LogLine("STOPPED");
}

int listenerProc(BmTcpConn* connection, uint32_t peer_address, uint16_t /*peer_port*/,
                 BmObject* listener) {
  ConnectionWork work;
  work.connection = connection;
  work.peerAddress = peer_address;
  if (auto* extra = dynamic_cast<KvListener*>(listener)) {
    work.https = extra->https;
    work.tlsContext = extra->tlsContext;
  } else {
    work.https = GetServerSettings().mainPortHttps;
    if (work.https) work.tlsContext = GetServerSettings().serverTlsContext;
  }
  int status = HandConnectionToWorker(work, FirstBytesWaitMs(work.https));
  if (status == kConnectionCapReached) {
    RefuseConnection(connection, work.https);
    return 0;
  }
  return status;
}
