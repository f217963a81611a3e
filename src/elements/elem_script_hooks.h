// What element scripting asks of the layers above it: running a form
// METHOD on an element (the method runner of the client protocols) and the
// current user (the documents layer); and the query-language literal of a
// value, which needs nothing above this folder.
//
// The client-protocol layer sets the three runners at start-up, the
// server's start-up the current user; they are read without a lock
// afterwards. An unset runner runs the METHOD's code synchronously in the
// element's document scope chain with the arguments bound to the PARAM
// names (missing ones undefined).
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
  // GetCurrentAuthObject: the authenticated object of the calling thread's
  // web transaction or method-runner task (borrowed), or null. Unset: no
  // user.
  BmObject* (*current_auth_object)() = nullptr;
};

ElemScriptHooks& GetElemScriptHooks();

// The default runner: the METHOD's code in element's document scope chain.
[[nodiscard]] int RunMethodCodeInDocScope(XmElem* element, XmFormElem* method, VariantArray* args,
                                          JsEnvironment* env, BmVariant* result);

// The query-language literal of value (an object stands for its own
// value) as a value of target_type: 0 undefined, 1 null, 2 string, 3
// integer, 4 real, 5 bool, 6 date; any other code (1000) by the value's own
// kind: 'text' (apostrophes doubled), numbers, true()/false(), null(),
// date( '<XML date>' ), the empty text for undefined. Every number reads
// back as the same value and kind: integers (of types 3, 4 and by kind) are
// written as their unsigned 64-bit pattern, which the query lexer reads
// back to the same value (-5 as 18446744073709551611); reals (of type 4
// and by kind) as plain digits with a dot, a negative one as (0 - <real>),
// since a leading minus reads as a negation.
BmStr ValueToXQueryLiteral(const BmVariant& value, int32_t target_type);

// A query text, or a log line quoting one, made one line: CR, LF and TAB
// become \r, \n and \t, the other control bytes (below 0x20 and 0x7F)
// \xHH in lower-case hex, and the backslash is doubled so that the line
// reads back unambiguously. Every line that quotes a query text goes
// through it, so no text can start a log line of its own. The empty text
// when memory runs out.
BmStr QueryTextAsLogLine(const BmStr& text);
