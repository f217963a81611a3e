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
#include "host/server_config.h"
#include "net/tcp_listener.h"
#include "net/tls_server_context.h"
#include "util/global_settings.h"
#include "web/fixed_path_table.h"
#include "web/internal/web_log.h"
#include "web/kv_trans.h"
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

int ReadPorts() {
  ServerSettings& server = GetServerSettings();
  bool valid = false;
  int64_t port = ReadIntSetting("PORT", 9000, &valid);
  if (port < 0 || port > 65535) {
    return RaiseError(
        StrConcatText("Invalid port: ", BmStr::FromText(GlobalSettings.GetValue("PORT"))));
  }
  server.mainPort = static_cast<uint64_t>(port);
  server.mainPortHttps = ReadBoolSetting("PORT-HTTPS", false);
  if (server.mainPortHttps && server.serverTlsContext == nullptr) {
    if (int status = CreateTlsServerContext(BmStr(), &server.serverTlsContext)) return status;
    WriteLogLine("", "SSL certificate loaded", 255);
  }
  if (int status = ReadStrictDecimalSetting("TCP-SRV-TIMEOUT", 600000, &server.tcpSrvTimeoutMs)) {
    return status;
  }
  int64_t duration = ReadIntSetting("MIN-DEBUG-TRANS-DURATION", 0, &server.traceOn);
  if (server.traceOn) {
    server.minDebugTransDuration = static_cast<uint64_t>(duration);
    LogParams params;
    (void)RegisterLog("thread-trace", true, params);  // tracing goes on without its file
  }
  return 0;
}

// "LOG" registers a log by its value, "LOG-REQUEST" adds a pattern; both
// names exact.
void ReadLogEntries() {
  ServerSettings& server = GetServerSettings();
  server.requestLogPatterns.clear();
  for (uint64_t i = 0; i < GlobalSettings.pairs.count; ++i) {
    const NameValuePair* pair = GlobalSettings.pairs[i];
    if (strcmp(pair->name.Text(), "LOG-REQUEST") == 0) {
      server.requestLogPatterns.emplace_back(pair->value.Text());
    } else if (strcmp(pair->name.Text(), "LOG") == 0) {
      LogParams params;
      (void)RegisterLog(pair->value.Text(), true, params);  // an unusable name only loses its lines
    }
  }
}

}  // namespace

void InstallWebServer() {
  GetServerHooks().run_server = &RunWebServer;
  GetServerHooks().stop_server = &StopWebServer;
  GetSaveHooks().current_request = &CurrentRequest;
  RegisterFixedPathHandler("/tarvo_res", [](KvTrans* t) { return t->HandleResourceRequest(); });
  RegisterFixedPathHandler("/tarvo_info", [](KvTrans* t) { return t->HandleInfoPage(); });
}

int RunWebServer() {
  WriteBanner();
  std::string charset = ProcessCharsetName.IsEmpty() ? "default" : ProcessCharsetName.Text();
  LogLine(("CHARSET: " + charset).c_str());
  LogLine("Initializing...");
  LogLine(GetAllocatorSettings().mode == kAllocatorMimalloc ? "Memory allocation mode: mimalloc"
                                                            : "Memory allocation mode: standard");
  if (auto start = GetServerHooks().start_script_runtime) {
    if (int status = start()) return status;
  }
  if (int status = ReadWebSettings()) return status;
  if (int status = ReadPorts()) return status;
  ReadLogEntries();
  MarkServerStarted();
  LogLine("Server started.");
  const uint64_t port = GetServerSettings().mainPort;
  if (port == 0) return 0;
  int status = RunTcpListener(static_cast<uint16_t>(port), 0, nullptr, &listenerProc);
  if (status == 0 || status == 2) return 0;
  return RaiseErrorWithInner(("Unable to listen on port " + std::to_string(port)).c_str(), status);
}

void StopWebServer() {
  LogLine("Terminating...");
  LogLine("STOPPED");
}

int listenerProc(BmTcpConn* connection, uint32_t peer_address, uint16_t /*peer_port*/,
                 BmObject* /*listener*/) {
  auto* trans = new (std::nothrow) KvTrans;
  if (trans == nullptr) return 5;
  trans->remoteAddress = peer_address;
  trans->tcpConn = connection;
  trans->isHttps = GetServerSettings().mainPortHttps;
  if (trans->isHttps) trans->tlsContext = GetServerSettings().serverTlsContext;
  if (int status = trans->Start()) {
    trans->tcpConn = nullptr;  // the loop closes the connection
    trans->Release();
    return status;
  }
  trans->Release();  // the running thread holds its own reference
  return 0;
}
