#include "script/js_array.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/name_atom_table.h"
#include "base/thread_error.h"

static_assert(alignof(BmVariant) >= 8 && alignof(BmObject) >= 8,
              "element words keep a tag in the three low bits of a pointer");

bool JsArrayElem::Inline(const BmVariant& value, JsArrayElem* out) {
  switch (value.kind) {
    case kKindUndefined:
      out->word_ = 0;
      return true;
    case kKindInteger:
      // Fits when shifting out the top bit and back gives it again.
      return FromInteger(value.integer, out);
    case kKindObject:
      out->word_ = reinterpret_cast<uint64_t>(value.object) + kObjectTag;
      return true;
    default:
      return false;
  }
}

// MakeCopy inline, for `push`, whose copy would otherwise be inlined or
// not as the rest of this file's unit happens to weigh.
[[gnu::always_inline]] inline int JsArrayElem::CopyInto(const BmVariant& value, JsArrayElem* out) {
  if (!Inline(value, out)) {
    auto* copy = new (std::nothrow) BmVariant(value);
    if (copy == nullptr) return 5;
    out->word_ = reinterpret_cast<uint64_t>(copy);
    return 0;
  }
  if (value.kind == kKindObject && value.object != nullptr) value.object->AddRef();
  return 0;
}

int JsArrayElem::MakeCopy(const BmVariant& value, JsArrayElem* out) { return CopyInto(value, out); }

int JsArrayElem::MakeHeld(BmVariant&& value, JsArrayElem* out) {
  if (Inline(value, out)) return 0;
  auto* copy = new (std::nothrow) BmVariant(std::move(value));
  if (copy == nullptr) return 5;
  out->word_ = reinterpret_cast<uint64_t>(copy);
  return 0;
}

JsArrayElem JsArrayElem::FromHeap(BmVariant* value) {
  JsArrayElem element;
  if (Inline(*value, &element)) {
    delete value;  // the word took the object's reference
  } else {
    element.word_ = reinterpret_cast<uint64_t>(value);
  }
  return element;
}

char* JsArrayElem::NewText(uint64_t length, JsArrayElem* out) {
  // The variant's place: past the terminator, on its alignment.
  const uint64_t place = (length + 1 + kTagBits) & ~kTagBits;
  auto* bytes = static_cast<char*>(BmAlloc(place + sizeof(BmVariant)));
  if (bytes == nullptr) return nullptr;
  bytes[length] = 0;
  auto* value = new (bytes + place) BmVariant();
  value->kind = kKindString;
  value->text.data = bytes;
  value->text.length = length;
  out->word_ = reinterpret_cast<uint64_t>(value) + kTextTag;
  return bytes;
}

void JsArrayElem::Free() {
  const uint64_t word = word_;
  word_ = 0;
  if ((word & kLowBits) == kObjectTag) {
    if (word != kObjectTag) reinterpret_cast<BmObject*>(word - kObjectTag)->Release();
  } else if ((word & kTagBits) == kTextTag) {
    // The variant lies in the block its text frees.
    BmFreeBuffer(reinterpret_cast<BmVariant*>(word - kTextTag)->text.data);
  } else if (word != 0 && (word & 1) == 0) {
    delete reinterpret_cast<BmVariant*>(word);  // never an object
  }
}

void JsArrayElem::MoveTo(BmVariant* out) {
  if (IsBoxed()) {
    BmVariant* value = Boxed();
    // A text block goes whole to out's text, the variant inside it then
    // only unused bytes of that buffer.
    *out = std::move(*value);
    if (!IsTextBlock()) delete value;
  } else {
    Lend(out);  // the reference passes with the pointer
  }
  word_ = 0;
}

JsGetterTable JsArray::getters;
JsMethodTable JsArray::methods;

// An array is one block of the allocator's 64-byte class, its elements one
// more (or, when NewHolding made it, the same block).
static_assert(sizeof(JsArray) <= 64);

JsArray* JsArray::New() {
  auto* array = new (std::nothrow) JsArray();
  if (array != nullptr) TrackCycles(&array->cycleNode, array, true);
  return array;
}

JsArray* JsArray::NewHolding(const JsArrayElem* elems, uint64_t count) {
  // Past this many the list is a block of its own, as it would be for an
  // array that grew so, and no block is much above a few pages.
  constexpr uint64_t kMaxRoomElems = 1024;
  if (count > kMaxRoomElems) {
    JsArray* array = New();
    if (array != nullptr && array->AppendElems(elems, count) != 0) {
      array->Release();
      return nullptr;
    }
    return array;
  }
  // The array and its elements are one block; the deleting destructor
  // hands the whole block back.
  void* block = BmAlloc(sizeof(JsArray) + count * sizeof(JsArrayElem));
  if (block == nullptr) return nullptr;
  auto* array = new (block) JsArray();
  if (count != 0) {
    auto* room = reinterpret_cast<JsArrayElem*>(array + 1);
    memcpy(static_cast<void*>(room), elems, count * sizeof(JsArrayElem));
    array->elements_.data = room;
    array->elements_.count = count;
    array->exactList_ = array->roomList_ = true;
  }
  TrackCycles(&array->cycleNode, array, true);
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

int JsArray::NewFromHeld(int status, VariantArray* values, JsArray** out) {
  *out = nullptr;
  JsArray* array = status == 0 ? New() : nullptr;
  if (status == 0 && array == nullptr) status = 5;
  if (status == 0) status = array->AppendAllHeap(values);
  if (status == 0) {
    *out = array;
    return 0;
  }
  if (array != nullptr) array->Release();
  for (BmVariant* value : *values) ReleaseValueObject(*value);
  FreeVariantArray(values);
  return status;
}

JsArray::~JsArray() {
  UntrackCycles(&cycleNode);
  // Releasing an object is an atomic step, which waits for the cache miss
  // on its count before the next can start: on a long list of objects made
  // one after another (a JSON result) the misses would come one at a time.
  // Fetching a few elements ahead lets them overlap.
  constexpr uint64_t kAhead = 8;
  const uint64_t count = elements_.count;
  for (uint64_t i = 0; i < count; ++i) {
    if (i + kAhead < count) elements_[i + kAhead].Prefetch();
    elements_[i].Free();
  }
  if (roomList_) ForgetRoom();
}

void JsArray::RemoveAll() {
  // The list is emptied first: a released object may lead back here. A
  // list in the array's own block stays where it is, unused from then on.
  if (roomList_) {
    JsArrayElem* room = elements_.data;
    const uint64_t count = elements_.count;
    ForgetRoom();
    for (uint64_t i = 0; i < count; ++i) room[i].Free();
    return;
  }
  TArray<JsArrayElem> taken(std::move(elements_));
  exactList_ = false;
  for (JsArrayElem& element : taken) element.Free();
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
  *count = elements_.count;
  return 0;
}

void JsArray::Read(uint64_t index, BmVariant* out) const {
  elements_[index].Lend(out);
  if (out->kind == kKindObject && out->object != nullptr) out->object->AddRef();
}

int JsArray::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  if (position >= elements_.count) return 4;
  Read(position, out);
  *next = position + 1;
  return 0;
}

bool JsArray::HasDirectAccess() { return true; }

int JsArray::GetElemByIndex(uint64_t index, BmVariant* out) {
  if (index >= elements_.count) return 4;
  elements_[index].Lend(out);
  return 0;
}

int JsArray::LeaveExact() {
  if (roomList_) return LeaveRoom();
  if (int status = elements_.Widen()) return status;
  exactList_ = false;
  return 0;
}

int JsArray::LeaveRoom() {
  const uint64_t count = elements_.count;
  if (count == 0) {
    ForgetRoom();
    return 0;
  }
  JsArrayElem* list = nullptr;
  if (int status = ReallocBuffer(&list, ArrayCapacity(count) * sizeof(JsArrayElem))) return status;
  memcpy(static_cast<void*>(list), elements_.data, count * sizeof(JsArrayElem));
  ForgetRoom();
  elements_.data = list;
  elements_.count = count;
  return 0;
}

int JsArray::GrowTo(uint64_t count) {
  const uint64_t old = elements_.count;
  if (count <= old) return 0;
  if (int status = ReadyToGrow()) return status;
  if (int status = elements_.SetCount(count)) return status;
  for (uint64_t i = old; i < count; ++i) elements_[i] = JsArrayElem();
  return 0;
}

int JsArray::SetElemByIndex(uint64_t index, const BmVariant& value) {
  JsArrayElem stored;
  if (int status = JsArrayElem::MakeCopy(value, &stored)) return status;
  if (index >= elements_.count) {
    // An index past what the largest buffer could hold (a negative one
    // included) is a script fault, not a request to fill gigabytes with
    // undefined. The bound is the one of an array whose elements all live
    // on the heap, so which indexes a script may use does not depend on
    // what the array holds.
    if (index >= kMaxBufferBytes / (sizeof(JsArrayElem) + sizeof(BmVariant))) {
      stored.Free();
      return RaiseError("Index is out of range");
    }
    if (int status = GrowTo(index + 1)) {
      stored.Free();
      return status;
    }
  }
  // The former value is released after the copy took its reference: value
  // may live only in it.
  JsArrayElem former = elements_[index];
  elements_[index] = stored;
  former.Free();
  return 0;
}

int JsArray::AppendCopyOutside(const BmVariant& value) {
  // `push` runs this per element: no insertion's move of the tail.
  JsArrayElem copy;
  if (int status = JsArrayElem::CopyInto(value, &copy)) return status;
  if (int status = ReadyToGrow() ? 5 : elements_.Append(copy)) {
    copy.Free();
    return status;
  }
  return 0;
}

int JsArray::AppendHeld(BmVariant&& value) {
  JsArrayElem element;
  if (int status = JsArrayElem::MakeHeld(std::move(value), &element)) return status;
  if (int status = ReadyToGrow() ? 5 : elements_.Append(element)) {
    // An object's reference stays the caller's; a heap value holds none.
    if (!element.IsObjectValue()) element.Free();
    return status;
  }
  return 0;
}

int JsArray::AppendHeap(BmVariant* value) {
  JsArrayElem element = JsArrayElem::FromHeap(value);
  if (int status = ReadyToGrow() ? 5 : elements_.Append(element)) {
    element.Free();
    return status;
  }
  return 0;
}

int JsArray::AppendAllHeap(VariantArray* values) {
  uint64_t next = elements_.count;
  if (int status = ReadyToGrow()) return status;
  if (int status = elements_.SetCount(next + values->count)) return status;
  for (BmVariant* value : *values) elements_[next++] = JsArrayElem::FromHeap(value);
  values->Free();
  return 0;
}

int JsArray::AppendElems(const JsArrayElem* elems, uint64_t count) {
  const uint64_t old = elements_.count;
  if (count > kMaxArrayCount - old) return 5;
  if (old == 0 && count != 0 && !roomList_) {
    // A list read whole (the JSON reader's) rarely grows afterwards; a
    // 3-element one then takes 24 bytes instead of 128.
    if (int status = elements_.SetCountExact(count)) return status;
    exactList_ = true;
  } else {
    if (int status = ReadyToGrow()) return status;
    if (int status = elements_.SetCount(old + count)) return status;
  }
  if (count != 0) memcpy(static_cast<void*>(&elements_[old]), elems, count * sizeof(JsArrayElem));
  return 0;
}

int JsArray::InsertCopy(uint64_t position, const BmVariant& value) {
  JsArrayElem copy;
  if (int status = JsArrayElem::MakeCopy(value, &copy)) return status;
  if (int status = ReadyToGrow() ? 5 : elements_.InsertAt(position, copy)) {
    copy.Free();
    return status;
  }
  return 0;
}

void JsArray::Swap(uint64_t a, uint64_t b) { std::swap(elements_[a], elements_[b]); }

void JsArray::RemoveElem(uint64_t position) {
  JsArrayElem element = elements_[position];
  if (roomList_) {
    // Closed in place: the block of the array is never reallocated.
    JsArrayElem* room = elements_.data;
    memmove(static_cast<void*>(room + position), room + position + 1,
            (elements_.count - position - 1) * sizeof(JsArrayElem));
    --elements_.count;
  } else {
    elements_.Erase(position);
  }
  element.Free();
}

int JsArray::MoveAllTo(VariantArray* target) {
  if (int status = ResizeVariantArray(target, elements_.count)) {
    FreeVariantArray(target);
    return status;
  }
  for (uint64_t i = 0; i < elements_.count; ++i) elements_[i].MoveTo((*target)[i]);
  if (roomList_) {
    ForgetRoom();
  } else {
    elements_.Free();
    exactList_ = false;
  }
  return 0;
}

int JsArray::LendAllTo(VariantArray* target) const {
  if (int status = ResizeVariantArray(target, elements_.count)) return status;
  for (uint64_t i = 0; i < elements_.count; ++i) elements_[i].Lend((*target)[i]);
  return 0;
}

int JsArray::AppendFromEnumerable(BmObject* object) {
  BmObject* enumerator = nullptr;
  if (int status = object->GetEnumerator(&enumerator)) return status;
  // An array that reads itself stops at the elements it had at the start.
  uint64_t limit = enumerator == this ? elements_.count : UINT64_MAX;
  uint64_t position = 0;
  int status = 0;
  for (uint64_t taken = 0; taken < limit; ++taken) {
    BmVariant value;
    uint64_t next = 0;
    if (int end = enumerator->GetNext(position, &value, &next)) {
      status = EnumerationFailure(end);
      break;
    }
    position = next;
    // The element takes GetNext's reference; dropped when memory runs out.
    BmObject* held = value.kind == kKindObject ? value.object : nullptr;
    if (AppendHeld(std::move(value)) != 0 && held != nullptr) held->Release();
  }
  enumerator->Release();
  return status;
}

int JsArray::FindByMemberValue(const BmVariant& key, uint64_t member_atom, uint64_t* index) {
  for (uint64_t i = 0; i < elements_.count; ++i) {
    BmObject* object = elements_[i].Object();
    if (object == nullptr) return RaiseError("Array element is not an object");
    BmVariant member;
    int status = object->GetProperty(member_atom, &member);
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
