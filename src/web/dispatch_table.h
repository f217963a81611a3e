// The handlers that higher folders plug into request dispatch, between the
// application's OnWebRequest and the files: the client APIs, the cluster
// API, code libraries that publish an API and web services.
//
// Set at start-up before the first connection is accepted and read without
// a lock afterwards; tests set fakes and restore them. An empty entry
// passes the request on to the next step.
#pragma once

#include <cstdint>
#include <vector>

#include "app/caller_access.h"
#include "base/bm_str.h"

class KvTrans;

using DispatchHandler = int (*)(KvTrans* trans);

// A code library of the current application that publishes an API.
struct CodeLibraryApiBase {
  BmStr basePath;
  void* library = nullptr;
};

struct WebDispatchTable {
  // "/api/qarso/...": the client API.
  DispatchHandler client_api = nullptr;
  // "/api/cluster/...": the cluster API.
  DispatchHandler cluster_api = nullptr;
  // The current application's code libraries with an API base path, in the
  // application's order, and the handler of a chosen one.
  void (*list_code_library_apis)(std::vector<CodeLibraryApiBase>* out) = nullptr;
  int (*code_library_api)(KvTrans* trans, void* library) = nullptr;
  // The web service of the request path: *handled false passes on.
  int (*web_service)(KvTrans* trans, bool* handled) = nullptr;
  // The step of script-registered URL handlers: *handled false passes on.
  // Null: the application's DispatchUrlHandlers.
  int (*url_handlers)(KvTrans* trans, bool* handled) = nullptr;
  // The access gate (clientapi's PassAccessGate) that a client API v2
  // action's class passes before its handler: 0 to run it, 2 answered, or
  // the refusal. Unset: every action is refused (403).
  int (*pass_access_gate)(KvTrans* trans, AccessClass access) = nullptr;
};
WebDispatchTable& GetWebDispatchTable();

// The client API v2 actions under "/api/qarso2/" by exact name, each with
// its access class, which the dispatch passes (pass_access_gate) before
// the handler runs: both the zone and the login steps are the row's, not
// the handler's. A null handler removes one (tests).
struct ClientApiV2Action {
  AccessClass access = AccessClass::kUndeclared;
  DispatchHandler handler = nullptr;
};
void RegisterClientApiV2Action(const char* action, AccessClass access, DispatchHandler handler);
// The action of that name; none (a null handler) when unregistered.
ClientApiV2Action FindClientApiV2Action(const BmStr& action);
// Every registered action, in name order, as the gate test walks them.
void ForEachClientApiV2Action(void (*visit)(const char* name, AccessClass access, void* context),
                              void* context);

// Whether a code library's API base path serves a request path: the path
// begins with it and is equal to it, or the base ends with '/', or the path
// goes on with '/' (so "/lib" serves "/lib/x" but not "/library").
bool ApiBaseServesPath(const BmStr& base, const BmStr& path);
