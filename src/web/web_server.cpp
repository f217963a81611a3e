#include "web/web_server.h"

#include <cstring>
#include <new>
#include <string>

#include "base/bm_alloc.h"
#include "base/charset.h"
#include "base/log_registry.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "documents/save_hooks.h"
#include "host/daemon_host.h"
#include "host/daemon_state.h"
#include "host/server_config.h"
#include "net/tcp_listener.h"
#include "net/tls_server_context.h"
#include "util/global_settings.h"
#include "web/dotnet_stand_in.h"
#include "web/fixed_path_table.h"
#include "web/internal/web_log.h"
#include "web/kv_listener.h"
#include "web/kv_trans.h"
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

void LogLine(const char* text) { WriteLogLine(web_internal::kMainLog, text, 255); }

// The banner goes into the main log's file without a time stamp, and to
// the console when that log echoes there.
void WriteBanner() {
  std::string banner = "Tarvo server  build ";
  banner += __DATE__;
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

}  // namespace

void InstallWebServer() {
  GetServerHooks().run_server = &RunWebServer;
  GetServerHooks().stop_server = &StopWebServer;
  GetSaveHooks().current_request = &CurrentRequest;
  RegisterFixedPathHandler("/tarvo_res", [](KvTrans* t) { return t->HandleResourceRequest(); });
  RegisterFixedPathHandler("/tarvo_info", [](KvTrans* t) { return t->HandleInfoPage(); });
  InstallWebRequestEvents();
}

int RunWebServer() {
  InstallModalTaskHooks();
  (void)SetDaemonStateParam(GetServerIdentity().app_id, BmStr::FromText("CurTask"), BmStr());
  (void)SetDaemonStateParam(GetServerIdentity().app_id, BmStr::FromText("CurMsg"), BmStr());
  WriteBanner();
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
  // The script environments, classes and the application's own start-up.
  if (auto start = GetServerHooks().start_script_runtime) {
    if (int status = start()) return status;
  }
  if (int status = ReadWebSettings()) return status;
  if (int status = StartDotNetHost()) return status;
  if (int status = ReadServerSettings()) return status;
  if (int status = StartExtraListeners()) return status;
  MarkServerStarted();
  LogLine("Server started.");
  const uint64_t port = GetServerSettings().mainPort;
  if (port == 0) return 0;
  int status = RunTcpListener(static_cast<uint16_t>(port), 0, nullptr, &listenerProc);
  if (status != 0 && status != 2 && IsServiceMode()) {
    SleepUnlessStopped(3000);
    status = RunTcpListener(static_cast<uint16_t>(port), 0, nullptr, &listenerProc);
  }
  if (status == 0 || status == 2) return 0;
  return RaiseErrorWithInner(("Unable to listen on port " + std::to_string(port)).c_str(), status);
}

void StopWebServer() {
  LogLine("Terminating...");
  if (auto drop = GetWebAppHooks().drop_web_sessions) drop();
  if (auto flush = GetWebAppHooks().flush_applications) flush();
  LogLine("STOPPED");
}

int listenerProc(BmTcpConn* connection, uint32_t peer_address, uint16_t /*peer_port*/,
                 BmObject* listener) {
  auto* trans = new (std::nothrow) KvTrans;
  if (trans == nullptr) return 5;
  trans->remoteAddress = peer_address;
  trans->tcpConn = connection;
  if (auto* extra = dynamic_cast<KvListener*>(listener)) {
    trans->isHttps = extra->https;
    trans->tlsContext = extra->tlsContext;
  } else {
    trans->isHttps = GetServerSettings().mainPortHttps;
    if (trans->isHttps) trans->tlsContext = GetServerSettings().serverTlsContext;
  }
  if (int status = trans->Start()) {
    trans->tcpConn = nullptr;  // the loop closes the connection
    trans->Release();
    return status;
  }
  trans->Release();  // the running thread holds its own reference
  return 0;
}
