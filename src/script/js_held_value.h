// Copies of values that hold their own reference.
#pragma once

#include "base/bm_object.h"
#include "base/bm_variant.h"

// A copy of value for a member, an entry or a receiver: strings duplicated,
// objects with one reference added.
inline void CopyHeld(BmVariant* target, const BmVariant& value) {
  target->Assign(value);
  if (target->kind == kKindObject && target->object != nullptr) target->object->AddRef();
}
