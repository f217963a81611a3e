/*
 * Walks another object's elements one at a time for a script. New keeps the source, Reset asks it
 * for an iterator and returns to position 0, and each Step fetches one element into current, which
 * the CurrentElement getter hands out. GetNext is the script's way to Step and answers whether
 * there was an element. A successful Reset has to come first, or the walk ends at once.
 */
#include "scriptlib/js_enumerator.h"

#include <new>

#include "base/status_code.h"

JsGetterTable JsEnumerator::getters;
JsMethodTable JsEnumerator::methods;

JsEnumerator* JsEnumerator::New(BmObject* source) {
  auto* enumerator = new (std::nothrow) JsEnumerator();
  if (enumerator == nullptr) return nullptr;
  // source must not be null. The destructor gives this reference back.
  source->AddRef();
  enumerator->source = source;
  return enumerator;
}

JsEnumerator::~JsEnumerator() {
  ReleaseValueObject(current);
  if (iterator != nullptr) iterator->Release();
  if (source != nullptr) source->Release();
}

int JsEnumerator::Reset() {
  ReleaseValueObject(current);
  current.SetUndefined();
  if (iterator != nullptr) {
    iterator->Release();
    iterator = nullptr;
  }
  if (int status = source->GetEnumerator(&iterator)) {
    // GetEnumerator may have written a pointer before it failed. Clearing it keeps the destructor
    // and the next Reset from releasing that pointer.
    iterator = nullptr;
    return status;
  }
  position = 0;
  return 0;
}

int JsEnumerator::Step(bool* has_element) {
  ReleaseValueObject(current);
  current.SetUndefined();
  *has_element = false;
  if (iterator == nullptr) return 0;  // never reset: nothing to walk
  // The iterator writes the following position here, and it is stored only after success, so a
  // failed step leaves position as it was.
  uint64_t next = position;
  int status = iterator->GetNext(position, &current, &next);
  if (status != 0) {
    // A failed step may have left a value behind that holds no reference.
    current.SetUndefined();
    // The end is not an error; a source that failed to read (a lazy query
    // result and its blocks) is.
    return status == kStatusNotSupported ? status : EnumerationFailure(status);
  }
  position = next;
  *has_element = true;
  return 0;
}

int JsEnumerator::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int JsEnumerator::SetProperty(uint64_t, const BmVariant&) { return kStatusNoMember; }

int JsEnumerator::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                             const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool JsEnumerator::HasMember(uint64_t atom, bool* is_method) {
  return HasMemberInTables(getters, methods, atom, is_method);
}

namespace {

JsEnumerator* EnumeratorOf(BmObject* object) { return static_cast<JsEnumerator*>(object); }

int CurrentElement(BmObject* self, BmVariant* result) {
  const BmVariant& current = EnumeratorOf(self)->current;
  result->Assign(current);
  // The script's value gets a reference of its own, because the next Step or Reset releases the
  // one held by current.
  if (current.kind == kKindObject && current.object != nullptr) current.object->AddRef();
  return 0;
}

int GetNext(BmObject* self, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  bool has_element = false;
  if (int status = EnumeratorOf(self)->Step(&has_element)) return status;
  result->SetBool(has_element);
  return 0;
}

}  // namespace

void RegisterEnumeratorMembers() {
  JsEnumerator::getters.Add("CurrentElement", &CurrentElement);
  JsEnumerator::methods.Add("GetNext", &GetNext);
}
