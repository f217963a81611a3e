// JsCriticalSection: the script class CriticalSection. Eval runs script
// text in the caller's environment while holding the object's re-entrant
// lock: the same thread may enter again, other threads wait.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/bm_object.h"
#include "script/js_member_tables.h"

class JsCriticalSection : public BmObject {
 public:
  std::recursive_mutex lock;

  static JsMethodTable methods;

  // A new object with one reference; null when memory runs out.
  static JsCriticalSection* New();

  BmStr GetClassName() const override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~JsCriticalSection() override = default;
};

// Fills the method table once and binds the function CriticalSection in
// the Global environment (not in the Safe one). 0 or 5.
[[nodiscard]] int RegisterCriticalSectionClass();
