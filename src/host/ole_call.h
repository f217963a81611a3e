// Late-bound automation calls by member name, Excel start-up, and the
// status of a failed call.
//
// Shared by the automation bridge of scripts, Excel code pages and Word
// automation. Every failure is a status with the error raised; nothing is
// retried.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/ole_interfaces.h"

// Starts a new Excel instance ("Excel.Application" as a local server) and
// gives its Application object with one reference. Failure raises the user
// error of the UI text "errors.unable_to_start_excel" with the system's
// error inside and answers 8. Unless keep_alerts is set, DisplayAlerts is
// turned off (its status ignored).
[[nodiscard]] int StartExcelApplication(bool keep_alerts, IDispatch** out);

// One call of the member name: at most 8 arguments, in the caller's order
// (the call reverses them); a property put sends the last one as the named
// DISPID_PROPERTYPUT argument. result, when given, is initialised first
// (so it may be cleared whatever the outcome) and owned by the caller; the caller clears its own arguments. An
// unknown name gives the status of its lookup failure.
[[nodiscard]] int InvokeOleMember(IDispatch* object, const char16_t* name, uint16_t flags,
                                  VARIANT* result, const VARIANT* args, uint32_t count);
[[nodiscard]] inline int InvokeOleMember(IDispatch* object, const char16_t* name, uint16_t flags,
                                         VARIANT* result,
                                         std::initializer_list<VARIANT> args = {}) {
  return InvokeOleMember(object, name, flags, result, args.begin(),
                         static_cast<uint32_t>(args.size()));
}

// A failed call: the server's description raised as the message (8);
// DISP_E_BADPARAMCOUNT 16; anything else the status of the system's error.
[[nodiscard]] int RaiseOleDispatchError(HRESULT hr, const EXCEPINFO& info);

// Status of a failing result code (StatusFromWin32Error of its 32 bits).
[[nodiscard]] int StatusFromOleResult(HRESULT hr);

// VARIANT makers for calls: VT_I4, VT_BOOL, VT_BSTR (from text in the
// process code page; the caller clears it) and VT_DISPATCH (borrowed: no
// reference added, so the caller must not clear it).
VARIANT OleInt(int32_t value);
VARIANT OleBool(bool value);
VARIANT OleText(const char* text);
VARIANT OleObject(IDispatch* object);
