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
};
WebDispatchTable& GetWebDispatchTable();

// The client API v2 actions under "/api/qarso2/" by exact name; null
// removes one (tests).
void RegisterClientApiV2Action(const char* action, DispatchHandler handler);
DispatchHandler FindClientApiV2Action(const BmStr& action);

// Whether a code library's API base path serves a request path: the path
// begins with it and is equal to it, or the base ends with '/', or the path
// goes on with '/' (so "/lib" serves "/lib/x" but not "/library").
bool ApiBaseServesPath(const BmStr& base, const BmStr& path);
