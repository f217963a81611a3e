// JsMath: the one process-wide Math object with abs, round, ceil and sqrt.
//
// Bound as the variable Math of the Global environment only, so restricted
// scripts do not see it. It has no properties: reading or setting one
// answers 15. Stateless, so any thread may call it.
#pragma once

#include "base/bm_object.h"
#include "script/js_member_tables.h"

class JsMath : public BmObject {
 public:
  static JsGetterTable getters;  // stays empty
  static JsMethodTable methods;

  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
};

// Binds the instance as Math (flags 1) in the Global environment and fills
// the method table; once at start-up.
[[nodiscard]] int RegisterMathObject();
