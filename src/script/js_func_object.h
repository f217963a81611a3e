// JsFuncObject: a function value, built-in or declared in script.
//
// A native function object calls its JsNativeFn; a script function object
// points at its declaration node, which the syntax tree owns (the object
// does not keep the tree alive).
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "script/js_environment.h"

class JsSyntaxNode;

class JsFuncObject : public BmObject {
 public:
  uint64_t name = 0;
  uint8_t isNative = 0;
  // A script function of at most kEmbeddedRecords parameters: their count
  // plus one; 0 for a native or more parameters. A call of n arguments
  // evaluated straight into the callee's frame takes the function when n
  // is below it, read here with one comparison instead of through the
  // declaration on every call.
  uint8_t heldArgsLimit = 0;
  union Target {
    JsNativeFn native;
    const JsSyntaxNode* declaration;  // a function node
  } target{nullptr};

  // A new object with one reference; null when memory runs out.
  static JsFuncObject* NewNative(uint64_t name_atom, JsNativeFn callback);
  static JsFuncObject* NewScript(uint64_t name_atom, const JsSyntaxNode* declaration);

  BmStr GetClassName() const override;
  // The function String forwards method calls (fromCharCode ...) to an empty
  // string object; any other function answers as a plain object.
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                 const JsSourcePos& position, BmVariant* result) override;

 protected:
  ~JsFuncObject() override = default;
};

// Makes the empty string object that the function String forwards its
// method calls to (one reference for the caller, null when memory runs
// out). Set once at start-up by the String class's registrar; while unset,
// String has no methods.
using NewEmptyStringFn = BmObject* (*)();
void SetEmptyStringFactory(NewEmptyStringFn factory);
