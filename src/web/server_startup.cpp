#include "web/server_startup.h"

#include <cstring>
#include <string>

#include "base/log_registry.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "host/daemon_state.h"
#include "host/server_config.h"
#include "net/tls_server_context.h"
#include "storage/catalog_rebuild.h"
#include "util/global_settings.h"
#include "web/dotnet_stand_in.h"
#include "web/internal/web_log.h"
#include "web/web_session_store.h"
#include "web/web_settings.h"

namespace {

// PORT, ALT-PORT and WEB-PORT: integers whose malformed forms fall back to
// the default, but a number above 65535 would bind its low 16 bits.
int ReadPort(const char* key, int64_t default_value, bool* valid, uint64_t* out) {
  int64_t port = ReadIntSetting(key, default_value, valid);
  if (port < 0 || port > 65535) return 13;
  *out = static_cast<uint64_t>(port);
  return 0;
}

int ReadPorts(ServerSettings& server) {
  bool valid = false;
  if (int status = ReadPort("PORT", 9000, &valid, &server.mainPort)) return status;
  if (int status = ReadPort("ALT-PORT", 0, &valid, &server.altPort)) return status;
  if (!valid) {
    if (int status = ReadPort("WEB-PORT", 0, &valid, &server.altPort)) return status;
  }
  server.mainPortHttps = ReadBoolSetting("PORT-HTTPS", false);
  server.altPortHttps =
      ReadBoolSetting("ALT-PORT-HTTPS", false) || ReadBoolSetting("WEB-PORT-HTTPS", false);
  if ((server.mainPortHttps || server.altPortHttps) && server.serverTlsContext == nullptr) {
    if (int status = CreateTlsServerContext(BmStr(), &server.serverTlsContext)) return status;
    WriteLogLine("", "SSL certificate loaded", 255);
  }
  server.altPortAddress = 0;
  const char* ip = GlobalSettings.GetValue("WEB-PORT-IP");
  if (ip != nullptr && *ip != 0 && BmStr::FromText(ip).ParseIPv4(&server.altPortAddress) != 0) {
    return 13;
  }
  return 0;
}

int ReadSessionStoreHook() {
  return SetUpWebSessionStore(GlobalSettings.GetValue("WEB-SESSION-STORE-HOOK"),
                              GetServerSettings().sessionExpiration);
}

int ReadCodeCache(ServerSettings& server) {
  const char* value = GlobalSettings.GetValue("CODE-CACHE");
  server.codeCache = value != nullptr && strcmp(value, "1") == 0;
  if (!server.codeCache) return 0;
  BmVariant cache;
  if (int status =
          InvokeDotNetStaticMethod("Kavro.Core.CodeCache.GetCodeCache", nullptr, 0, &cache)) {
    return status;
  }
  server.codeCacheMinSize = ReadLenientDecimalSetting("CODE-CACHE-MIN-SIZE", 2048);
  WriteLogLine(
      web_internal::kMainLog,
      ("Code Cache Initialized. Minimal code size: " + std::to_string(server.codeCacheMinSize))
          .c_str(),
      255);
  return 0;
}

// "LOG" registers a log by its value, "LOG-REQUEST" adds a pattern; both
// names exact.
void ReadLogEntries(ServerSettings& server) {
  server.requestLogPatterns.clear();
  for (uint64_t i = 0; i < GlobalSettings.pairs.count; ++i) {
    const NameValuePair* pair = GlobalSettings.pairs[i];
    if (strcmp(pair->name.Text(), "LOG-REQUEST") == 0) {
      server.requestLogPatterns.emplace_back(pair->value.Text());
    } else if (strcmp(pair->name.Text(), "LOG") == 0) {
      (void)RegisterLog(pair->value.Text(), true, LogParams());  // a bad name only loses lines
    }
  }
}

void SetState(const char* name, const BmStr& value) {
  (void)SetDaemonStateParam(GetServerIdentity().app_id, BmStr::FromText(name),
                            value);  // best effort
}

}  // namespace

int ReadServerSettings() {
  ServerSettings& server = GetServerSettings();
  server.ldsCursorKeepTimeout = ReadIntSetting("LDS-CURSOR-KEEP-TIMEOUT", 600);
  if (int status = ReadPorts(server)) return status;
  if (int status = ReadStrictDecimalSetting("TCP-SRV-TIMEOUT", 600000, &server.tcpSrvTimeoutMs)) {
    return status;
  }
  int64_t duration = ReadIntSetting("MIN-DEBUG-TRANS-DURATION", 0, &server.traceOn);
  if (server.traceOn) {
    server.minDebugTransDuration = static_cast<uint64_t>(duration);
    (void)RegisterLog("thread-trace", true, LogParams());  // tracing goes on without its file
  }
  server.maxSessions = ReadIntSetting("MAX-SESSIONS", 512);
  server.sessionExpiration = ReadIntSetting("SESSION-EXPIRATION", 1200);
  if (int status = ReadSessionStoreHook()) return status;
  if (int status = ReadCodeCache(server)) return status;
  ReadLogEntries(server);
  server.urlLocks = ReadBoolSetting("URL-LOCKS", true);
  server.allowServerEval = ReadBoolSetting("ALLOW-SERVER-EVAL", false);
  server.allowHttpDeveloperOutput = ReadBoolSetting("ALLOW-HTTP-DEVELOPER-OUTPUT", false);
  server.dynObjectCompression = ReadBoolSetting("DYN-OBJECT-COMPRESSION", false);
  server.allowSqlRemoteQueries = ReadBoolSetting("ALLOW-SQL-REMOTE-QUERIES", false);
  return 0;
}

void OnModalTaskStart(const BmStr& text) {
  SetState("CurTask", text);
  SetState("CurMsg", BmStr());
  WriteLogLine(web_internal::kMainLog, text.Text(), 255);
}

void OnModalTaskFinish() {
  SetState("CurTask", BmStr());
  SetState("CurMsg", BmStr());
  WriteLogLine(web_internal::kMainLog, "Task finished", 255);
}

int OnModalTaskMessage(const BmStr& text) {
  return SetDaemonStateParam(GetServerIdentity().app_id, BmStr::FromText("CurMsg"), text);
}

void InstallModalTaskHooks() {
  TaskProgressHooks& hooks = GetTaskProgressHooks();
  hooks.start = &OnModalTaskStart;
  hooks.finish = &OnModalTaskFinish;
  hooks.message = [](const BmStr& text) { (void)OnModalTaskMessage(text); };  // progress only
}
