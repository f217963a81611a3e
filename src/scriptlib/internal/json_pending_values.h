// The members and elements that the JSON readers of this thread hold
// while a container is read, and the plain object made of them; shared by
// the token road (json_reader.cpp) and the direct road
// (json_direct_reader.cpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "base/bm_alloc.h"
#include "base/bm_variant.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "scriptlib/json_reader.h"
#include "scriptlib/json_scanner.h"

// Moves a value as bytes into place, which holds no text, and leaves the
// source an empty value without freeing what the target now owns: a
// value's text and object pointers do not depend on where the value lies.
inline void Relocate(BmVariant* from, BmVariant* to) {
  memcpy(static_cast<void*>(to), from, sizeof(BmVariant));
  new (from) BmVariant();
}

// Members read but not yet stored, of the plain objects this thread is
// reading, the innermost last. An object is made once its members are
// known, with room for all of them in its own block, so that a small
// object costs one allocation. Records are moved as bytes: a value's text
// and object pointers do not depend on where the value lies.
class PendingMembers {
 public:
  PendingMembers() = default;
  PendingMembers(const PendingMembers&) = delete;
  PendingMembers& operator=(const PendingMembers&) = delete;
  ~PendingMembers() { BmFreeBuffer(data_); }

  uint64_t Count() const { return count_; }
  JsMember& operator[](uint64_t i) { return data_[i]; }

  // Takes value over (its text and its object reference). 0, or 5 with
  // value released.
  int Push(uint64_t atom, BmVariant* value) {
    if (count_ == capacity_ && !Grow()) {
      ReleaseValueObject(*value);
      return 5;
    }
    JsMember* member = &data_[count_++];
    Relocate(value, &member->value);
    member->SetName(atom);  // after the bytes, which bring the value's spare word
    return 0;
  }
  // A new entry named atom, its value undefined, for the caller to read
  // into in place; null when memory runs out. Only for a value that adds
  // no entry itself (the block may move when one is added).
  JsMember* PushEmpty(uint64_t atom) {
    if (count_ == capacity_ && !Grow()) return nullptr;
    JsMember* member = new (&data_[count_++]) JsMember();
    member->SetName(atom);
    return member;
  }
  // Ends the entries from base on (their values moved out or released).
  void PopTo(uint64_t base) {
    for (uint64_t i = base; i < count_; ++i) data_[i].~JsMember();
    Forget(base);
  }
  // Drops the entries from base on without ending them: their bytes were
  // moved elsewhere.
  void Forget(uint64_t base) {
    count_ = base;
    // A huge object's block is not kept for the rest of the thread's life.
    if (count_ == 0 && capacity_ > kKept) {
      BmFreeBuffer(data_);
      data_ = nullptr;
      capacity_ = 0;
    }
  }
  // Releases the objects of the entries from base on and ends them.
  void DropFrom(uint64_t base) {
    for (uint64_t i = base; i < count_; ++i) ReleaseValueObject(data_[i].value);
    PopTo(base);
  }

 private:
  static constexpr uint64_t kKept = 1024;

  bool Grow() {
    uint64_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
    if (capacity > kMaxArrayCount) return false;
    void* block = data_;
    if (ReallocBuffer(&block, capacity * sizeof(JsMember)) != 0) return false;
    data_ = static_cast<JsMember*>(block);
    capacity_ = capacity;
    return true;
  }

  JsMember* data_ = nullptr;
  uint64_t count_ = 0;
  uint64_t capacity_ = 0;
};

// Elements read on the direct road but not yet stored, each already an
// array element of its own, of the arrays this thread is reading, the
// innermost last: an array's element list is then allocated once at its
// size, where appending one by one would grow a long list in small steps
// and copy it at each.
class PendingElements {
 public:
  PendingElements() = default;
  PendingElements(const PendingElements&) = delete;
  PendingElements& operator=(const PendingElements&) = delete;
  ~PendingElements() { BmFreeBuffer(data_); }

  uint64_t Count() const { return count_; }

  // Takes value over (its text and its object reference). 0, or 5 with
  // value released.
  int Push(BmVariant* value) {
    BmObject* held = value->kind == kKindObject ? value->object : nullptr;
    if ((count_ < capacity_ || Grow()) &&
        JsArrayElem::MakeHeld(std::move(*value), &data_[count_]) == 0) {
      ++count_;
      return 0;
    }
    if (held != nullptr) held->Release();
    return 5;
  }
  // Takes the scanner's current string literal as the next element. False
  // when memory runs out (nothing pending added).
  bool PushString(JsonScanner* text) {
    if ((count_ < capacity_ || Grow()) && text->TakeStringElem(&data_[count_])) {
      ++count_;
      return true;
    }
    return false;
  }
  // A new array (one reference) of the entries from base on. Null when
  // memory runs out (the entries unchanged).
  JsArray* MakeArrayFrom(uint64_t base) {
    JsArray* array = JsArray::NewHolding(data_ + base, count_ - base);
    if (array != nullptr) Forget(base);
    return array;
  }
  // Drops the entries from base on, which an array took over.
  void Forget(uint64_t base) {
    count_ = base;
    // A huge array's list is not kept for the rest of the thread's life.
    if (count_ == 0 && capacity_ > kKept) {
      BmFreeBuffer(data_);
      data_ = nullptr;
      capacity_ = 0;
    }
  }
  // Releases and frees the entries from base on.
  void DropFrom(uint64_t base) {
    for (uint64_t i = base; i < count_; ++i) data_[i].Free();
    Forget(base);
  }

 private:
  static constexpr uint64_t kKept = 4096;

  bool Grow() {
    const uint64_t capacity = capacity_ < 256 ? 256 : capacity_ * 2;
    if (capacity > kMaxArrayCount) return false;
    if (ReallocBuffer(&data_, capacity * sizeof(JsArrayElem)) != 0) return false;
    capacity_ = capacity;
    return true;
  }

  JsArrayElem* data_ = nullptr;
  uint64_t count_ = 0;
  uint64_t capacity_ = 0;
};


// This thread's pending members and elements, and the containers it is
// reading (nested).
PendingMembers& ThreadPendingMembers();
PendingElements& ThreadPendingElements();
uint32_t ThreadJsonNesting();

// False when the pending members from base on surely have distinct names
// (a small object whose atoms hash to distinct bits of a 256-bit set):
// they can then be appended without looking.
bool MayRepeat(PendingMembers& pending, uint64_t base);

// Makes the plain object of the pending members from base on, moving their
// values in, and ends those entries; distinct says the caller knows their
// names differ. 0 or 5 (the values released).
int MakePlainObject(uint64_t base, const JsonImportOptions& options, JsObject** out,
                    bool distinct = false);

// Reads the value at the scanner's first byte on the direct road: true with
// *out set; false, every value it made released, where the token road must
// read the text again.
bool ReadJsonDirect(JsonScanner* text, const JsonImportOptions& options, BmVariant* out);
