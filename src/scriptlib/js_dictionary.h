// JsDictionary: the script language's keyed cache, shared between threads.
//
// Entries are kept sorted by key (BmVariant::Compare, case significant;
// integers and reals compare by value, so 1 and 1.0 are one key) and found
// by halving. Keys are primitive values: an object key stands for its own
// value, an object without one for undefined. A value that is an object
// holds one reference.
//
// Every operation takes the dictionary's re-entrant lock for its whole
// work, including the creation of a missing value and the test of each
// entry by Delete; so concurrent callers build a value only once, and a
// creator may use the same dictionary on its own thread. Enumeration
// (GetNext) takes the lock per step: entries added or removed between two
// steps may make it skip or repeat values. Values come out in key order;
// keys are not enumerable.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/bm_object.h"
#include "base/t_sorted_key_array.h"
#include "script/js_member_tables.h"

struct JsDictionaryEntry {
  BmVariant key;    // primitive
  BmVariant value;  // an object here holds one reference
};

// The entries by key. The key handed to the search is borrowed from the
// entry (no copy per comparison).
class JsDictionaryEntriesArray : public TSortedKeyArray<JsDictionaryEntry*, const BmVariant*> {
 public:
  void GetKey(const BmVariant** key, JsDictionaryEntry* entry) const override;
  int CompareKeys(const BmVariant* const& a, const BmVariant* const& b) const override;
};

class JsDictionary : public BmObject {
 public:
  JsDictionaryEntriesArray entries;
  std::recursive_mutex lock;

  static JsGetterTable getters;
  static JsMethodTable methods;

  // Builds the value of a missing key into *value (an object with one
  // reference that passes to the dictionary). Runs under the lock.
  using CreateFn = int (*)(void* context, BmVariant* value);
  // Decides whether an entry goes; runs under the lock.
  using ConditionFn = int (*)(void* context, const BmVariant& value, bool* remove);

  // A new empty dictionary with one reference; null when memory runs out.
  static JsDictionary* New();

  // The key's value into *out, a copy (an object gains a reference for the
  // receiver). A missing key is created with create first; its failure
  // (or 5 when the entry cannot be stored) is returned and nothing stored.
  [[nodiscard]] int Obtain(const BmVariant& key, CreateFn create, void* context, BmVariant* out);
  // A copy of the key's value; undefined when there is none.
  void Find(const BmVariant& key, BmVariant* out);
  // Removes the key's entry, releasing its value; false when there is none.
  bool Remove(const BmVariant& key);
  // Tests every entry in key order and removes those the condition picks.
  // A failing condition ends the walk with its status; entries removed
  // before it stay removed.
  [[nodiscard]] int RemoveWhere(ConditionFn condition, void* context);
  // Appends a copy of every value in key order to the array object
  // (objects gain a reference). 0 or 5.
  [[nodiscard]] int AppendValuesTo(VariantArray* values);

  BmStr GetClassName() const override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  // 21 for a restricted caller before the name is looked at.
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;
  bool IsArray() override;
  int GetSize(uint64_t* count) override;
  int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;

 protected:
  ~JsDictionary() override;

 private:
  void RemoveAtPosition(uint64_t position);
};

// Fills the member tables and binds the function Dictionary in the Global
// environment (not in the Safe one). Start-up; calling it again
// changes nothing. 0 or 5.
[[nodiscard]] int RegisterDictionaryClass();
