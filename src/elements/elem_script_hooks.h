// What element scripting asks of the layers above it: running a form
// METHOD on an element (the method runner of the client protocols), the
// XQuery literal of a value (the XQuery engine) and the current user (the
// documents layer).
//
// The client-protocol layer sets the three runners at start-up, the XQuery
// engine the literal writer, the server's start-up the current user; they
// are read without a lock afterwards. An
// unset runner runs the METHOD's code synchronously in the element's
// document scope chain with the arguments bound to the PARAM names (missing
// ones undefined); an unset literal writer writes the forms listed below.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"

class BmObject;
class JsEnvironment;
class XmElem;
class XmFormElem;

using ElemMethodRunner = int (*)(XmElem* element, XmFormElem* method, VariantArray* args,
                                 JsEnvironment* env, BmVariant* result);

struct ElemScriptHooks {
  // RunFormMethod: through a method runner, synchronously or on its own
  // thread as the METHOD's RUN attributes say.
  ElemMethodRunner run_form_method = nullptr;
  // CallElemMethodCode: the code-library function with the element in
  // the scope chain.
  ElemMethodRunner call_elem_method_code = nullptr;
  // CallElemMethodCodeInClassScope: with the caller's class-object chain
  // (CALLER-ENV).
  ElemMethodRunner call_elem_method_code_in_class_scope = nullptr;
  // ValueToXQueryLiteral; target_type outside 0 to 6 lets the value's kind
  // decide.
  BmStr (*value_to_xquery_literal)(const BmVariant& value, int32_t target_type) = nullptr;
  // GetCurrentAuthObject: the authenticated object of the calling thread's
  // web transaction or method-runner task (borrowed), or null. Unset: no
  // user.
  BmObject* (*current_auth_object)() = nullptr;
};

ElemScriptHooks& GetElemScriptHooks();

// The default runner: the METHOD's code in element's document scope chain.
[[nodiscard]] int RunMethodCodeInDocScope(XmElem* element, XmFormElem* method, VariantArray* args,
                                          JsEnvironment* env, BmVariant* result);

// The hook's literal, else "null()" for null and undefined, strings in
// apostrophes (an apostrophe doubled), "true()" / "false()", numbers as
// their text, dates as xs:dateTime("...").
BmStr ValueToXQueryLiteral(const BmVariant& value, int32_t target_type);
