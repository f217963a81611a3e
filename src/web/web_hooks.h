// What the web server asks of the layers above it (the application, the
// request objects, authentication, tenants, mail), as narrow hooks.
//
// Set once at start-up by the program (src/server) before the first
// connection is accepted and read without a lock afterwards; tests set
// fakes and restore them. A null hook takes the absent-service path named
// beside it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_str.h"

class KvTrans;
class BmUrl;

// One session of the remote data service, as the status page shows it.
struct LdsSessionInfo {
  uint64_t id = 0;
  int64_t created = 0;   // seconds since 1970
  int64_t lastUsed = 0;  // seconds since 1970
  uint64_t cursors = 0;
  BmStr login;
};

// The connection pool of an SQL database as the status page shows it: for
// each connection the tick of its last hand-out or return, and its holder.
struct SqlPoolConnection {
  uint64_t lastUsedTick = 0;
  uint64_t ownerThreadId = 0;
};
struct SqlPoolSnapshot {
  uint64_t nowTick = 0;  // the pool's own clock
  std::vector<SqlPoolConnection> active;
  std::vector<SqlPoolConnection> idle;
};

struct WebAppHooks {
  // The current application's web folder. Null: the application's
  // configured web folder, else "WEB-DIR" joined to the program's folder
  // (empty when the key is absent).
  BmStr (*web_directory)() = nullptr;
  // Multi-tenant mode: makes the application of the request's host the
  // thread's and the transaction's, for every request of a connection.
  // Null: 0 (one application).
  int (*select_request_tenant)(KvTrans* trans) = nullptr;
  // Advances the NTLM exchange with a decoded token. Null: 3 (no NTLM).
  int (*accept_ntlm_token)(KvTrans* trans, const BmStr& token) = nullptr;
  // The application's OnWebRequest: 2 when it answered. Null: 0.
  int (*call_on_web_request)(KvTrans* trans) = nullptr;
  // The application's OnWebRequestFinish. Null: 0.
  int (*call_on_web_request_finish)(KvTrans* trans) = nullptr;
  // A header text as RFC 2047 encoded words when it holds more than
  // letters, digits and "-./_". Null: EncodeMimeHeaderTextDefault.
  BmStr (*encode_mime_header_text)(const BmStr& text) = nullptr;

  // Application-module mode: the fixed paths skip OnWebRequest. Null: off.
  bool (*app_module_mode)() = nullptr;
  // The application's OnCheckAuth decision for the request's login: 0
  // accepted, 2 refused with the answer prepared. Null: "No OnCheckAuth()
  // method defined" (8).
  int (*process_auth)(KvTrans* trans) = nullptr;
  // The application's OnCheckReadAccess for a URL: 0 allows. Null: 0.
  int (*check_url_read_access)(KvTrans* trans, const BmUrl& url) = nullptr;
  // The current application's web sessions. Null: none.
  uint64_t (*web_session_count)() = nullptr;
  void (*drop_web_sessions)() = nullptr;
  // The current application's data-service sessions, in list order, read
  // under the list lock and each session's lock. Null: none.
  void (*list_lds_sessions)(std::vector<LdsSessionInfo>* out) = nullptr;
  // Multi-tenant mode and the tenant name of a thread's application. Null:
  // the application layer's MultiTenantMode and tenantId.
  bool (*multi_tenant_mode)() = nullptr;
  // The pool of the named database when its storage is SQL, each list
  // read under its own lock: false for any other database. Null: none.
  bool (*sql_pool)(const BmStr& db_name, SqlPoolSnapshot* out) = nullptr;
  // At stop: every application's unsaved documents and catalogs written
  // (tenants first). Null: nothing to flush.
  void (*flush_applications)() = nullptr;
  BmStr (*tenant_name)(void* application) = nullptr;
};
WebAppHooks& GetWebAppHooks();

// The current application's web folder: the web_directory hook, else the
// application's configured folder, else "WEB-DIR" beside the program.
BmStr CurrentWebDirectory();

// The least form of the mail folder's header encoding: the text unchanged
// when it holds only ASCII letters, digits and "-./_", else
// "=?<charset>?B?<Base64>?=" in the process charset.
BmStr EncodeMimeHeaderTextDefault(const BmStr& text);
BmStr EncodeMimeHeaderText(const BmStr& text);
