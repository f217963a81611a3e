// Small objects for the tests of values, objects, errors and keyed lookup.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "base/bm_object.h"
#include "base/bm_plain_object.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/thread_error.h"
#include "support/variant_values.h"

// The status is 8 and the thread's current error carries the message.
inline void ExpectRaised(int status, const char* message) {
  EXPECT_EQ(status, 8);
  BmErrorInfo* error = CurrentErrorFor(8);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(TextOf(error->message), message);
}

// Counts live instances; its own value is an optional held value.
class CountedObject : public BmObject {
 public:
  static inline int live = 0;
  bool has_value = false;
  BmVariant value;
  const char* class_name = "CountedObject";

  CountedObject() { ++live; }
  BmStr GetClassName() const override { return BmStr::FromText(class_name); }
  int GetValue(BmVariant* out) override {
    if (!has_value) return 15;
    *out = value;
    return 0;
  }

 protected:
  ~CountedObject() override { --live; }
};

inline Ref<CountedObject> NewCounted() { return Ref<CountedObject>::Adopt(new CountedObject()); }

inline Ref<CountedObject> NewWithValue(const BmVariant& value) {
  Ref<CountedObject> o = NewCounted();
  o->has_value = true;
  o->value = value;
  return o;
}

// A record of named fields.
inline Ref<BmPlainObject> NewRecord(std::initializer_list<std::pair<const char*, BmVariant>> f) {
  auto r = Ref<BmPlainObject>::Adopt(new BmPlainObject());
  for (const auto& [name, value] : f) EXPECT_EQ(r->SetProperty(AtomOf(name), value), 0);
  return r;
}

// An array of values holding one reference per object element; enumerates
// by index and, when direct, answers by index too.
class TestArray : public BmObject {
 public:
  VariantArray elements;
  bool direct = true;

  void Add(const BmVariant& value) {
    if (value.kind == kKindObject) value.object->AddRef();
    ASSERT_EQ(AppendVariantCopy(&elements, value), 0);
  }
  bool IsArray() override { return true; }
  bool HasDirectAccess() override { return direct; }
  int GetSize(uint64_t* count) override {
    *count = elements.count;
    return 0;
  }
  int GetElemByIndex(uint64_t index, BmVariant* out) override {
    if (index >= elements.count) return 4;
    *out = *elements[index];
    return 0;
  }
  int GetNextEx(uint64_t position, BmVariant* out, uint64_t* next, int32_t*) override {
    if (position >= elements.count) return 4;
    *out = *elements[position];
    if (out->kind == kKindObject) out->object->AddRef();
    *next = position + 1;
    return 0;
  }

 protected:
  ~TestArray() override {
    for (BmVariant* v : elements) ReleaseValueObject(*v);
    FreeVariantArray(&elements);
  }
};

inline Ref<TestArray> NewArray() { return Ref<TestArray>::Adopt(new TestArray()); }

// Releases the references a result list holds, then frees it.
inline void FreeResult(VariantArray* result) {
  for (BmVariant* v : *result) ReleaseValueObject(*v);
  FreeVariantArray(result);
}
