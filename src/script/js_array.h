// JsArray: the script language's array, an ordered growable list of values.
//
// An element is one 8-byte word (JsArrayElem): an integer that fits in 63
// bits or an object pointer is held in the word itself, any other value in
// a heap value behind it. Arrays of numbers and of objects, the common
// kinds, thus cost 8 bytes an element, and inserting and removing move
// words only. An element holding an object holds one reference.
//
// Outside code reaches the elements only through the array's own members.
// Read and GetNext hand elements out with a reference for the receiver;
// Lend and GetElemByIndex lend them (the caller adds a reference if it
// keeps one); View shows an element in place, so sorting and searching read
// elements without touching counts or copying texts.
// An array has no lock: it must not be changed by two threads at once.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/t_array.h"
#include "script/js_cycle_collector.h"
#include "script/js_member_tables.h"

// One element: 0 is undefined; an odd word an integer shifted left by one;
// a word whose low bits are 2 an object pointer holding its reference (the
// null pointer included); a word whose three low bits are 4 a text block
// (below); any other word a heap BmVariant the element owns, which is never
// an object.
//
// A text block is one allocation: the string's bytes, their terminator and
// padding to 8, then a BmVariant whose text is the block itself. The word
// points at that variant, so a text element reads as a heap one does, but
// costs one block instead of two. Its variant is never destroyed: the
// block is freed, or handed whole to the string that takes the text.
class JsArrayElem {
 public:
  JsArrayElem() = default;

  // A copy of value (an object gains a reference, a text is duplicated); 5
  // when memory runs out.
  [[nodiscard]] static int MakeCopy(const BmVariant& value, JsArrayElem* out);
  // MakeCopy, inline where js_array.cpp copies (`push`).
  [[nodiscard]] static int CopyInto(const BmVariant& value, JsArrayElem* out);
  // Takes over value (its text moved) and the reference its object holds;
  // 5, with the object's reference left to the caller, when memory runs out.
  [[nodiscard]] static int MakeHeld(BmVariant&& value, JsArrayElem* out);
  // Takes over a heap value and its object's reference; never fails (a
  // value held in the word frees the heap block).
  static JsArrayElem FromHeap(BmVariant* value);
  // A string element of length bytes in one text block: the bytes to fill
  // (terminated already), or null when memory runs out.
  static char* NewText(uint64_t length, JsArrayElem* out);

  // The element of an integer held in its word: true with *out set; false
  // for an integer that needs the heap (its top two bits differ).
  static bool FromInteger(int64_t value, JsArrayElem* out) {
    const auto shifted = static_cast<uint64_t>(value) << 1;
    if ((static_cast<int64_t>(shifted) >> 1) != value) return false;
    out->word_ = shifted | 1;
    return true;
  }

  bool IsInteger() const { return (word_ & 1) != 0; }
  int64_t Integer() const { return static_cast<int64_t>(word_) >> 1; }
  // The object of an object element, else null.
  BmObject* Object() const {
    return IsObjectValue() ? reinterpret_cast<BmObject*>(word_ - kObjectTag) : nullptr;
  }
  bool IsObjectValue() const { return (word_ & kLowBits) == kObjectTag; }
  // An integer held in the word or undefined: nothing to release.
  bool HoldsNothingOwned() const { return (word_ & 1) != 0 || word_ == 0; }

  // Writes the value into out without a reference (a text is copied).
  void Lend(BmVariant* out) const {
    if (IsInteger()) {
      out->SetInteger(Integer());
    } else if (word_ == 0) {
      out->SetUndefined();
    } else if ((word_ & kLowBits) == kObjectTag) {
      out->SetObject(reinterpret_cast<BmObject*>(word_ - kObjectTag));
    } else {
      out->Assign(*Boxed());
    }
  }
  // The integer of an integer element, held in the word or on the heap:
  // true with *value set; false for any other value.
  bool ReadInteger(int64_t* value) const {
    if (IsInteger()) {
      *value = Integer();
      return true;
    }
    if (!IsBoxed() || Boxed()->kind != kKindInteger) return false;
    *value = Boxed()->integer;
    return true;
  }
  // The value itself when it lives on the heap, else scratch filled with it;
  // no text is copied and no count touched. Valid until the element changes.
  const BmVariant& View(BmVariant* scratch) const {
    if (IsBoxed()) return *Boxed();
    Lend(scratch);
    return *scratch;
  }
  // Releases the object and frees the heap value; the element is undefined.
  void Free();
  // A copy of an element that lives in its word (an integer, undefined or
  // an object, which gains a reference): true with *out set; false, with
  // nothing done, for a heap element.
  bool CopyWord(JsArrayElem* out) const {
    if (IsBoxed()) return false;
    if (IsObjectValue() && word_ != kObjectTag) {
      reinterpret_cast<BmObject*>(word_ - kObjectTag)->AddRef();
    }
    *out = *this;
    return true;
  }
  // Starts loading what Free would touch (an object's count, a heap value);
  // nothing for a value held in the word.
  void Prefetch() const {
    if (!HoldsNothingOwned())
      __builtin_prefetch(reinterpret_cast<const void*>(word_ & ~kTagBits), 1);
  }
  // Moves the value into out, the object's reference with it; the element
  // is undefined.
  void MoveTo(BmVariant* out);

 private:
  static constexpr uint64_t kLowBits = 3;
  static constexpr uint64_t kObjectTag = 2;
  static constexpr uint64_t kTagBits = 7;
  static constexpr uint64_t kTextTag = 4;

  // A heap value or a text block: a BmVariant either way.
  bool IsBoxed() const { return word_ != 0 && (word_ & kLowBits) == 0; }
  bool IsTextBlock() const { return (word_ & kTagBits) == kTextTag; }
  BmVariant* Boxed() const { return reinterpret_cast<BmVariant*>(word_ & ~kTagBits); }
  // The word for value when it needs no heap value; false otherwise.
  static bool Inline(const BmVariant& value, JsArrayElem* out);

  uint64_t word_ = 0;
};
static_assert(sizeof(JsArrayElem) == 8);

class JsArray : public BmObject {
 public:
  // Set by hierarchical query results; the answer of IsHierarchical.
  bool hierarchical = false;

 private:
  // The element list was made at its exact size (AppendElems on an empty
  // array) and must be widened before it grows. Kept here, where the
  // object has room to spare.
  bool exactList_ = false;
  // The exact list lies in the array's own block, right after the object
  // (NewHolding): it is never reallocated or freed, only left for a heap
  // list before the array grows. exactList_ is set with it.
  bool roomList_ = false;

 public:
  // Listed for cycle collection when New made it during a script run.
  JsCycleNode cycleNode;

  static JsGetterTable getters;
  static JsMethodTable methods;

  // A new empty array with one reference; null when memory runs out.
  // Within a script run it is listed for cycle collection.
  static JsArray* New();
  // A new array (one reference) that takes over count elements, whose
  // words the caller then forgets: a short list lies in the array's own
  // block, a longer one in a list of its exact size. Null, with nothing
  // taken, when memory runs out.
  static JsArray* NewHolding(const JsArrayElem* elems, uint64_t count);
  // A new array holding a copy of value; null when memory runs out.
  static JsArray* CreateWithElement(const BmVariant& value);
  // A new array (one reference, in *out) of the values that fill(VariantArray*)
  // appends, heap values each holding its object's reference. fill's status
  // or 5 when memory runs out, the values then released and *out null.
  template <typename Fill>
  [[nodiscard]] static int NewFilled(Fill fill, JsArray** out) {
    VariantArray values;
    return NewFromHeld(fill(&values), &values, out);
  }
  // NewFilled's end: with status 0 a new array takes values over; else, and
  // when that fails, the values are released and freed.
  [[nodiscard]] static int NewFromHeld(int status, VariantArray* values, JsArray** out);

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

  // SetElemByIndex of an integer at an index below Count whose element
  // holds an integer or nothing, when the integer fits in the word: the
  // word is overwritten, as there is nothing to release. False, with
  // nothing done, otherwise.
  bool StoreIntegerInPlace(uint64_t index, int64_t value) {
    JsArrayElem& element = elements_[index];
    return element.HoldsNothingOwned() && JsArrayElem::FromInteger(value, &element);
  }

  // SetElemByIndex at index (below Count) of element from (below its Count)
  // of source when that element lives in its word: the word is copied (an
  // object gains its reference) and the former element released after.
  // False, with nothing done, for a heap element.
  bool CopyWordFrom(uint64_t index, const JsArray& source, uint64_t from) {
    JsArrayElem copy;
    if (!source.elements_[from].CopyWord(&copy)) return false;
    JsArrayElem former = elements_[index];
    elements_[index] = copy;
    if (former.IsObjectValue()) {
      if (BmObject* object = former.Object()) object->Release();
    } else if (!former.HoldsNothingOwned()) {
      former.Free();
    }
    return true;
  }

  uint64_t Count() const { return elements_.count; }
  // Element index (below Count) into out: Read with a reference for the
  // receiver, Lend without.
  void Read(uint64_t index, BmVariant* out) const;
  void Lend(uint64_t index, BmVariant* out) const { elements_[index].Lend(out); }
  // Element index (below Count) when it is an integer: true with *value set.
  bool IntegerAt(uint64_t index, int64_t* value) const {
    return elements_[index].ReadInteger(value);
  }
  // Element index (below Count) in place, or in scratch when it lives in
  // its word: valid until the array changes.
  const BmVariant& View(uint64_t index, BmVariant* scratch) const {
    return elements_[index].View(scratch);
  }
  // The object of element index (below Count) when it is an object, else
  // null; borrowed.
  BmObject* ObjectAt(uint64_t index) const { return elements_[index].Object(); }
  bool IsObjectAt(uint64_t index) const { return elements_[index].IsObjectValue(); }

  // Grows the array to count elements, the new ones undefined; a count not
  // above Count changes nothing. 0 or 5 with the array unchanged.
  [[nodiscard]] int GrowTo(uint64_t count);
  // Appends a copy (an object gains a reference). 0 or 5 with the array
  // unchanged.
  [[nodiscard]] int AppendCopy(const BmVariant& value) {
    // Inline for an integer held in its word (`push(i)`) while the block
    // has room: every capacity is a multiple of 16, so a count that is not
    // has room without working the capacity out (an exact list has none).
    JsArrayElem element;
    const uint64_t count = elements_.count;
    if (value.kind == kKindInteger && !exactList_ &&
        ((count & 15) != 0 || (count != 0 && count != ArrayCapacity(count))) &&
        JsArrayElem::FromInteger(value.integer, &element)) {
      elements_.data[elements_.count++] = element;
      return 0;
    }
    return AppendCopyOutside(value);
  }
  // Appends value, which holds its object's reference; the array takes the
  // reference and the text. 5 with the array unchanged (and the reference
  // still the caller's) when memory runs out.
  [[nodiscard]] int AppendHeld(BmVariant&& value);
  // Appends a heap value holding its object's reference; the array owns it
  // from then on, also when memory runs out (5: it is freed, its object
  // released).
  [[nodiscard]] int AppendHeap(BmVariant* value);
  // Takes over every value of values (heap values holding their objects'
  // references) in order and empties the list. 5 with the array and the
  // list unchanged when memory runs out.
  [[nodiscard]] int AppendAllHeap(VariantArray* values);
  // Takes over count elements (whose words the caller then forgets) in
  // order; an empty array keeps them in a list of exactly their size. 5
  // with nothing taken when memory runs out.
  [[nodiscard]] int AppendElems(const JsArrayElem* elems, uint64_t count);
  // Inserts a copy before position (position == count appends). 0 or 5.
  [[nodiscard]] int InsertCopy(uint64_t position, const BmVariant& value);
  // Exchanges two elements (both below Count); no count changes.
  void Swap(uint64_t a, uint64_t b);
  // Removes the element at position, releasing its object.
  void RemoveElem(uint64_t position);
  // Removes every element, releasing the objects they hold.
  void RemoveAll();
  // Moves every element into target (which must be empty) as heap values,
  // each holding its object's reference, and leaves the array empty. 5 with
  // both unchanged when memory runs out.
  [[nodiscard]] int MoveAllTo(VariantArray* target);
  // target ends with a lent copy of every element (no references added:
  // deleting target releases nothing), as AssignVariantArray leaves it.
  [[nodiscard]] int LendAllTo(VariantArray* target) const;
  // Appends every element that object's enumerator yields, in order. The
  // status of GetEnumerator, else the failure that stopped the enumeration
  // (EnumerationFailure; the elements read before it stay appended), else 0.
  // Enumerating the array itself takes the elements present when the call
  // starts.
  [[nodiscard]] int AppendFromEnumerable(BmObject* object);
  // The index of the first element (an object) whose member atom equals
  // key: 0, or 4 when none. Raises "Array element is not an object" for an
  // element that is not, and "Unknown object property: <name>" when a
  // member is missing.
  [[nodiscard]] int FindByMemberValue(const BmVariant& key, uint64_t member_atom, uint64_t* index);

 protected:
  ~JsArray() override;

 private:
  TArray<JsArrayElem> elements_;  // index order
  // Every road that adds elements calls this first. 0 or 5 (unchanged).
  [[nodiscard]] int ReadyToGrow() { return exactList_ ? LeaveExact() : 0; }
  [[nodiscard]] int LeaveExact();
  [[nodiscard]] int LeaveRoom();
  // Forgets a list in the array's own block (its words already moved or
  // freed): the array is then empty and has no list.
  void ForgetRoom() {
    elements_.data = nullptr;
    elements_.count = 0;
    roomList_ = exactList_ = false;
  }
  [[nodiscard]] int AppendCopyOutside(const BmVariant& value);
};

// Fills the member tables of JsArray and installs the array service of the
// base runtime. Start-up, before scripts run; calling it again changes
// nothing.
void RegisterJsArrayClass();
// The handler of `push`, which reads each argument once and runs no script,
// so its caller may hand it values it only borrows.
JsMethodFn ArrayPushHandler();
