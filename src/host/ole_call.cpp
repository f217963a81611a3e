/*
 * Makes late-bound IDispatch calls from a member name and a list of VARIANTs, and turns the
 * resulting HRESULT into the program's status. InvokeOleMember looks up the name's DISPID, invokes
 * it and passes a failure to RaiseOleDispatchError. StartExcelApplication creates the server
 * object and then uses the same call for its first property put.
 */
#include "host/ole_call.h"

#include <cstring>

#include "base/bm_str.h"
#include "base/ole_value.h"
#include "base/thread_error.h"
#include "base/ui_text.h"
#include "platform/ole_class_registry.h"

int StatusFromOleResult(HRESULT hr) { return StatusFromWin32Error(static_cast<uint32_t>(hr)); }

int RaiseOleDispatchError(HRESULT hr, const EXCEPINFO& info) {
  // An exception without a description goes on to the status of DISP_E_EXCEPTION itself.
  if (hr == DISP_E_EXCEPTION && info.bstrDescription != nullptr && info.bstrDescription[0] != 0) {
    return RaiseError(BstrToStr(info.bstrDescription));
  }
  if (hr == DISP_E_BADPARAMCOUNT) return 16;
  return StatusFromOleResult(hr);
}

int InvokeOleMember(IDispatch* object, const char16_t* name, uint16_t flags, VARIANT* result,
                    const VARIANT* args, uint32_t count) {
  if (result != nullptr) VariantInit(result);  // clearable on every path
  DISPID id = DISPID_UNKNOWN;
  auto* names = const_cast<char16_t*>(name);
  HRESULT hr = object->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_SYSTEM_DEFAULT, &id);
  if (hr != S_OK) return StatusFromOleResult(hr);
  if (count > 8) count = 8;
  VARIANT reversed[8];
  // IDispatch takes arguments last first: (a, b, c) is sent as c, b, a. The VARIANTs are copied
  // bit by bit, so their strings and objects stay the caller's.
  for (uint32_t i = 0; i < count; ++i) reversed[count - 1 - i] = args[i];
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params = {reversed, nullptr, count, 0};
  if ((flags & DISPATCH_PROPERTYPUT) != 0) {
    // Named arguments come first in the array, and reversed[0] holds the caller's last argument,
    // which is the new value.
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  EXCEPINFO info;
  // Zeroed so that the description test and ClearExcepInfo meet null pointers when the server
  // fills nothing in.
  memset(&info, 0, sizeof info);
  hr = object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &params, result, &info, nullptr);
  int status = FAILED(hr) ? RaiseOleDispatchError(hr, info) : 0;
  ClearExcepInfo(&info);
  return status;
}

int StartExcelApplication(bool keep_alerts, IDispatch** out) {
  *out = nullptr;
  (void)OleInitialize(nullptr);  // its result is not checked
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(u"Excel.Application", &clsid);
  if (hr == S_OK) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(out));
  }
  // Success codes other than S_OK count as failures too, so an object may already be there and is
  // released.
  if (hr != S_OK) {
    if (*out != nullptr) (*out)->Release();
    *out = nullptr;
    int inner = StatusFromOleResult(hr);
    BmStr message = GetUiText("errors.unable_to_start_excel", "");
    return RaiseUserErrorWithInner(message.Text(), inner);
  }
  if (!keep_alerts) {
    (void)InvokeOleMember(*out, u"DisplayAlerts", DISPATCH_PROPERTYPUT, nullptr,
                          {OleBool(false)});  // a refusal is harmless
  }
  return 0;
}

VARIANT OleInt(int32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT OleBool(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1, so the bool cannot simply be stored as 1.
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT OleText(const char* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = AllocBstrFromStr(BmStr::FromText(text));
  return v;
}

VARIANT OleObject(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}
