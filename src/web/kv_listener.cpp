/*
 * Starts a listening thread for the alternative port and for each configured numbered port, and
 * runs the accept loop on it. StartExtraListeners reads and checks the settings, StartListener
 * turns them into a KvListener, and Run blocks in the accept loop on the new thread. The listen
 * itself happens in Run, so its failure is not in the returned status: it is logged there and, in
 * service mode, stops the daemon.
 */
#include "web/kv_listener.h"

#include <cstring>
#include <new>
#include <string>

#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "host/daemon_host.h"
#include "host/daemon_service.h"
#include "host/server_config.h"
#include "net/tcp_listener.h"
#include "web/kv_trans.h"
#include "net/tls_server_context.h"
#include "util/global_settings.h"
#include "web/web_server.h"
#include "web/web_settings.h"

namespace {

void ConsoleLog(const std::string& text) { WriteLogLine("", text.c_str(), 255); }

bool IsListenerPort(const char* text, uint64_t* port) {
  // Five characters at most, all digits, keep std::stoull from throwing: "99999" is parsed and
  // then fails the range check, "123456" never gets that far.
  if (*text == 0 || strlen(text) > 5) return false;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  *port = std::stoull(text);
  return *port <= 65535;
}

int StartListener(uint64_t port, uint32_t address, bool https, SSL_CTX* context, bool owns) {
  auto* listener = new (std::nothrow) KvListener;
  if (listener == nullptr) {
    // No listener exists yet whose destructor could free the context, so an owned one is freed
    // here.
    if (owns) SSL_CTX_free(context);
    return 5;
  }
  // The fields are set before Start, as the new thread reads them in Run.
  listener->ownsContext = owns;
  listener->port = port;
  listener->bindAddress = address;
  listener->https = https;
  listener->tlsContext = context;
  int status = listener->Start();
  listener->Release();  // the running thread holds its own reference
  return status;
}

}  // namespace

KvListener::~KvListener() {
  if (ownsContext && tlsContext != nullptr) SSL_CTX_free(tlsContext);
}

void KvListener::Run() {
  int status = RunTcpListener(static_cast<uint16_t>(port), bindAddress, this, &listenerProc,
                              nullptr, WebListenSocketTimeouts(), true);
  if (status == 0 || status == 2) return;
  std::string text =
      "Unable to listen on port " + std::to_string(port) + ".\n" + GetFailureText(status).Text();
  // Twice, as the operator may only look at the console once it echoes.
  ConsoleLog(text);
  ConsoleLog(text);
  if (IsServiceMode()) (void)StopDaemonService(GetServerIdentity().app_id);  // the stop path logs
}

int StartExtraListeners() {
  const ServerSettings& server = GetServerSettings();
  if (server.altPort != 0) {
    // The server's TLS context is only lent here: with owns false the listener's destructor leaves
    // it alone.
    if (int status = StartListener(server.altPort, server.altPortAddress, server.altPortHttps,
                                   server.serverTlsContext, false)) {
      return status;
    }
  }
  for (int n = 2; n <= 3; ++n) {
    std::string key = "PORT-" + std::to_string(n);
    const char* value = GlobalSettings.GetValue(key);
    // With only PORT-3 set, nothing is started.
    if (value == nullptr) return 0;  // a missing PORT-2 ends the scan
    uint64_t port = 0;
    if (!IsListenerPort(value, &port)) {
      ConsoleLog(std::string("ERROR: Invalid listener port: ") + value);
      continue;
    }
    uint32_t address = 0;
    if (const char* ip = GlobalSettings.GetValue(key + "-IP")) {
      if (BmStr::FromText(ip).ParseIPv4(&address) != 0) {
        ConsoleLog(std::string("ERROR: Invalid listener IP address: ") + ip);
        continue;
      }
    }
    SSL_CTX* context = nullptr;
    if (const char* cert = GlobalSettings.GetValue(key + "-CERT")) {
      if (int status = CreateTlsServerContext(BmStr::FromText(cert), &context)) {
        ConsoleLog(std::string("ERROR: Unable to initialize SSL server context: ") + cert + "\r\n" +
                   GetFailureText(status).Text());
        continue;
      }
    }
    // The port speaks HTTPS exactly when its -CERT setting gave a context. Unlike a bad setting, a
    // failed start ends the scan.
    if (int status = StartListener(port, address, context != nullptr, context, true)) return status;
    ConsoleLog("Additional listener started on port " + std::to_string(port));
  }
  return 0;
}
