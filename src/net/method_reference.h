// MethodReference: a script object bound to the name of one of its
// methods, so that native code (the WebSocket client) can call back into
// script later, on any thread.
//
// Scripts make one with MethodReference(object, name) (Global environment
// only) and may call it with Call(...). The name is not looked up when the
// reference is made: a missing method shows when it is called (15, or the
// target's own error). A reference holds one reference to its target and
// never changes after creation, so any thread may call it; the target's
// method then runs on that thread.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "script/js_environment.h"
#include "script/js_member_tables.h"

class MethodReference : public BmObject {
 public:
  static JsMethodTable methods;

  // A reference to target's method (count 1); the target gains one
  // reference. Null when memory runs out.
  static MethodReference* New(BmObject* target, uint64_t method_atom);

  BmStr GetClassName() const override { return BmStr::FromText("MethodReference"); }
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  // Calls the target's method with exactly these arguments (null: none);
  // the method's result is dropped. The method's status.
  [[nodiscard]] int Invoke(VariantArray* args);

  BmObject* target() const { return target_; }
  uint64_t method_atom() const { return method_atom_; }

 protected:
  ~MethodReference() override;

 private:
  MethodReference(BmObject* target, uint64_t method_atom);
  BmObject* target_;  // one reference
  uint64_t method_atom_;
};

// The script function MethodReference(object, name): 16 with fewer than two
// arguments, "Value is not an object" (8) when the first is no object.
[[nodiscard]] int MethodReferenceFunction(uint64_t name, JsArgList* args, JsEnvironment* env,
                                          const JsSourcePos& position, BmVariant* result);

// Fills the method table and binds MethodReference in the Global
// environment. Called by the program's start-up wiring (net lies above the
// script library's registrars); again changes nothing. 0, or 5.
[[nodiscard]] int RegisterMethodReferenceClass();
