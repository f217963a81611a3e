/*
 * Turns the global settings list into the fields of GetServerSettings() and loads the start-up
 * objects kept in GetServerHostedObjects(). The list must be filled before the readers run. The
 * reading and loading steps stop at the first failing status they check and leave in place what
 * was stored before it. The task callbacks at the end work later, while long operations run, and
 * pass their progress to the daemon state and the main log.
 */
#include "web/server_startup.h"

#include <cstring>
#include <new>
#include <string>

#include "app/app_query_hooks.h"
#include "base/log_registry.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "documents/code_library_doc.h"
#include "documents/doc_load_options.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "host/daemon_state.h"
#include "host/dotnet_host.h"
#include "host/server_config.h"
#include "net/bm_conn_wrapper.h"
#include "net/open_ssl.h"
#include "net/own_tls_server_key.h"
#include "net/tls_server_context.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_code_library.h"
#include "storage/catalog_rebuild.h"
#include "util/global_settings.h"
#include "util/zq_global_mapping_file_system.h"
#include "web/internal/web_log.h"
#include "web/web_session_store.h"
#include "web/server_services.h"
#include "web/web_settings.h"

namespace {

// PORT, ALT-PORT and WEB-PORT: integers whose malformed forms fall back to
// the default, but a number above 65535 would bind its low 16 bits.
int ReadPort(const char* key, int64_t default_value, bool* valid, uint64_t* out) {
  int64_t port = ReadIntSetting(key, default_value, valid);
  // Checked before the cast, so -1 is refused instead of becoming a huge unsigned number; 0 and
  // 65535 both pass. On 13 *out keeps its former value.
  if (port < 0 || port > 65535) return 13;
  *out = static_cast<uint64_t>(port);
  return 0;
}

// "LEGACY-TLS" (read with the HTTP client's settings) serves HTTPS with
// the own TLS implementation: its key and certificate instead of a
// context. A context already made (tests) is kept.
int LoadServerTls(ServerSettings& server) {
  if (!UseOpenSslForServerTls.load()) {
    if (int status = LoadOpenSslLibraries()) return status;
    if (int status = LoadServerPrivateKey()) return status;
    if (int status = LoadServerCertificate()) return status;
  } else if (server.serverTlsContext == nullptr) {
    if (int status = CreateTlsServerContext(BmStr(), &server.serverTlsContext)) return status;
  } else {
    // Nothing was loaded on this path, so the log line below is skipped.
    return 0;
  }
  WriteLogLine("", "SSL certificate loaded", 255);
  return 0;
}

int ReadPorts(ServerSettings& server) {
  bool valid = false;
  if (int status = ReadPort("PORT", 9000, &valid, &server.mainPort)) return status;
  if (int status = ReadPort("ALT-PORT", 0, &valid, &server.altPort)) return status;
  // The flag now speaks of ALT-PORT, as the second read replaced PORT's. WEB-PORT is asked only
  // when ALT-PORT gave no integer: ALT-PORT=0 counts and keeps port 0, while ALT-PORT=70000 has
  // already ended with 13.
  if (!valid) {
    if (int status = ReadPort("WEB-PORT", 0, &valid, &server.altPort)) return status;
  }
  server.mainPortHttps = ReadBoolSetting("PORT-HTTPS", false);
  server.altPortHttps =
      ReadBoolSetting("ALT-PORT-HTTPS", false) || ReadBoolSetting("WEB-PORT-HTTPS", false);
  if (server.mainPortHttps || server.altPortHttps) {
    if (int status = LoadServerTls(server)) return status;
  }
  server.altPortAddress = 0;
  const char* ip = GlobalSettings.GetValue("WEB-PORT-IP");
  // An absent or empty setting keeps the 0 stored above; text that is no IPv4 address ends the
  // read instead of falling back to it.
  if (ip != nullptr && *ip != 0 && BmStr::FromText(ip).ParseIPv4(&server.altPortAddress) != 0) {
    return 13;
  }
  return 0;
}

uint64_t InternAtom(const char* name) { return MemberNameTable().InternText(name); }

int ReadSessionStoreHook() {
  return SetUpWebSessionStore(GlobalSettings.GetValue("WEB-SESSION-STORE-HOOK"),
                              GetServerSettings().sessionExpiration);
}

int ReadCodeCache(ServerSettings& server) {
  const char* value = GlobalSettings.GetValue("CODE-CACHE");
  // Only the exact text "1" switches the cache on. With "true" or "01" it stays off, and then
  // neither the hosted side is called nor the minimum size read.
  server.codeCache = value != nullptr && strcmp(value, "1") == 0;
  if (!server.codeCache) return 0;
  BmVariant cache;
  if (int status =
          DotNetCoreAssembly::Invoke("Kavro.Core.CodeCache.GetCodeCache", nullptr, 0, &cache)) {
    return status;
  }
  ServerHostedObjects& objects = GetServerHostedObjects();
  // Kept in the hosted objects because the local variant goes away when this function returns.
  if (cache.kind == kKindObject) objects.codeCache = Ref<BmObject>::Share(cache.object);
  objects.codeCacheGetAtom = InternAtom("Get");
  objects.codeCachePutAtom = InternAtom("Put");
  (void)InternAtom("Remove");  // interned with the others, looked up by the cache's users
  (void)InternAtom("Clear");
  server.codeCacheMinSize = ReadLenientDecimalSetting("CODE-CACHE-MIN-SIZE", 2048);
  WriteLogLine(
      web_internal::kMainLog,
      ("Code Cache Initialized. Minimal code size: " + std::to_string(server.codeCacheMinSize))
          .c_str(),
      255);
  return 0;
}

// The bounds that keep many, slow or large clients from taking the
// server's threads or memory.
int ReadTrafficLimits(ServerSettings& server) {
  // Each row ties a key to its default and the field it fills, so a new limit needs only a new
  // row. A malformed value ends the loop, and the rows after it keep their old fields.
  struct Limit {
    const char* key;
    uint64_t fallback;
    uint64_t* out;
  } limits[] = {
      {"MAX-CONNECTION-THREADS", 1024, &server.maxConnectionThreads},
      {"MAX-CONNECTIONS-PER-ADDRESS", 256, &server.maxConnectionsPerAddress},
      {"MAX-CONNECTIONS", 0, &server.maxConnections},
      {"IDLE-CONNECTION-THREADS", 64, &server.idleConnectionThreads},
      {"MIN-BODY-RATE", 500, &server.minBodyRate},
      {"BODY-RATE-GRACE", 20000, &server.bodyRateGraceMs},
      {"REQUEST-BODY-MEMORY", 1048576, &server.requestBodyMemory},
      {"REQUEST-BODY-MEMORY-BUDGET", 268435456, &server.requestBodyMemoryBudget},
  };
  for (const Limit& limit : limits) {
    if (int status = ReadStrictDecimalSetting(limit.key, limit.fallback, limit.out)) return status;
  }
  // A setting of 0 becomes 1 here. This is the only limit adjusted, so a 0 in the others reaches
  // their users as 0.
  if (server.maxConnectionThreads == 0) server.maxConnectionThreads = 1;
  return 0;
}

// Values are filed under the application id, so the server identity has to be read before the
// first call.
void SetState(const char* name, const BmStr& value) {
  (void)SetDaemonStateParam(GetServerIdentity().app_id, BmStr::FromText(name),
                            value);  // best effort
}

}  // namespace

ServerServiceHooks& GetServerServiceHooks() {
  // Built on the first call with its hooks null. Callers share this one table, so an assignment
  // through the reference is seen by later callers.
  static ServerServiceHooks hooks;
  return hooks;
}

ServerHostedObjects& GetServerHostedObjects() {
  // Never destroyed: request threads may use the form and the cache until
  // the process ends.
  static auto* objects = new ServerHostedObjects();
  return *objects;
}

int ReadServerSettings() {
  ServerSettings& server = GetServerSettings();
  if (int status = ReadPorts(server)) return status;
  if (int status = ReadStrictDecimalSetting("TCP-SRV-TIMEOUT", 600000, &server.tcpSrvTimeoutMs)) {
    return status;
  }
  if (int status = ReadStrictDecimalSetting("REQUEST-HEADER-TIMEOUT", 60000,
                                            &server.requestHeaderTimeoutMs)) {
    return status;
  }
  if (int status = ReadTrafficLimits(server)) return status;
  // The valid flag doubles as the tracing switch: a well-formed integer turns tracing on whatever
  // its value. MIN-DEBUG-TRANS-DURATION=0 therefore traces with a minimum of 0, while a missing
  // setting leaves tracing off.
  int64_t duration = ReadIntSetting("MIN-DEBUG-TRANS-DURATION", 0, &server.traceOn);
  if (server.traceOn) {
    server.minDebugTransDuration = static_cast<uint64_t>(duration);
    (void)RegisterLog("thread-trace", true, LogParams());  // tracing goes on without its file
  }
  server.maxSessions = ReadIntSetting("MAX-SESSIONS", 512);
  server.sessionExpiration = ReadIntSetting("SESSION-EXPIRATION", 1200);
  // The hook step reads sessionExpiration back from the shared settings, so it must follow the
  // line above; swapped, the store would get the value from before this read.
  if (int status = ReadSessionStoreHook()) return status;
  return ReadCodeCache(server);
}

void ReadLogSettings() {
  ServerSettings& server = GetServerSettings();
  // Patterns are appended below, so without this a second call would hold each one twice.
  server.requestLogPatterns.clear();
  // Walked pair by pair because a lookup by name gives one value, while both names may occur
  // several times.
  for (uint64_t i = 0; i < GlobalSettings.pairs.count; ++i) {
    const NameValuePair* pair = GlobalSettings.pairs[i];
    if (strcmp(pair->name.Text(), "LOG-REQUEST") == 0) {
      server.requestLogPatterns.emplace_back(pair->value.Text());
    } else if (strcmp(pair->name.Text(), "LOG") == 0) {
      (void)RegisterLog(pair->value.Text(), true, LogParams());  // a bad name only loses lines
    }
  }
}

void ReadServiceSwitches() {
  ServerSettings& server = GetServerSettings();
  server.urlLocks = ReadBoolSetting("URL-LOCKS", true);
  server.allowServerEval = ReadBoolSetting("ALLOW-SERVER-EVAL", false);
  // Copied into a separate global variable, so a later change to one of the two does not reach the
  // other.
  AllowServerEval = server.allowServerEval;
  server.allowHttpDeveloperOutput = ReadBoolSetting("ALLOW-HTTP-DEVELOPER-OUTPUT", false);
  server.dynObjectCompression = ReadBoolSetting("DYN-OBJECT-COMPRESSION", false);
  server.allowSqlRemoteQueries = ReadBoolSetting("ALLOW-SQL-REMOTE-QUERIES", false);
}

int StartHostedFileSystems() {
  if (ReadBoolSetting("DOTNETCORE-VFS", false)) {
    if (int status = InitDotNetVfs()) return status;
  }
  // A table that is already set is kept, and the callback is then not installed from here.
  if (GetGlobalMappingFileSystem() == nullptr) {
    auto* mapping = new (std::nothrow) ZQGlobalMappingFileSystem;
    if (mapping == nullptr) return 5;
    SetGlobalMappingFileSystem(mapping);  // takes its own reference
    mapping->Release();
    SetVfsMappingCallback();
  }
  return 0;
}

int PrepareAppUi() {
  BmUrl url;
  if (int status = url.Parse("x-app://app_ui/AppUiCore.bs", BmUrl::Empty())) return status;
  // Code libraries are read from files: the design URL names one.
  BmStr path;
  if (int status = url.ToFilePath(&path)) return status;
  JsCodeLibrary* library = nullptr;
  if (int status =
          GetCurrentCodeCollection()->RegisterLibrary(FilePathToFileUrl(path.Text()), &library)) {
    return status;
  }
  JsEnvironment env;
  if (int status = env.Init(&GlobalEnvironment())) return status;
  VariantArray args;
  BmVariant result;
  if (int status =
          library->CallMethod(InternAtom("Prepare"), &args, &env, JsSourcePos(), &result)) {
    (void)RaiseUserErrorWithInner("Error calling AppUi.Prepare() method", status);
    // The library was found and registered by this point; the method's own status travels on only
    // as the inner error.
    return 8;
  }
  return 0;
}

int LoadServerMainForm() {
  BmUrl url;
  if (int status = url.Parse("x-app://app/qa_server_main.xmd", BmUrl::Empty())) return status;
  // The form goes straight into the shared objects, with no local copy to hand over.
  return FetchForm(url, nullptr, &GetServerHostedObjects().serverMainForm);
}

void OnModalTaskStart(const BmStr& text) {
  SetState("CurTask", text);
  // Cleared so that the last message of an earlier task does not show under the new one.
  SetState("CurMsg", BmStr());
  WriteLogLine(web_internal::kMainLog, text.Text(), 255);
}

void OnModalTaskFinish() {
  SetState("CurTask", BmStr());
  SetState("CurMsg", BmStr());
  WriteLogLine(web_internal::kMainLog, "Task finished", 255);
}

// Unlike the start and finish callbacks, which drop the status of the state update, this one
// returns it and writes no log line.
int OnModalTaskMessage(const BmStr& text) {
  return SetDaemonStateParam(GetServerIdentity().app_id, BmStr::FromText("CurMsg"), text);
}

void InstallModalTaskHooks() {
  TaskProgressHooks& hooks = GetTaskProgressHooks();
  hooks.start = &OnModalTaskStart;
  hooks.finish = &OnModalTaskFinish;
  // The wrapper drops the status, so a message that cannot be stored does not stop the operation
  // it reports on.
  hooks.message = [](const BmStr& text) { (void)OnModalTaskMessage(text); };  // progress only
}
