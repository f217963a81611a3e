// JsReference: where a reference path such as a.b(x)[i].c leads, kept only
// while one expression is evaluated.
//
// A property or element reference holds one reference to its object, and a
// value reference holds one to an object value; Clear (or the destructor)
// releases it. A variable reference borrows the record of an environment
// that outlives the expression.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "script/js_environment.h"

struct JsReference {
  enum Kind : int32_t { kNone = 0, kVariable, kProperty, kElement, kValue };

  int32_t kind = kNone;
  JsVariable* variable = nullptr;
  BmObject* object = nullptr;
  uint64_t name = 0;
  uint64_t index = 0;
  BmVariant value;
  // The path was resolved in a restricted environment: its property reads
  // are marked so (RestrictedPropertyRead). Kept by Clear.
  bool restricted = false;
  // The object of a property reference is borrowed from a holder that
  // outlives the expression (a frame's `this`): Clear does not release it.
  bool borrowed = false;

  JsReference() = default;
  JsReference(const JsReference&) = delete;
  JsReference& operator=(const JsReference&) = delete;
  ~JsReference() { Clear(); }

  void Clear() {
    if (object != nullptr && !borrowed) object->Release();
    borrowed = false;
    ReleaseValueObject(value);
    value.SetUndefined();
    object = nullptr;
    variable = nullptr;
    kind = kNone;
  }
  // Takes over the caller's reference of an object value.
  void SetValue(BmVariant&& taken) {
    Clear();
    value = std::move(taken);
    taken.SetUndefined();
    kind = kValue;
  }
  // Takes over the caller's reference of target.
  void SetProperty(BmObject* target, uint64_t atom) {
    Clear();
    object = target;
    name = atom;
    kind = kProperty;
  }
  // A property of an object that stays alive without a reference of ours.
  void SetBorrowedProperty(BmObject* target, uint64_t atom) {
    SetProperty(target, atom);
    borrowed = true;
  }
  void SetElement(BmObject* target, uint64_t position) {
    Clear();
    object = target;
    index = position;
    kind = kElement;
  }
  void SetVariable(JsVariable* record) {
    Clear();
    variable = record;
    kind = kVariable;
  }
};
