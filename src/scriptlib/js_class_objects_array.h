// JsClassObjectsArray: the typed array of class objects that all belong to
// one declared class (compared by declaration identity, not by name).
//
// It is read and assigned by index like any array and enumerated with
// for-in; its script methods add, insert, find, replace and remove
// elements. It has no lock: the script that made it owns it.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/t_array.h"
#include "script/js_class_declaration.h"
#include "script/js_member_tables.h"

class JsClassObject;

class JsClassObjectsArray : public BmObject {
 public:
  JsClassDeclaration* elemClass = nullptr;  // one reference
  // One reference each. A slot is empty only while a typed conversion
  // fills a new array; readers answer null for it.
  TArray<JsClassObject*> elements;

  static JsGetterTable getters;
  static JsMethodTable methods;

  // A new empty array of the class; null when memory runs out.
  static JsClassObjectsArray* New(JsClassDeclaration* element_class);

  BmStr GetClassName() const override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool IsArray() override;
  int GetSize(uint64_t* count) override;
  int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  bool HasDirectAccess() override;
  int GetElemByIndex(uint64_t index, BmVariant* out) override;
  // Index == length appends; beyond it "Array index is out of range". The
  // value must be a class object of elemClass itself ("Class object does
  // not match array declaration").
  int SetElemByIndex(uint64_t index, const BmVariant& value) override;

 protected:
  ~JsClassObjectsArray() override;
};

// Fills the member tables: length and the thirteen methods. Start-up.
void RegisterClassObjectsArrayMembers();
