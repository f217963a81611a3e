#include "script/js_array.h"

#include <new>
#include <utility>

#include "base/name_atom_table.h"
#include "base/thread_error.h"

namespace {

// A heap copy of value (strings duplicated, objects with a reference); null
// when memory runs out.
BmVariant* NewHeldCopy(const BmVariant& value) {
  auto* copy = new (std::nothrow) BmVariant(value);
  if (copy == nullptr) return nullptr;
  if (copy->kind == kKindObject && copy->object != nullptr) copy->object->AddRef();
  return copy;
}

void DeleteHeld(BmVariant* value) {
  ReleaseValueObject(*value);
  delete value;
}

}  // namespace

JsGetterTable JsArray::getters;
JsMethodTable JsArray::methods;

JsArray* JsArray::New() {
  auto* array = new (std::nothrow) JsArray();
  if (array != nullptr) TrackCycles(&array->cycleNode, array, true);
  return array;
}

JsArray* JsArray::CreateWithElement(const BmVariant& value) {
  JsArray* array = New();
  if (array == nullptr) return nullptr;
  if (array->AppendCopy(value) != 0) {
    array->Release();
    return nullptr;
  }
  return array;
}

JsArray::~JsArray() {
  UntrackCycles(&cycleNode);
  for (BmVariant* element : elements) DeleteHeld(element);
}

void JsArray::RemoveAll() {
  // The list is emptied first: a released object may lead back here.
  TArray<BmVariant*> taken(std::move(elements));
  for (BmVariant* element : taken) DeleteHeld(element);
}

BmStr JsArray::GetClassName() const { return BmStr::FromText("JsArray"); }

int JsArray::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int JsArray::SetProperty(uint64_t, const BmVariant&) { return 15; }

int JsArray::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                        const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool JsArray::IsArray() { return true; }

bool JsArray::IsHierarchical() { return hierarchical; }

int JsArray::GetSize(uint64_t* count) {
  *count = elements.count;
  return 0;
}

int JsArray::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  if (position >= elements.count) return 4;
  out->Assign(*elements[position]);
  if (out->kind == kKindObject && out->object != nullptr) out->object->AddRef();
  *next = position + 1;
  return 0;
}

bool JsArray::HasDirectAccess() { return true; }

int JsArray::GetElemByIndex(uint64_t index, BmVariant* out) {
  if (index >= elements.count) return 4;
  out->Assign(*elements[index]);
  return 0;
}

int JsArray::SetElemByIndex(uint64_t index, const BmVariant& value) {
  uint64_t old = elements.count;
  if (index >= old) {
    // Each new element is a heap value besides its pointer; an index past
    // what the largest buffer could hold (a negative one included) is a
    // script fault, not a request to fill gigabytes with undefined.
    if (index >= kMaxBufferBytes / (sizeof(BmVariant*) + sizeof(BmVariant))) {
      return RaiseError("Index is out of range");
    }
    if (int status = elements.SetCount(index + 1)) return status;
    for (uint64_t i = old; i <= index; ++i) {
      elements[i] = new (std::nothrow) BmVariant();
      if (elements[i] == nullptr) {
        for (uint64_t j = old; j < i; ++j) delete elements[j];
        (void)elements.SetCount(old);  // shrinking within the block cannot fail
        return 5;
      }
    }
  }
  BmVariant* element = elements[index];
  BmVariant former = *element;
  element->Assign(value);
  if (element->kind == kKindObject && element->object != nullptr) element->object->AddRef();
  ReleaseValueObject(former);  // after the AddRef: value may live only in former
  return 0;
}

int JsArray::AppendCopy(const BmVariant& value) { return InsertCopy(elements.count, value); }

int JsArray::InsertCopy(uint64_t position, const BmVariant& value) {
  BmVariant* copy = NewHeldCopy(value);
  if (copy == nullptr) return 5;
  if (int status = elements.InsertAt(position, copy)) {
    DeleteHeld(copy);
    return status;
  }
  return 0;
}

void JsArray::RemoveElem(uint64_t position) {
  BmVariant* element = elements[position];
  elements.Erase(position);
  DeleteHeld(element);
}

int JsArray::AppendFromEnumerable(BmObject* object) {
  BmObject* enumerator = nullptr;
  if (int status = object->GetEnumerator(&enumerator)) return status;
  // An array that reads itself stops at the elements it had at the start.
  uint64_t limit = enumerator == this ? elements.count : UINT64_MAX;
  uint64_t position = 0;
  for (uint64_t taken = 0; taken < limit; ++taken) {
    BmVariant value;
    uint64_t next = 0;
    if (enumerator->GetNext(position, &value, &next) != 0) break;
    position = next;
    BmVariant* element = new (std::nothrow) BmVariant(value);  // takes GetNext's reference
    if (element == nullptr || elements.Append(element) != 0) {
      delete element;
      ReleaseValueObject(value);  // dropped when memory runs out
    }
  }
  enumerator->Release();
  return 0;
}

int JsArray::FindByMemberValue(const BmVariant& key, uint64_t member_atom, uint64_t* index) {
  for (uint64_t i = 0; i < elements.count; ++i) {
    const BmVariant& element = *elements[i];
    if (element.kind != kKindObject || element.object == nullptr) {
      return RaiseError("Array element is not an object");
    }
    BmVariant member;
    int status = element.object->GetProperty(member_atom, &member);
    if (status == 15) {
      BmStr name = MemberNameTable().GetName(member_atom);
      return RaiseUnknownProperty(name.Text());
    }
    if (status != 0) return status;
    bool equal = member.Equals(key);
    ReleaseValueObject(member);
    if (equal) {
      *index = i;
      return 0;
    }
  }
  return 4;
}
