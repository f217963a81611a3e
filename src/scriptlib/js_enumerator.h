// JsEnumerator: walks any enumerable object step by step under script
// control (CurrentElement, GetNext).
//
// It holds a reference to the object walked, to the enumerator that object
// gave (most objects give themselves) and to the object in the current
// element. Only status 3 of a step (an error of the walked object) reaches
// the script; every other failure reads as the end. No lock: an enumerator
// belongs to the script that made it. Its class name is BmObject's.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "script/js_member_tables.h"

class JsEnumerator : public BmObject {
 public:
  BmObject* source = nullptr;    // one reference
  BmObject* iterator = nullptr;  // one reference; none before the first Reset
  uint64_t position = 0;         // passed to the next GetNext
  BmVariant current;             // an object here holds one reference

  static JsGetterTable getters;
  static JsMethodTable methods;

  // A new enumerator over source (one reference added to it), not yet
  // reset; null when memory runs out.
  static JsEnumerator* New(BmObject* source);

  // Drops the current element and the old iterator, asks the source for a
  // new one and starts at position 0. The status of GetEnumerator.
  [[nodiscard]] int Reset();
  // Moves on: *has_element true with the new current element, false at the
  // end (current undefined). 0, 3 from the walked object, or the failure
  // that stopped it (EnumerationFailure).
  [[nodiscard]] int Step(bool* has_element);

  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~JsEnumerator() override;
};

// Fills the member tables (CurrentElement, GetNext). Start-up, once.
void RegisterEnumeratorMembers();
