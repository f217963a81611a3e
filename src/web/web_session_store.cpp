/*
 * Holds the process-wide choice of where session data is stored and carries the calls to the
 * hosted store. SetUpWebSessionStore clears the old choice and then fills either hosted or
 * hookUrl, never both. Calls by method name go through CurrentHostedStore, which picks the main
 * application's object or the tenant's own. Only the tenant map has a lock; the rest of the store
 * must not change while requests run.
 */
#include "web/web_session_store.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "documents/code_library_doc.h"
#include "elements/xm_elem.h"
#include "host/dotnet_host.h"

namespace {

// The tenants' hosted stores by tenant key.
std::mutex tenant_stores_lock;
std::map<std::string, BmObject*>& TenantStores() {
  // Allocated once and never deleted, so no static destructor takes the map from a thread still
  // running at exit.
  static auto* stores = new std::map<std::string, BmObject*>();
  return *stores;
}

int MakeHostedStore(int64_t expiration_seconds, BmObject** out) {
  BmVariant args[1];
  args[0].SetInteger(expiration_seconds);
  BmVariant answer;
  if (int status = DotNetCoreAssembly::Invoke("Kavro.Core.InternalSession.GetInternalSession",
                                              args, 1, &answer)) {
    return status;
  }
  return answer.ToObject(out);  // the answer's reference stays with the process
}

}  // namespace

WebSessionStore& GetWebSessionStore() {
  static WebSessionStore store;
  return store;
}

void ResetWebSessionStore() {
  WebSessionStore& store = GetWebSessionStore();
  // CurrentHostedStore lends its pointers without a reference, so no call into a store may be
  // under way here.
  if (store.hosted != nullptr) store.hosted->Release();
  store.hosted = nullptr;
  store.expirationSeconds = 0;
  store.hookUrl.Clear();
  std::lock_guard<std::mutex> guard(tenant_stores_lock);
  // The map holds plain pointers: clearing it alone would leave the references behind.
  for (auto& [key, object] : TenantStores()) object->Release();
  TenantStores().clear();
}

int CurrentHostedStore(BmObject** out) {
  *out = nullptr;
  const WebSessionStore& store = GetWebSessionStore();
  if (store.hosted == nullptr) return 3;
  XmApplication* app = GetCurrentApplication();
  // A thread with no application, or one without a tenant key, uses the main store.
  if (app == nullptr || app->tenantKey.IsEmpty()) {
    *out = store.hosted;
    return 0;
  }
  std::string key(app->tenantKey.data, app->tenantKey.length);
  // Held until the new store is in the map, so two first requests of one tenant cannot make two
  // stores. A failed creation adds no entry, and the next request tries again.
  std::lock_guard<std::mutex> guard(tenant_stores_lock);
  auto found = TenantStores().find(key);
  if (found != TenantStores().end()) {
    *out = found->second;
    return 0;
  }
  BmObject* object = nullptr;
  if (int status = MakeHostedStore(store.expirationSeconds, &object)) return status;
  TenantStores().emplace(std::move(key), object);
  *out = object;
  return 0;
}

int SetUpWebSessionStore(const char* value, int64_t expiration_seconds) {
  // Clearing first means that a set-up that fails below leaves no store configured.
  ResetWebSessionStore();
  if (value == nullptr || *value == 0 || strcmp(value, "0") == 0) return 0;
  WebSessionStore& store = GetWebSessionStore();
  // The comparison is exact: "1" selects the hosted store, while "01" goes on to be parsed as a
  // URL.
  if (strcmp(value, "1") == 0) {
    BmObject* object = nullptr;
    if (int status = MakeHostedStore(expiration_seconds, &object)) return status;
    store.hosted = object;
    store.expirationSeconds = expiration_seconds;
    return 0;
  }
  BmUrl url;
  if (int status = url.Parse(value, BmUrl::Empty())) return status;
  // HasScriptStore tests the scheme, so a URL without one would be kept and yet count as no store.
  if (url.scheme.IsEmpty()) {
    return RaiseError(StrConcatText("Invalid session store URL: ", BmStr::FromText(value)));
  }
  // A library that cannot be read stops the start, not every request.
  XmElem* library = nullptr;
  // Loaded only as a test and let go at once; CallScriptSessionStore opens the library by its URL
  // for each call.
  if (int status = LoadCodeLibrary(url, &library)) return status;
  library->Release();
  store.hookUrl = url;
  return 0;
}

void AddStoreCallStackEntry(int status, const char* name) {
  PushCallStackFrame(status, JsSourcePos(), 3, MemberNameTable().InternText(name));
}

int CallHostedStore(const char* method, const BmVariant* args, uint64_t count) {
  BmObject* store = nullptr;
  if (int status = CurrentHostedStore(&store)) return status;
  VariantArray list;
  int status = 0;
  // Stops at the first copy that fails, and the method is then not called with a partial list.
  for (uint64_t i = 0; i < count && status == 0; ++i) status = AppendVariantCopy(&list, args[i]);
  BmVariant result;
  if (status == 0) {
    status = store->CallMethod(MemberNameTable().InternText(method), &list, nullptr, JsSourcePos(),
                               &result);
  }
  ReleaseValueObject(result);
  FreeVariantArray(&list);
  return status;
}

// Gives empty text for no store, a failed call and an answer that is not a string alike. A failure
// therefore does not stop the caller; it shows only on the error's call stack.
BmStr GetHookSession(uint64_t id, uint64_t data_hash) {
  if (GetWebSessionStore().hosted == nullptr) return BmStr();
  BmObject* store = nullptr;
  if (int status = CurrentHostedStore(&store)) {
    AddStoreCallStackEntry(status, "GetHookSession");
    return BmStr();
  }
  VariantArray list;
  BmVariant result;
  int status = 0;
  for (uint64_t value : {id, data_hash}) {
    BmVariant arg;
    // The cast keeps the bits: a hash with the top bit set arrives negative, 0xFFFFFFFFFFFFFFFF as
    // -1.
    arg.SetInteger(static_cast<int64_t>(value));
    if (status == 0) status = AppendVariantCopy(&list, arg);
  }
  if (status == 0) {
    status = store->CallMethod(MemberNameTable().InternText("LoadSession"), &list, nullptr,
                               JsSourcePos(), &result);
  }
  FreeVariantArray(&list);
  BmStr text;
  if (status != 0) {
    AddStoreCallStackEntry(status, "GetHookSession");
  } else if (result.kind == kKindString) {
    text = result.text;
  }
  ReleaseValueObject(result);
  return text;
}

int CallDropHookSession(uint64_t id) {
  BmVariant arg;
  arg.SetInteger(static_cast<int64_t>(id));
  // Answers 3 when no hosted store is set up, so callers test HasHosted first.
  int status = CallHostedStore("DropSession", &arg, 1);
  if (status != 0) AddStoreCallStackEntry(status, "DropHookSession");
  return status;
}
