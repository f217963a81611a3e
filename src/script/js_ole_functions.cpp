// The script functions that create and wrap automation objects, and class
// resolution. Scripts of the Global environment only; each function that
// creates or wraps an object asks the "ActiveXObject" class row first (21
// for a caller kept from native code).
#include <dlfcn.h>

#include <cstring>
#include <new>

#include "base/bm_wide_str.h"
#include "base/ole_value.h"
#include "base/thread_error.h"
#include "host/bm_thread.h"
#include "host/library_loading.h"
#include "host/ole_call.h"
#include "host/sys_access.h"
#include "platform/ole_class_registry.h"
#include "script/global_code_bindings.h"
#include "script/js_dll_wrapper.h"
#include "script/js_environment.h"
#include "script/js_method_args.h"
#include "script/js_ole_event_sink.h"
#include "script/js_ole_object.h"
#include "script/js_standard_environments.h"

namespace {

// Servers that run in their own process on the platform the scripts were
// written for.
constexpr const char* kLocalServerNames[] = {
    "Word.Application", "Excel.Application", "Outlook.Application", "com.sun.star.ServiceManager",
    "V82.Application",
};

// Stands in an empty text when the BmWideStr holds no buffer, so the platform calls below are not
// handed a null name. The result points into text, which has to stay alive until the call that
// uses it has returned.
const char16_t* WideOrEmpty(const BmWideStr& text) {
  return text.text != nullptr ? text.text : u"";
}

// Wraps dispatch (one reference is added) into the result.
int ReturnDispatch(IDispatch* dispatch, BmVariant* result) {
  // The wrapper adds its own reference, so a reference the caller owns is still the caller's to
  // release, also when the allocation fails with 5.
  auto* object = new (std::nothrow) JsOleObject(dispatch);
  if (object == nullptr) return 5;
  result->SetObject(object);
  return 0;
}

// Asks unknown for IDispatch and releases it.
int DispatchOf(IUnknown* unknown, BmVariant* result) {
  IDispatch* dispatch = nullptr;
  HRESULT hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  // Given up before the outcome is looked at, so the failure path needs no release of its own. On
  // success dispatch holds a separate reference and keeps the server object alive.
  unknown->Release();
  if (FAILED(hr)) return StatusFromOleResult(hr);
  int status = ReturnDispatch(dispatch, result);
  dispatch->Release();
  return status;
}

int CheckAllowed(const BmStr& name) { return IsOleObjectAllowed(name) ? 0 : 21; }

int ActiveXObjectFn(uint64_t, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                    BmVariant* result) {
  // The caller is judged before the argument count, so a script kept from native code gets 21 even
  // for a call without arguments. The name is checked next, before any class lookup or server
  // start.
  if (int status = CheckNativeClassCaller("ActiveXObject", env)) return status;
  if (args->count < 1) return 16;
  BmStr text = (*args)[0]->ToStr();
  if (int status = CheckAllowed(text)) return status;
  JsOleObject* object = nullptr;
  if (int status = CreateOleObjectByProgId(text, &object)) return status;
  result->SetObject(object);
  return 0;
}

using ClassObjectEntry = HRESULT (*)(const CLSID&, const IID&, void**);

// Takes the class from a library at a given path instead of the registered server. Name and path
// are both checked before the library is loaded, since loading alone already runs its
// initialisers.
int CreateOleObjectFromDllFn(uint64_t, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                             BmVariant* result) {
  if (int status = CheckNativeClassCaller("ActiveXObject", env)) return status;
  if (args->count < 2) return 16;
  BmStr text = (*args)[0]->ToStr();
  if (int status = CheckAllowed(text)) return status;
  BmStr path = (*args)[1]->ToStr();
  if (int status = CheckPathAllowed(path)) return status;
  CLSID clsid{};
  if (int status = ResolveOleClassId(text, &clsid)) return status;
  void* module = nullptr;
  if (int status = LoadLibraryByPath(path, &module, false)) return status;
  auto entry = reinterpret_cast<ClassObjectEntry>(dlsym(module, "DllGetClassObject"));
  if (entry == nullptr) {
    dlclose(module);
    return RaiseError("No DllGetClassObject entry found");
  }
  IDispatch* dispatch = nullptr;
  HRESULT hr = entry(clsid, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  // No object came back, so the load is undone. After success it must not be: the object's methods
  // lie in the library, and closing it would leave their addresses dangling.
  if (FAILED(hr)) {
    dlclose(module);
    return StatusFromOleResult(hr);
  }
  // The library stays loaded for the life of the process: objects made
  // from it may outlive any script reference we could track.
  int status = ReturnDispatch(dispatch, result);
  dispatch->Release();
  return status;
}

int GetRunningOleObjectFn(uint64_t, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                          BmVariant* result) {
  if (int status = CheckNativeClassCaller("ActiveXObject", env)) return status;
  if (args->count < 1) return 16;
  BmStr text = (*args)[0]->ToStr();
  if (int status = CheckAllowed(text)) return status;
  CLSID clsid{};
  if (int status = ResolveOleClassId(text, &clsid)) return status;
  IUnknown* unknown = nullptr;
  // Attaches to a server that is already running; nothing is started, so an absent server is a
  // failure and not a new instance. ResolveOleClassId has to come first, as it also sets up COM
  // for the thread.
  HRESULT hr = GetActiveObject(clsid, nullptr, &unknown);
  if (FAILED(hr)) return StatusFromOleResult(hr);
  return DispatchOf(unknown, result);
}

// Binds to the object stored in a file. Neither this function nor GetObjectFn goes through
// ResolveOleClassId, so each initialises OLE for itself.
int ActiveXObjectFromFileFn(uint64_t, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                            BmVariant* result) {
  if (int status = CheckNativeClassCaller("ActiveXObject", env)) return status;
  if (args->count < 1) return 16;
  BmStr path = (*args)[0]->ToStr();
  // One text passes two checks, as an object name and as a path; both must allow it before the
  // file is touched.
  if (int status = CheckAllowed(path)) return status;
  if (int status = CheckPathAllowed(path)) return status;
  (void)OleInitialize(nullptr);  // its result is not checked
  BmWideStr wide(path);
  MULTI_QI query = {&IID_IUnknown, nullptr, S_OK};
  HRESULT hr = CoGetInstanceFromFile(nullptr, nullptr, nullptr, CLSCTX_INPROC_SERVER,
                                     STGM_READWRITE, WideOrEmpty(wide), 1, &query);
  if (FAILED(hr)) return StatusFromOleResult(hr);
  // The outcome comes in two parts: hr for the call as a whole and query.hr for the one interface
  // asked for. pItf is used only when both succeeded, and DispatchOf then takes over its
  // reference.
  if (FAILED(query.hr)) return StatusFromOleResult(query.hr);
  return DispatchOf(query.pItf, result);
}

// The text is a display name that CoGetObject parses and binds. IDispatch is asked for directly,
// so the detour through DispatchOf is not needed.
int GetObjectFn(uint64_t, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                BmVariant* result) {
  if (int status = CheckNativeClassCaller("ActiveXObject", env)) return status;
  if (args->count < 1) return 16;
  BmStr name = (*args)[0]->ToStr();
  if (int status = CheckAllowed(name)) return status;
  (void)OleInitialize(nullptr);  // its result is not checked
  BmWideStr wide(name);
  IDispatch* dispatch = nullptr;
  HRESULT hr =
      CoGetObject(WideOrEmpty(wide), nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (FAILED(hr)) return StatusFromOleResult(hr);
  int status = ReturnDispatch(dispatch, result);
  dispatch->Release();
  return status;
}

int OleDispatchFn(uint64_t, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                  BmVariant* result) {
  if (int status = CheckNativeClassCaller("ActiveXObject", env)) return status;
  if (args->count < 1) return 16;
  BmObject* object = nullptr;
  if (int status = (*args)[0]->ToObject(&object)) return status;
  // There is no ProgID here, so the object's class name is what gets checked. A BmObject is itself
  // an IDispatch, which is why it can be wrapped like a server object.
  if (int status = CheckAllowed(object->GetClassName())) return status;
  return ReturnDispatch(object, result);
}

// Not refused in a restricted context: it only connects objects the
// script already holds.
int OleEventSinkFn(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                   BmVariant* result) {
  if (args->count < 2) return 16;
  BmObject* source = nullptr;
  if (int status = (*args)[0]->ToObject(&source)) return status;
  // Guards the static_cast below: an object of another class is refused with 3 before it is
  // treated as a JsOleObject.
  if (!source->IsClass("JsOleObject")) return 3;
  BmObject* handler = nullptr;
  if (int status = (*args)[1]->ToObject(&handler)) return status;
  BmStr interface_id;
  if (args->count >= 3) interface_id = (*args)[2]->ToStr();
  JsOleEventSink* sink = nullptr;
  // A null id selects the source's default event interface. With a third argument its text is
  // passed on, whatever it holds.
  if (int status = ConnectOleEventSink(static_cast<JsOleObject*>(source), handler,
                                       args->count >= 3 ? &interface_id : nullptr, &sink)) {
    return status;
  }
  result->SetObject(sink);
  return 0;
}

struct OleFunction {
  const char* name;
  JsNativeFn callback;
};
// CreateOleObject and ActiveXObject share one callback, so a change to ActiveXObjectFn shows under
// both names.
constexpr OleFunction kOleFunctions[] = {
    {"ActiveXObject", ActiveXObjectFn},
    {"CreateOleObject", ActiveXObjectFn},
    {"CreateOleObjectFromDll", CreateOleObjectFromDllFn},
    {"GetRunningOleObject", GetRunningOleObjectFn},
    {"ActiveXObjectFromFile", ActiveXObjectFromFileFn},
    {"GetObject", GetObjectFn},
    {"OleDispatch", OleDispatchFn},
    {"OleEventSink", OleEventSinkFn},
};

}  // namespace

int ResolveOleClassId(const BmStr& text, CLSID* out) {
  // com_used limits the initialisation to once per BmThread. A thread without a BmThread gets none
  // here and must have COM set up already.
  if (BmThread* thread = GetCurrentBmThread()) {
    if (!thread->com_used) {
      (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      thread->com_used = true;
    }
  }
  BmWideStr wide(text);
  // Only an opening brace marks a class id; all other text, a class id written without braces
  // included, is looked up as a ProgID.
  HRESULT hr = text.Text()[0] == '{' ? CLSIDFromString(WideOrEmpty(wide), out)
                                     : CLSIDFromProgID(WideOrEmpty(wide), out);
  if (FAILED(hr)) {
    int status = StatusFromOleResult(hr);
    return AddErrorParamText(status, "ClassName", text.Text());
  }
  return 0;
}

int CreateOleObjectByProgId(const BmStr& text, JsOleObject** out) {
  CLSID clsid{};
  if (int status = ResolveOleClassId(text, &clsid)) return status;
  uint32_t context = CLSCTX_ALL;
  // The test is for a substring, so "Excel.Application.16" is also asked for as a local server. A
  // class id in braces contains none of these names and keeps CLSCTX_ALL, even if it denotes the
  // same server.
  for (const char* name : kLocalServerNames) {
    if (strstr(text.Text(), name) != nullptr) context = CLSCTX_LOCAL_SERVER;
  }
  IUnknown* unknown = nullptr;
  HRESULT hr =
      CoCreateInstance(clsid, nullptr, context, IID_IUnknown, reinterpret_cast<void**>(&unknown));
  if (FAILED(hr)) return StatusFromOleResult(hr);
  IDispatch* dispatch = nullptr;
  hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  unknown->Release();
  if (FAILED(hr)) return StatusFromOleResult(hr);
  auto* object = new (std::nothrow) JsOleObject(dispatch);
  // The wrapper has added its own reference, so this one goes in either case; if the allocation
  // failed, nothing obtained here stays held.
  dispatch->Release();
  if (object == nullptr) return 5;
  *out = object;
  return 0;
}

int RegisterOleFunctions() {
  SetOleVariantConverter(ConvertOleVariantToValue);
  // Stops at the first binding that fails; names bound before it stay bound. The binding itself is
  // unrestricted, because the callbacks that need a check make it themselves.
  for (const OleFunction& f : kOleFunctions) {
    if (int status = BindGlobalFunction(f.name, CodeAccessClass::kUnrestricted, f.callback)) {
      return status;
    }
  }
  return 0;
}
