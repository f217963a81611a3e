/*
 * Holds class objects of a single declared class in a growable list and offers scripts length,
 * searching, insertion, replacement, removal and copying. Script access arrives by atom at
 * GetProperty or CallMethod, which look in two static tables and reach the functions in the
 * unnamed namespace; RegisterClassObjectsArrayMembers must have filled those tables first. Index
 * access and enumeration bypass the tables through virtual methods. An object from outside has its
 * declaration checked before it is stored, and a stored element carries one reference, which the
 * removing, replacing, clearing and destroying paths drop.
 */
#include "scriptlib/js_class_objects_array.h"

#include <mutex>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "scriptlib/js_class_object.h"

JsGetterTable JsClassObjectsArray::getters;
JsMethodTable JsClassObjectsArray::methods;

namespace {

// The cast is unchecked: it holds because these functions are registered in this class's own
// tables, and GetProperty and CallMethod pass this as the object.
JsClassObjectsArray* ClassObjectsArrayOf(BmObject* object) {
  return static_cast<JsClassObjectsArray*>(object);
}

// Does not check that the argument exists, so callers test args->count first. A failed conversion
// is reported by position counted from 1: index 0 becomes argument 1.
int IntArg(JsArgList* args, uint64_t index, int64_t* out) {
  if ((*args)[index]->ToInt64(out) != 0) return RaiseInvalidArgument(index + 1);
  return 0;
}

// A class object argument of the array's own class.
int ElementArg(JsClassObjectsArray* array, JsArgList* args, uint64_t index, JsClassObject** out) {
  BmObject* object = nullptr;
  if ((*args)[index]->ToObjectOfClass("JsClassObject", &object) != 0) {
    return RaiseInvalidArgument(index + 1);
  }
  auto* element = static_cast<JsClassObject*>(object);
  // *out is set only once both tests pass, and without adding a reference; a caller that stores
  // the element adds its own.
  if (element->declaration != array->elemClass) return RaiseError("Class mismatch");
  *out = element;
  return 0;
}

// Start and end of a range; "Invalid range" past the length or reversed.
int RangeArgs(JsClassObjectsArray* array, JsArgList* args, int64_t* start, int64_t* end) {
  if (args->count != 2) return 16;
  if (int status = IntArg(args, 0, start)) return status;
  if (int status = IntArg(args, 1, end)) return status;
  const auto length = static_cast<int64_t>(array->elements.count);
  // end is exclusive. With 5 elements, (2, 4) covers indexes 2 and 3, (5, 5) is an accepted empty
  // range, and (4, 2) and (0, 6) are refused.
  if (*start < 0 || *end < *start || *start > length || *end > length) {
    return RaiseError("Invalid range");
  }
  return 0;
}

// Takes pointers out in batches of up to 16 and releases a batch only after it has left the list,
// since a last Release runs a destructor and the array must not still point at that object. A
// count of 20 runs as 16 and then 4. The caller has checked that start and count fit the length.
void RemoveElements(JsClassObjectsArray* array, uint64_t start, uint64_t count) {
  TArray<JsClassObject*>& elements = array->elements;
  JsClassObject* removed[16];
  for (uint64_t done = 0; done < count;) {
    const uint64_t step = count - done < 16 ? count - done : 16;
    for (uint64_t i = 0; i < step; ++i) {
      // start stays fixed because Erase closes the gap: from A B C D with start 1 and count 2, the
      // first pass takes B, the second finds C in the same slot, and A D remain.
      removed[i] = elements[start];
      elements.Erase(start);
    }
    for (uint64_t i = 0; i < step; ++i) {
      if (removed[i] != nullptr) removed[i]->Release();
    }
    done += step;
  }
}

// The index of the first element whose member key equals value, or -1.
int FindByKey(JsClassObjectsArray* array, const BmVariant& value, uint64_t key, int64_t* index) {
  *index = -1;
  // A linear search through each element's GetProperty; a failure there ends it with that status
  // instead of moving on. Empty slots are passed over but still count in the index.
  for (uint64_t i = 0; i < array->elements.count; ++i) {
    JsClassObject* element = array->elements[i];
    if (element == nullptr) continue;
    BmVariant member;
    if (int status = element->GetProperty(key, &member)) return status;
    const bool equal = member.Equals(value);
    // Released before the result is tested, so the match and the mismatch path both drop what
    // GetProperty gave.
    ReleaseValueObject(member);
    if (equal) {
      *index = static_cast<int64_t>(i);
      return 0;
    }
  }
  return 0;
}

// The caller owns the reference in *out: Add and Insert hand it to the list, or release it when
// the list cannot take the element.
int NewConstructed(JsClassObjectsArray* array, JsClassObject** out) {
  return JsClassObject::Create(array->elemClass, out);
}

// Inserting before adding the reference means a failed InsertAt needs no undoing.
int InsertShared(JsClassObjectsArray* array, uint64_t position, JsClassObject* element) {
  if (int status = array->elements.InsertAt(position, element)) return status;
  element->AddRef();
  return 0;
}

int GetLength(BmObject* object, BmVariant* result) {
  result->SetInteger(static_cast<int64_t>(ClassObjectsArrayOf(object)->elements.count));
  return 0;
}

// Compares object identity, not member values, so an object equal in content but distinct gives
// -1. A negative start counts as 0 and one past the end finds nothing: in [a, b, a], looking for a
// from 1 gives 2.
int FindIndexByValue(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant* result) {
  if (args->count < 1) return 16;
  BmObject* wanted = nullptr;
  if (int status = (*args)[0]->ToObject(&wanted)) return status;
  int64_t start = 0;
  if (args->count > 1) {
    if (int status = IntArg(args, 1, &start)) return status;
  }
  const TArray<JsClassObject*>& elements = ClassObjectsArrayOf(object)->elements;
  int64_t found = -1;
  for (int64_t i = start < 0 ? 0 : start; i < static_cast<int64_t>(elements.count); ++i) {
    if (elements[i] == wanted) {
      found = i;
      break;
    }
  }
  result->SetInteger(found);
  return 0;
}

// Argument 0 is the value and argument 1 the member name, which is interned because GetProperty
// takes atoms. No match gives -1.
int FindIndexByKeyMethod(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                         BmVariant* result) {
  if (args->count < 2) return 16;
  BmStr key = (*args)[1]->ToStr();
  int64_t index = -1;
  if (int status = FindByKey(ClassObjectsArrayOf(object), *(*args)[0],
                             MemberNameTable().InternText(key.Text()), &index)) {
    return status;
  }
  result->SetInteger(index);
  return 0;
}

int Add(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
        BmVariant* result) {
  if (args->count != 0) return 16;
  JsClassObject* element = nullptr;
  // Construction finishes before the append, so a failed constructor leaves nothing to take out of
  // the list.
  if (int status = NewConstructed(ClassObjectsArrayOf(object), &element)) return status;
  if (int status = ClassObjectsArrayOf(object)->elements.Append(element)) {
    element->Release();
    return status;
  }
  // Create's reference now belongs to the list, so the result needs a second one.
  element->AddRef();
  result->SetObject(element);
  return 0;
}

int Push(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args->count != 1) return 16;
  JsClassObject* element = nullptr;
  if (int status = ElementArg(ClassObjectsArrayOf(object), args, 0, &element)) return status;
  return InsertShared(ClassObjectsArrayOf(object), ClassObjectsArrayOf(object)->elements.count,
                      element);
}

int Insert(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
           BmVariant* result) {
  if (args->count != 1) return 16;
  int64_t position = 0;
  if (int status = IntArg(args, 0, &position)) return status;
  // The index is checked before construction, so a bad one runs no constructor. A position equal
  // to the count is allowed and appends.
  if (position < 0 ||
      position > static_cast<int64_t>(ClassObjectsArrayOf(object)->elements.count)) {
    return RaiseError("Index is out of range");
  }
  JsClassObject* element = nullptr;
  if (int status = NewConstructed(ClassObjectsArrayOf(object), &element)) return status;
  if (int status = ClassObjectsArrayOf(object)->elements.InsertAt(static_cast<uint64_t>(position),
                                                                  element)) {
    element->Release();
    return status;
  }
  element->AddRef();
  result->SetObject(element);
  return 0;
}

int InsertElem(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
               BmVariant*) {
  if (args->count != 2) return 16;
  int64_t position = 0;
  if (int status = IntArg(args, 0, &position)) return status;
  if (position < 0 ||
      position > static_cast<int64_t>(ClassObjectsArrayOf(object)->elements.count)) {
    return RaiseError("Index is out of range");
  }
  JsClassObject* element = nullptr;
  if (int status = ElementArg(ClassObjectsArrayOf(object), args, 1, &element)) return status;
  return InsertShared(ClassObjectsArrayOf(object), static_cast<uint64_t>(position), element);
}

// Replaces the first element whose member equals that of the given object, or appends the object
// when none does. Later matches stay: with keys 1, 2, 2 and a new object of key 2, index 1 is
// replaced and index 2 is kept.
int ReplaceElemByKey(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant*) {
  if (args->count != 2) return 16;
  JsClassObjectsArray* array = ClassObjectsArrayOf(object);
  JsClassObject* element = nullptr;
  if (int status = ElementArg(array, args, 0, &element)) return status;
  BmStr key_text = (*args)[1]->ToStr();
  const uint64_t key = MemberNameTable().InternText(key_text.Text());
  BmVariant value;
  if (int status = element->GetProperty(key, &value)) return status;
  int64_t index = -1;
  int status = FindByKey(array, value, key, &index);
  // FindByKey compares against value at each step, so its object is released only now, and before
  // the status test so that a failure drops it too.
  ReleaseValueObject(value);
  if (status != 0) return status;
  if (index < 0) return InsertShared(array, array->elements.count, element);
  JsClassObject* old = array->elements[static_cast<uint64_t>(index)];
  if (old == element) return 0;
  // The slot gets the new object before the old one is released, so a destructor run by that
  // Release finds no pointer to the old object here.
  element->AddRef();
  array->elements[static_cast<uint64_t>(index)] = element;
  if (old != nullptr) old->Release();
  return 0;
}

int Remove(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args->count != 1) return 16;
  int64_t index = 0;
  if (int status = IntArg(args, 0, &index)) return status;
  // The index must name an existing element, so an empty array refuses every value; RemoveRange,
  // by contrast, accepts start equal to the length when count is 0.
  if (index < 0 || index >= static_cast<int64_t>(ClassObjectsArrayOf(object)->elements.count)) {
    return RaiseError("Invalid range");
  }
  RemoveElements(ClassObjectsArrayOf(object), static_cast<uint64_t>(index), 1);
  return 0;
}

int RemoveRange(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                BmVariant*) {
  if (args->count != 2) return 16;
  int64_t start = 0;
  int64_t count = 0;
  if (int status = IntArg(args, 0, &start)) return status;
  if (int status = IntArg(args, 1, &count)) return status;
  const auto length = static_cast<int64_t>(ClassObjectsArrayOf(object)->elements.count);
  // Subtracting avoids the overflow that start + count could have; start > length is tested first,
  // so the difference is not negative. With 5 elements and start 3, a count of 2 passes and 3 is
  // refused.
  if (start < 0 || count < 0 || start > length || count > length - start) {
    return RaiseError("Invalid range");
  }
  RemoveElements(ClassObjectsArrayOf(object), static_cast<uint64_t>(start),
                 static_cast<uint64_t>(count));
  return 0;
}

// Takes an end position where RemoveRange takes a count: (1, 3) here removes the same two elements
// as (1, 2) there.
int RemoveRangePos(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                   BmVariant*) {
  int64_t start = 0;
  int64_t end = 0;
  if (int status = RangeArgs(ClassObjectsArrayOf(object), args, &start, &end)) return status;
  RemoveElements(ClassObjectsArrayOf(object), static_cast<uint64_t>(start),
                 static_cast<uint64_t>(end - start));
  return 0;
}

int Clear(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  JsClassObjectsArray* array = ClassObjectsArrayOf(object);
  // The list is moved to a local first, so the loop does not walk the array's own list while
  // Release may be running destructors.
  TArray<JsClassObject*> old(std::move(array->elements));
  for (JsClassObject* element : old) {
    if (element != nullptr) element->Release();
  }
  return 0;
}

// A new array of the same class sharing the elements from start to end.
int NewRange(JsClassObjectsArray* array, uint64_t start, uint64_t end, BmVariant* result) {
  JsClassObjectsArray* copy = JsClassObjectsArray::New(array->elemClass);
  if (copy == nullptr) return 5;
  for (uint64_t i = start; i < end; ++i) {
    JsClassObject* element = array->elements[i];
    // Empty slots are left out, so the copy can be shorter than end - start.
    if (element == nullptr) continue;
    if (int status = InsertShared(copy, copy->elements.count, element)) {
      // The destructor of copy drops the references already added.
      copy->Release();
      return status;
    }
  }
  result->SetObject(copy);
  return 0;
}

// A shallow copy: both arrays point at the same objects, so a member changed through one is seen
// through the other, while adding or removing elements affects one list only.
int Clone(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  return NewRange(ClassObjectsArrayOf(object), 0, ClassObjectsArrayOf(object)->elements.count,
                  result);
}

int GetRangePos(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                BmVariant* result) {
  int64_t start = 0;
  int64_t end = 0;
  if (int status = RangeArgs(ClassObjectsArrayOf(object), args, &start, &end)) return status;
  return NewRange(ClassObjectsArrayOf(object), static_cast<uint64_t>(start),
                  static_cast<uint64_t>(end), result);
}

}  // namespace

void RegisterClassObjectsArrayMembers() {
  static std::once_flag once;
  // A second call adds nothing, and a thread arriving during the first waits until the tables are
  // full.
  std::call_once(once, [] {
    JsClassObjectsArray::getters.Add("length", GetLength);
    JsMethodTable& table = JsClassObjectsArray::methods;
    table.Add("FindIndexByValue", FindIndexByValue);
    table.Add("FindIndexByKey", FindIndexByKeyMethod);
    table.Add("Add", Add);
    table.Add("push", Push);
    table.Add("Insert", Insert);
    table.Add("InsertElem", InsertElem);
    table.Add("ReplaceElemByKey", ReplaceElemByKey);
    table.Add("Remove", Remove);
    table.Add("RemoveRange", RemoveRange);
    table.Add("RemoveRangePos", RemoveRangePos);
    table.Add("Clear", Clear);
    table.Add("Clone", Clone);
    table.Add("GetRangePos", GetRangePos);
  });
}

JsClassObjectsArray* JsClassObjectsArray::New(JsClassDeclaration* element_class) {
  auto* array = new (std::nothrow) JsClassObjectsArray();
  if (array == nullptr) return nullptr;
  // The destructor releases elemClass without a null test, so the field is set before the array is
  // handed out, and element_class must not be null.
  array->elemClass = element_class;
  element_class->AddRef();
  return array;
}

JsClassObjectsArray::~JsClassObjectsArray() {
  for (JsClassObject* element : elements) {
    if (element != nullptr) element->Release();
  }
  elements.Free();
  elemClass->Release();
}

BmStr JsClassObjectsArray::GetClassName() const { return BmStr::FromText("JsClassObjectsArray"); }

int JsClassObjectsArray::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

// Every name is refused, length included, so a script changes the array's size through its methods
// or by index assignment instead.
int JsClassObjectsArray::SetProperty(uint64_t, const BmVariant&) { return 15; }

int JsClassObjectsArray::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                    const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool JsClassObjectsArray::IsArray() { return true; }

int JsClassObjectsArray::GetSize(uint64_t* count) {
  *count = elements.count;
  return 0;
}

// position is the index to read and *next the one for the following call; 4 marks the end. The
// list is read afresh each time, so a removal during enumeration shifts what later calls return.
// The object handed out carries its own reference.
int JsClassObjectsArray::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  if (position >= elements.count) return 4;
  JsClassObject* element = elements[position];
  if (element != nullptr) {
    element->AddRef();
    out->SetObject(element);
  } else {
    out->SetNull();
  }
  *next = position + 1;
  return 0;
}

bool JsClassObjectsArray::HasDirectAccess() { return true; }

int JsClassObjectsArray::GetElemByIndex(uint64_t index, BmVariant* out) {
  if (index >= elements.count) return 4;
  if (elements[index] != nullptr) {
    out->SetObject(elements[index]);
  } else {
    out->SetNull();
  }
  return 0;
}

int JsClassObjectsArray::SetElemByIndex(uint64_t index, const BmVariant& value) {
  // One past the last index is allowed and appends: with 3 elements, index 3 grows the array and
  // index 4 is refused.
  if (index > elements.count) return RaiseError("Array index is out of range");
  BmObject* object = nullptr;
  if (int status = value.ToObjectOfClass("JsClassObject", &object)) return status;
  auto* element = static_cast<JsClassObject*>(object);
  if (element->declaration != elemClass) {
    return RaiseError("Class object does not match array declaration");
  }
  if (index == elements.count) {
    if (int status = elements.Append(element)) return status;
    element->AddRef();
    return 0;
  }
  // Adding the reference before releasing the old one matters when a slot is assigned the object
  // it already holds: the count goes up and back down and never reaches zero on the way.
  element->AddRef();
  JsClassObject* old = elements[index];
  elements[index] = element;
  if (old != nullptr) old->Release();
  return 0;
}
