// The parts of a declared method's call that library functions and class
// methods share (js_declared_call.cpp), and a class method's call itself,
// forced inline in the class object's calls (js_class_object.cpp, its only
// user), so that a method call from script crosses one function less.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "script/js_class_declaration.h"
#include "script/js_environment.h"
#include "script/js_recursion_guard.h"
#include "script/js_standard_environments.h"
#include "script/js_type_decl.h"
#include "scriptlib/js_declared_call.h"

// Request's record carries the flags it has always had in a method's frame.
inline constexpr uint8_t kRequestFlags = JsVariable::kDeclaredFunction;

// The application-level object as scope object and `this`.
inline int StartMethodScope(JsEnvironment* env, BmObject* self) {
  if (BmObject* doc_def = DocDefObject()) {
    if (int status = env->scopeObjects.Append(doc_def)) return status;
  }
  env->thisObject = self;
  return 0;
}

// 0 when given arguments suit the method's parameters (the optional ones
// may be left out); else the error raised.
[[nodiscard]] int CheckArgumentCount(const JsMethodDeclaration& method, uint64_t given);

// Argument i converted into its parameter's undefined record.
[[nodiscard]] int ConvertArgument(JsVariable* variable, const JsParamDecl& param,
                                  const BmVariant& argument, uint64_t i);

// An argument that already has its type is bound as it is (the record
// takes its own reference of an object); any other is converted.
inline int BindArgument(JsVariable* variable, const JsParamDecl& param, const BmVariant& argument,
                        uint64_t i) {
  if (BindAsIs(&variable->value, argument, param.type)) return 0;
  return ConvertArgument(variable, param, argument, i);
}

// DeliverResult of a value that TakesValueAsIs refuses.
[[nodiscard]] int DeliverConverted(const JsTypeDecl& type, BmVariant* value, BmVariant* result);

// Converts a typed result into *result; an untyped one moves as it is.
inline int DeliverResult(const JsTypeDecl& type, BmVariant* value, BmVariant* result) {
  if (DeliverAsIs(type, value, result)) return 0;
  return DeliverConverted(type, value, result);
}

// A method (or the constructor) of a class object, `this` the object: the
// frame declares Request and every parameter at once, as
// InitMethodEnvironment and BindParameters would, and takes the arguments,
// the body's run and the result on script's one road; only conversions and
// a count that differs come back here.
[[nodiscard, gnu::always_inline]] inline int CallClassMethod(BmObject* object,
                                                            JsMethodDeclaration* method,
                                                            JsArgList* args, BmVariant* result) {
  // The Global environment and Request's name, asked once (both live for
  // the process).
  struct FrameStart {
    JsEnvironment* global;
    uint64_t request;
  };
  static const FrameStart start{&GlobalEnvironment(), RequestAtom()};
  static constexpr JsMethodFrameRoads kRoads{CheckArgumentCount, ConvertArgument,
                                             DeliverConverted};
  return CallInMethodFrame(start.global, start.request, kRequestFlags, object, method, args,
                           kRoads, result);
}
