// Values, method calls and registration shared by the tests of the script
// object classes and operators.
#pragma once

#include <initializer_list>
#include <string>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "support/variant_values.h"

inline std::string LastMessage() { return GetLastRaisedMessageForTest(); }

// Registers the core classes once per test process.
inline void RegisterCoreClassesOnce() {
  static const bool done = [] {
    RegisterJsObjectClass();
    RegisterJsArrayClass();
    return true;
  }();
  (void)done;
}

// Calls a script method with copies of args; *result owns what the method
// gave (release an object in it with ReleaseValueObject).
inline int CallMember(BmObject* object, const char* method, std::initializer_list<BmVariant> args,
                      BmVariant* result) {
  VariantArray list;
  for (const BmVariant& arg : args) {
    if (AppendVariantCopy(&list, arg) != 0) return 5;
  }
  int status = object->CallMethod(AtomOf(method), &list, nullptr, JsSourcePos(), result);
  FreeVariantArray(&list);
  return status;
}

// Releases the object of a value on scope exit.
class HeldValue {
 public:
  BmVariant value;
  HeldValue() = default;
  HeldValue(const HeldValue&) = delete;
  HeldValue& operator=(const HeldValue&) = delete;
  ~HeldValue() { ReleaseValueObject(value); }
};

// An object whose own value is a given value (as String or Date objects).
class ValueObject : public BmObject {
 public:
  explicit ValueObject(BmVariant own) : own_(own) {}
  int GetValue(BmVariant* out) override {
    *out = own_;
    return 0;
  }

 private:
  BmVariant own_;
};

// Releases the creator's reference on scope exit.
template <typename T>
class Owned {
 public:
  explicit Owned(T* object) : object_(object) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (object_ != nullptr) object_->Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }

 private:
  T* object_;
};
