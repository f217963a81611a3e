// JsArray: the script language's array, an ordered growable list of values.
//
// Each element is a heap value behind a pointer, so inserting and removing
// move pointers only; an element holding an object holds one reference.
// GetNext hands elements out with a reference for the receiver;
// GetElemByIndex lends them (the caller adds a reference if it keeps one),
// so sorting and searching code reads elements without touching counts.
// An array has no lock: it must not be changed by two threads at once.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/t_array.h"
#include "script/js_cycle_collector.h"
#include "script/js_member_tables.h"

class JsArray : public BmObject {
 public:
  TArray<BmVariant*> elements;  // index order
  // Set by hierarchical query results; the answer of IsHierarchical.
  bool hierarchical = false;
  // Listed for cycle collection when New made it during a script run.
  JsCycleNode cycleNode;

  static JsGetterTable getters;
  static JsMethodTable methods;

  // A new empty array with one reference; null when memory runs out.
  // Within a script run it is listed for cycle collection.
  static JsArray* New();
  // A new array holding a copy of value; null when memory runs out.
  static JsArray* CreateWithElement(const BmVariant& value);

  BmStr GetClassName() const override;
  // Only "length".
  int GetProperty(uint64_t atom, BmVariant* out) override;
  // No property of an array can be set: always 15.
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool IsArray() override;
  bool IsHierarchical() override;
  int GetSize(uint64_t* count) override;
  int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  bool HasDirectAccess() override;
  int GetElemByIndex(uint64_t index, BmVariant* out) override;
  // Grows the array to index + 1 (new elements undefined) when needed, then
  // stores a copy; the element's former object is released. 5 with the
  // array unchanged when memory runs out; "Index is out of range" for an
  // index whose elements could not fit in the largest buffer.
  int SetElemByIndex(uint64_t index, const BmVariant& value) override;

  // Appends a copy (an object gains a reference). 0 or 5 with the array
  // unchanged.
  [[nodiscard]] int AppendCopy(const BmVariant& value);
  // Inserts a copy before position (position == count appends). 0 or 5.
  [[nodiscard]] int InsertCopy(uint64_t position, const BmVariant& value);
  // Removes the element at position, releasing its object.
  void RemoveElem(uint64_t position);
  // Removes every element, releasing the objects they hold.
  void RemoveAll();
  // Appends every element that object's enumerator yields, in order. The
  // status of GetEnumerator, else 0. Enumerating the array itself takes the
  // elements present when the call starts.
  [[nodiscard]] int AppendFromEnumerable(BmObject* object);
  // The index of the first element (an object) whose member atom equals
  // key: 0, or 4 when none. Raises "Array element is not an object" for an
  // element that is not, and "Unknown object property: <name>" when a
  // member is missing.
  [[nodiscard]] int FindByMemberValue(const BmVariant& key, uint64_t member_atom, uint64_t* index);

 protected:
  ~JsArray() override;
};

// Fills the member tables of JsArray and installs the array service of the
// base runtime. Start-up, before scripts run; calling it again changes
// nothing.
void RegisterJsArrayClass();
