#include "web/web_session_store.h"

#include <cstring>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "documents/code_library_doc.h"
#include "elements/xm_elem.h"
#include "host/dotnet_host.h"

WebSessionStore& GetWebSessionStore() {
  static WebSessionStore store;
  return store;
}

void ResetWebSessionStore() {
  WebSessionStore& store = GetWebSessionStore();
  if (store.hosted != nullptr) store.hosted->Release();
  store.hosted = nullptr;
  store.hookUrl.Clear();
}

int SetUpWebSessionStore(const char* value, int64_t expiration_seconds) {
  ResetWebSessionStore();
  if (value == nullptr || *value == 0 || strcmp(value, "0") == 0) return 0;
  WebSessionStore& store = GetWebSessionStore();
  if (strcmp(value, "1") == 0) {
    BmVariant args[1];
    args[0].SetInteger(expiration_seconds);
    BmVariant answer;
    if (int status = DotNetCoreAssembly::Invoke("Kavro.Core.InternalSession.GetInternalSession",
                                                args, 1, &answer)) {
      return status;
    }
    BmObject* object = nullptr;
    if (int status = answer.ToObject(&object)) return status;
    store.hosted = object;  // the answer's reference stays with the process
    return 0;
  }
  BmUrl url;
  if (int status = url.Parse(value, BmUrl::Empty())) return status;
  if (url.scheme.IsEmpty()) {
    return RaiseError(StrConcatText("Invalid session store URL: ", BmStr::FromText(value)));
  }
  // A library that cannot be read stops the start, not every request.
  XmElem* library = nullptr;
  if (int status = LoadCodeLibrary(url, &library)) return status;
  library->Release();
  store.hookUrl = url;
  return 0;
}

void AddStoreCallStackEntry(int status, const char* name) {
  PushCallStackFrame(status, JsSourcePos(), 3, MemberNameTable().InternText(name));
}

int CallHostedStore(const char* method, const BmVariant* args, uint64_t count) {
  BmObject* store = GetWebSessionStore().hosted;
  if (store == nullptr) return 3;
  VariantArray list;
  int status = 0;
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

BmStr GetHookSession(uint64_t id, uint64_t data_hash) {
  BmObject* store = GetWebSessionStore().hosted;
  if (store == nullptr) return BmStr();
  VariantArray list;
  BmVariant result;
  int status = 0;
  for (uint64_t value : {id, data_hash}) {
    BmVariant arg;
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
  int status = CallHostedStore("DropSession", &arg, 1);
  if (status != 0) AddStoreCallStackEntry(status, "DropHookSession");
  return status;
}
