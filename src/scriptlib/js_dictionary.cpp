#include "scriptlib/js_dictionary.h"

#include <cstring>
#include <new>

#include "base/status_code.h"
#include "script/js_cycle_collector.h"
#include "script/js_held_value.h"

namespace {

// The key a caller's value stands for: its primitive, never an object. A
// value that is not an object is its own key and is not copied.
const BmVariant& KeyOf(const BmVariant& value, BmVariant* scratch) {
  if (value.kind != kKindObject) return value;
  *scratch = value.GetPrimitive();
  if (scratch->kind == kKindObject) scratch->SetUndefined();
  return *scratch;
}

}  // namespace

void JsDictionaryEntriesArray::GetKey(const BmVariant** key, JsDictionaryEntry* entry) const {
  *key = &entry->key;
}

int JsDictionaryEntriesArray::CompareKeys(const BmVariant* const& a,
                                          const BmVariant* const& b) const {
  // The value comparison takes null and the empty string as equal one way
  // round only; as keys they are told apart by kind so that the order stays
  // consistent and every key is found again.
  // The common case first, as BmVariant::Compare orders it (bytes up to
  // the first zero), without its per-call copies.
  if (a->kind == kKindString && b->kind == kKindString) {
    int order = strcmp(a->text.Text(), b->text.Text());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  }
  if ((a->kind == kKindNull) != (b->kind == kKindNull)) {
    if (a->kind == kKindString || b->kind == kKindString) return a->kind - b->kind;
  }
  return BmVariant::Compare(*a, *b, false);
}

JsDictionary* JsDictionary::New() { return new (std::nothrow) JsDictionary(); }

JsDictionary::~JsDictionary() {
  for (JsDictionaryEntry* entry : entries) {
    ReleaseValueObject(entry->value);
    delete entry;
  }
  entries.Free();
}

void JsDictionary::RemoveAtPosition(uint64_t position) {
  JsDictionaryEntry* entry = entries[position];
  entries.Erase(position);
  ReleaseValueObject(entry->value);
  delete entry;
}

int JsDictionary::Obtain(const BmVariant& key, CreateFn create, void* context, BmVariant* out) {
  BmVariant scratch;
  const BmVariant& primitive = KeyOf(key, &scratch);
  std::lock_guard<std::recursive_mutex> guard(lock);
  uint64_t position = 0;
  JsDictionaryEntry* entry = entries.Find(&primitive, &position);
  if (entry == nullptr) {
    BmVariant value;
    if (int status = create(context, &value)) return status;
    // Other threads reach the dictionary's values: the run that made this
    // one must not examine it for cycles.
    if (value.kind == kKindObject && value.object != nullptr) LeaveCycleCollection(value.object);
    // The creator may have used this dictionary: search again for the place.
    if (JsDictionaryEntry* made = entries.Find(&primitive, &position)) {
      ReleaseValueObject(made->value);
      made->value = value;
      entry = made;
    } else {
      entry = new (std::nothrow) JsDictionaryEntry();
      if (entry == nullptr || entries.InsertAt(position, entry) != 0) {
        delete entry;
        ReleaseValueObject(value);
        return kStatusOutOfMemory;
      }
      entry->key = primitive;
      entry->value = value;
    }
  }
  CopyHeld(out, entry->value);
  return 0;
}

void JsDictionary::Find(const BmVariant& key, BmVariant* out) {
  BmVariant scratch;
  const BmVariant& primitive = KeyOf(key, &scratch);
  std::lock_guard<std::recursive_mutex> guard(lock);
  JsDictionaryEntry* entry = entries.Find(&primitive);
  if (entry != nullptr) {
    CopyHeld(out, entry->value);
  } else {
    out->SetUndefined();
  }
}

bool JsDictionary::Remove(const BmVariant& key) {
  BmVariant scratch;
  const BmVariant& primitive = KeyOf(key, &scratch);
  std::lock_guard<std::recursive_mutex> guard(lock);
  uint64_t position = 0;
  if (entries.Find(&primitive, &position) == nullptr) return false;
  RemoveAtPosition(position);
  return true;
}

int JsDictionary::RemoveWhere(ConditionFn condition, void* context) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  uint64_t position = 0;
  while (position < entries.count) {
    JsDictionaryEntry* entry = entries[position];
    // The condition may change the dictionary on this thread: it gets its
    // own reference to the value, and the entry is found again by its key.
    BmVariant key = entry->key;
    BmVariant value;
    CopyHeld(&value, entry->value);
    bool remove = false;
    int status = condition(context, value, &remove);
    ReleaseValueObject(value);
    if (status != 0) return status;
    if (entries.Find(&key, &position) == nullptr) continue;  // gone already
    if (remove) {
      RemoveAtPosition(position);  // the next entry moves into this position
    } else {
      ++position;
    }
  }
  return 0;
}

int JsDictionary::AppendValuesTo(VariantArray* values) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (JsDictionaryEntry* entry : entries) {
    BmVariant* copy = nullptr;
    if (int status = AppendNewVariant(values, &copy)) return status;
    CopyHeld(copy, entry->value);
  }
  return 0;
}

BmStr JsDictionary::GetClassName() const { return BmStr::FromText("JsDictionary"); }

int JsDictionary::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int JsDictionary::SetProperty(uint64_t, const BmVariant&) { return kStatusNoMember; }

int JsDictionary::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                             const JsSourcePos& position, BmVariant* result) {
  if (env != nullptr && env->restricted != 0) return kStatusRestricted;
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool JsDictionary::HasMember(uint64_t atom, bool* is_method) {
  return HasMemberInTables(getters, methods, atom, is_method);
}

bool JsDictionary::IsArray() { return true; }

int JsDictionary::GetSize(uint64_t* count) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  *count = entries.count;
  return 0;
}

int JsDictionary::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (position >= entries.count) return kStatusNotFound;
  CopyHeld(out, entries[position]->value);
  *next = position + 1;
  return 0;
}
