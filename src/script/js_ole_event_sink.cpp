/*
 * Connects a script handler object to the events of an automation server and turns each event into
 * a method call on that handler. ConnectOleEventSink finds the event interface and its connection
 * point, then advises a sink that holds references to the source, the handler and, if found, the
 * type information. When the server fires, Invoke uses that type information to turn the member id
 * into a method name and converts the arguments. Without type information every event goes to the
 * handler's DefaultMethod.
 */
#include "script/js_ole_event_sink.h"

#include <new>

#include "base/bm_wide_str.h"
#include "base/name_atom_table.h"
#include "base/ole_value.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "host/ole_call.h"
#include "script/js_environment.h"
#include "script/js_ole_object.h"

namespace {

// The implemented interface that is the default source and not restricted.
constexpr int32_t kImplFlagsMask =
    IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE | IMPLTYPEFLAG_FRESTRICTED;
// The flags are 1, 2 and 4, so the mask is 7 and the wanted value 3. Flags of 3 match, 2 (source
// but not default) and 7 (restricted) do not, and bits outside the mask are ignored.
constexpr int32_t kDefaultSource = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;

// The type information and id of the interface through which the class
// reaches the dispatch object's events; 3 when there is none or any step
// fails.
int FindDefaultEventInterface(IDispatch* server, ITypeInfo** info, IID* iid) {
  // The class information comes from the server itself, so one without IProvideClassInfo can only
  // be connected by passing an interface id.
  IProvideClassInfo* provider = nullptr;
  if (FAILED(server->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provider)))) {
    return 3;
  }
  ITypeInfo* class_info = nullptr;
  HRESULT hr = provider->GetClassInfo(&class_info);
  provider->Release();
  if (FAILED(hr) || class_info == nullptr) return 3;
  int status = 3;
  TYPEATTR* attr = nullptr;
  if (SUCCEEDED(class_info->GetTypeAttr(&attr)) && attr != nullptr) {
    // Only a coclass lists source interfaces, so for another type kind the loop never starts. The
    // search ends at the first match, even if its details cannot be read.
    for (uint32_t i = 0; attr->typekind == TKIND_COCLASS && i < attr->cImplTypes; ++i) {
      int32_t flags = 0;
      if (FAILED(class_info->GetImplTypeFlags(i, &flags))) break;
      if ((flags & kImplFlagsMask) != kDefaultSource) continue;
      HREFTYPE handle = 0;
      ITypeInfo* events = nullptr;
      if (SUCCEEDED(class_info->GetRefTypeOfImplType(i, &handle)) &&
          SUCCEEDED(class_info->GetRefTypeInfo(handle, &events)) && events != nullptr) {
        TYPEATTR* event_attr = nullptr;
        if (SUCCEEDED(events->GetTypeAttr(&event_attr)) && event_attr != nullptr) {
          *iid = event_attr->guid;
          // The GUID is copied out first because the attributes are gone after this call.
          events->ReleaseTypeAttr(event_attr);
          *info = events;
          // The reference now belongs to the caller; clearing the pointer keeps the Release below
          // from dropping it.
          events = nullptr;
          status = 0;
        }
        if (events != nullptr) events->Release();
      }
      break;
    }
    class_info->ReleaseTypeAttr(attr);
  }
  class_info->Release();
  return status;
}

// The handler's method name and arguments of one event.
HRESULT EventCall(ITypeInfo* info, DISPID member, const DISPPARAMS* params, BmStr* name,
                  VariantArray* args) {
  // Room for one name is enough: GetNames puts the member's own name first and its parameter names
  // after it.
  BSTR names[1] = {nullptr};
  uint32_t count = 0;
  HRESULT hr = info->GetNames(member, names, 1, &count);
  if (FAILED(hr)) return hr;
  if (count > 0) *name = BstrToStr(names[0]);
  SysFreeString(names[0]);
  uint32_t n = params != nullptr ? params->cArgs : 0;
  if (ResizeVariantArray(args, n) != 0) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < n; ++i) {
    // A copy: the conversion may take over arrays, and the server may hand
    // the same arguments to other sinks.
    VARIANT copy;
    // DISPPARAMS holds arguments last first, so the index is mirrored: with n = 3, script argument
    // 0 is read from rgvarg[2]. Initialising first is required, since VariantCopy clears its
    // destination.
    VariantInit(&copy);
    (void)VariantCopy(&copy, &params->rgvarg[n - 1 - i]);
    ConvertOleVariantToValue(&copy, (*args)[i]);
    // Frees what the conversion left in the copy. An array it took over is not destroyed, because
    // the copy was reset to empty.
    VariantClear(&copy);
  }
  return S_OK;
}

}  // namespace

// Takes its own references, so the caller may release type_info once the sink exists. A null
// type_info is allowed and selects the DefaultMethod path.
JsOleEventSink::JsOleEventSink(JsOleObject* source, BmObject* handler, ITypeInfo* type_info,
                               const IID& event_iid)
    : source_(source), handler_(handler), event_type_info_(type_info), event_iid_(event_iid) {
  source_->AddRef();
  handler_->AddRef();
  if (event_type_info_ != nullptr) event_type_info_->AddRef();
}

JsOleEventSink::~JsOleEventSink() {
  if (event_type_info_ != nullptr) event_type_info_->Release();
  source_->Release();
  handler_->Release();
  // The values are released before the array that holds them is freed.
  for (BmVariant* arg : stored_args_) ReleaseValueObject(*arg);
  FreeVariantArray(&stored_args_);
}

BmStr JsOleEventSink::GetClassName() const { return BmStr::FromText("JsOleEventSink"); }

// Advise asks the sink for the event interface, so that id must be accepted as well. It gets the
// same IDispatch pointer, since events arrive through Invoke.
HRESULT JsOleEventSink::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == event_iid_) {
    AddRef();
    *out = static_cast<IDispatch*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT JsOleEventSink::GetTypeInfoCount(uint32_t*) { return E_NOTIMPL; }

HRESULT JsOleEventSink::GetTypeInfo(uint32_t, uint32_t, void**) { return E_NOTIMPL; }

// Each id is set to DISPID_UNKNOWN, as callers expect together with DISP_E_UNKNOWNNAME.
HRESULT JsOleEventSink::GetIDsOfNames(const IID&, char16_t**, uint32_t count, uint32_t,
                                      DISPID* ids) {
  for (uint32_t i = 0; ids != nullptr && i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

// Once the call is set up, the server gets S_OK even if the script fails; the failure is written
// as a host message instead. Only an event whose name or arguments cannot be obtained returns an
// error.
HRESULT JsOleEventSink::Invoke(DISPID member, const IID&, uint32_t, uint16_t, DISPPARAMS* params,
                               VARIANT*, EXCEPINFO*, uint32_t*) {
  BmStr name;
  VariantArray args;
  if (event_type_info_ != nullptr) {
    HRESULT hr = EventCall(event_type_info_, member, params, &name, &args);
    if (FAILED(hr)) {
      // EventCall may fail with some arguments already in place, so they are released here too.
      for (BmVariant* arg : args) ReleaseValueObject(*arg);
      FreeVariantArray(&args);
      return hr;
    }
  } else {
    name = BmStr::FromText("DefaultMethod");
    (void)CopyVariantArray(&args, stored_args_);  // never filled: no arguments
  }

  // Each event runs in a fresh environment with the handler as a scope object. Each step runs only
  // if status is still 0, and the cleanup below is reached either way.
  JsEnvironment env;
  int status = env.Init(nullptr);
  if (status == 0) status = env.scopeObjects.Append(handler_);
  BmVariant result;
  if (status == 0) {
    status = handler_->CallMethod(MemberNameTable().InternText(name.Text()), &args, &env,
                                  JsSourcePos{}, &result);
  }
  if (status == 0) {
    ReleaseValueObject(result);  // the server hears nothing of it
  } else if (status != 15) {     // a handler without the method ignores the event
    BmStr text = GetFailureText(status);
    WriteHostMessage(text.Text());
  }
  env.Free();
  for (BmVariant* arg : args) ReleaseValueObject(*arg);
  FreeVariantArray(&args);
  return S_OK;
}

// On success *out receives the creation reference of the sink, besides any the server takes in
// Advise. On failure *out is not written.
int ConnectOleEventSink(JsOleObject* source, BmObject* handler, const BmStr* interface_id,
                        JsOleEventSink** out) {
  IDispatch* server = source->dispatch();
  ITypeInfo* info = nullptr;
  IID iid = IID_NULL;
  if (interface_id == nullptr) {
    if (int status = FindDefaultEventInterface(server, &info, &iid)) return status;
  } else {
    // With an explicit id, info stays null, so the sink cannot look up event names and sends every
    // event to DefaultMethod.
    BmWideStr text(*interface_id);
    HRESULT hr = CLSIDFromString(text.text != nullptr ? text.text : u"", &iid);
    if (FAILED(hr)) return StatusFromOleResult(hr);
  }

  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  int status = 0;
  if (FAILED(server->QueryInterface(IID_IConnectionPointContainer,
                                    reinterpret_cast<void**>(&container)))) {
    status = 3;
  } else {
    if (FAILED(container->FindConnectionPoint(iid, &point)) || point == nullptr) status = 3;
    // The connection point has its own reference, so the container is not needed past this point.
    container->Release();
  }
  JsOleEventSink* sink = nullptr;
  if (status == 0) {
    sink = new (std::nothrow) JsOleEventSink(source, handler, info, iid);
    if (sink == nullptr) status = 5;
  }
  if (info != nullptr) info->Release();  // the sink holds its own
  if (status == 0) {
    uint32_t cookie = 0;  // the connection is never ended by the program
    if (FAILED(point->Advise(sink, &cookie))) {
      // Drops the creation reference, which destroys the sink and with it the references to source
      // and handler.
      sink->Release();
      status = 3;
    }
  }
  if (point != nullptr) point->Release();
  if (status == 0) *out = sink;
  return status;
}
