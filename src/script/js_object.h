// JsObject: the script language's plain object, an ordered list of named
// values.
//
// Members keep insertion order and are found by a linear scan of name
// atoms (member-name table; case-sensitive). Several members may share a
// name (AddProperty appends without looking); every lookup takes the first.
// An object value in a member holds one reference. A missing member reads
// as status 15 in strict mode (the default) and as undefined otherwise;
// GetOwnProperty always answers 15 for it, so a non-strict object in a
// scope chain does not hide names of the scopes behind it.
//
// Subclasses (web sessions, queued jobs, parameter objects, lock objects)
// keep the member list and the class name "JsObject", which writers and
// importers test for. An object has no lock: it must not be changed by two
// threads at once unless a subclass guards it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/bm_object.h"
#include "base/t_array.h"
#include "script/js_cycle_collector.h"
#include "script/js_member_tables.h"

// A member: its value, with its name's atom in the value's spare word, so
// that a member takes 32 bytes and a cache line holds two. Atoms stay below
// UINT32_MAX (kMaxNameAtoms); the word keeps kNoAtom, a name that could not
// be made, as UINT32_MAX, which no lookup finds.
struct JsMember {
  BmVariant value;

  static constexpr uint32_t kNoName = UINT32_MAX;

  JsMember() = default;
  JsMember(uint64_t atom, BmVariant&& source) noexcept : value(static_cast<BmVariant&&>(source)) {
    SetName(atom);
  }
  // A value made as a copy brings the name; an assigned one does not.
  JsMember(const JsMember& other) = default;
  JsMember(JsMember&& other) noexcept = default;
  JsMember& operator=(const JsMember& other) {
    value = other.value;
    value.spare = other.value.spare;
    return *this;
  }
  JsMember& operator=(JsMember&& other) noexcept {
    value = static_cast<BmVariant&&>(other.value);
    value.spare = other.value.spare;
    return *this;
  }

  uint64_t Name() const { return value.spare == kNoName ? UINT64_MAX : value.spare; }
  void SetName(uint64_t atom) {
    value.spare = atom < kNoName ? static_cast<uint32_t>(atom) : kNoName;
  }
  // Whether the member is named atom; the word widens without a step.
  bool HasName(uint64_t atom) const { return value.spare == atom; }
};
static_assert(sizeof(JsMember) == 32);

// The member list. Its records may live in a room the owner set aside in
// its own block (UseRoom): a small object is then one allocation. While
// every member is a room record in order (the list was filled by appends
// and nothing in its middle was removed), the list keeps no pointers: the
// i-th member is the room's i-th record. Growing beyond the room or
// removing a member in the middle gives it a heap block of pointers in
// member order, which it keeps until it is emptied; records beyond the room
// are heap records then. A record never moves, so a member pointer stays
// valid until that member is removed. The list itself never releases
// object values; its owner does that before freeing entries.
class JsMemberList {
 public:
  // The members in order, and where they lie.
  class Entries {
   public:
    class Iterator {
     public:
      JsMember* operator*() const { return (*entries_)[i_]; }
      Iterator& operator++() {
        ++i_;
        return *this;
      }
      bool operator!=(const Iterator& other) const { return i_ != other.i_; }

     private:
      friend class Entries;
      Iterator(const Entries* entries, uint64_t i) : entries_(entries), i_(i) {}
      const Entries* entries_;
      uint64_t i_;
    };

    uint64_t Count() const { return count_; }
    JsMember* operator[](uint64_t i) const { return pointers_ != nullptr ? pointers_[i] : room_ + i; }
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, count_); }

   private:
    friend class JsMemberList;
    // Null while the members are room_[0 .. count_) in order.
    JsMember** pointers_ = nullptr;
    JsMember* room_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;  // pointers the heap block holds
    uint16_t roomCount_ = 0;
    uint16_t roomUsed_ = 0;  // room records handed out, in order
    // No two members share a name (see NamesDistinct).
    bool distinct_ = true;
  };
  Entries entries;

  // The most records a room holds.
  static constexpr uint32_t kMaxRoom = 0xFFFF;
  // Bytes of room that n members take.
  static constexpr uint64_t RoomBytes(uint64_t n) { return n * sizeof(JsMember); }

  JsMemberList() = default;
  JsMemberList(const JsMemberList&) = delete;
  JsMemberList& operator=(const JsMemberList&) = delete;
  ~JsMemberList() {
    // An owner's FreeReleasing left nothing behind.
    if (entries.count_ != 0 || entries.pointers_ != nullptr) Free();
  }

  uint64_t Count() const { return entries.count_; }
  JsMember* operator[](uint64_t i) const { return entries[i]; }
  // No two members share a name, so the member at a remembered position
  // that has the name is the first one. Every road that adds members or
  // names them (appends, SetCount, Assign, TakeIntoRoom) clears it, since
  // the caller names them after; an emptied list has it again, and a
  // caller that knows the names it gave differ sets it (MarkNamesDistinct).
  // Renaming a member in place must keep names distinct or clear it.
  bool NamesDistinct() const { return entries.distinct_; }
  void MarkNamesDistinct() { entries.distinct_ = true; }
  void ForgetNamesDistinct() { entries.distinct_ = false; }
  // The first member named atom when the names are distinct and it lies at
  // *hint (a position a find answered before for the same name, read as
  // one word: threads running the same code on other lists share it); Find
  // when the names may repeat; null otherwise, when
  // FindStoringHint answers. No call, so a caller's fast road saves no
  // registers.
  [[gnu::always_inline]] JsMember* FindAtHint(uint64_t atom, uint32_t* hint) const {
    const uint32_t at = std::atomic_ref<uint32_t>(*hint).load(std::memory_order_relaxed);
    const uint64_t count = entries.count_;
    if (at != 0 && at < count && entries.distinct_) {
      JsMember* member = entries[at];
      if (member->HasName(atom)) return member;
    }
    // The first position is the first match whatever the names are.
    if (count == 0) return nullptr;
    if (entries[0]->HasName(atom)) return entries[0];
    return entries.distinct_ ? nullptr : Find(atom);
  }
  // The first member named atom, or null. Inline: compiled member reads
  // ask it on every step.
  [[gnu::always_inline]] JsMember* Find(uint64_t atom) const {
    const uint64_t count = entries.count_;
    if (JsMember* const* pointers = entries.pointers_) {
      for (uint64_t i = 0; i < count; ++i) {
        if (pointers[i]->HasName(atom)) return pointers[i];
      }
      return nullptr;
    }
    JsMember* records = entries.room_;
    for (uint64_t i = 0; i < count; ++i) {
      if (records[i].HasName(atom)) return &records[i];
    }
    return nullptr;
  }
  // FindAtHint, then FindStoringHint when it answers null.
  JsMember* FindHinted(uint64_t atom, uint32_t* hint) const {
    if (JsMember* member = FindAtHint(atom, hint)) return member;
    return entries.distinct_ ? FindStoringHint(atom, hint) : nullptr;
  }
  // Find that stores the found position in *hint (one word, as
  // FindAtHint reads it).
  JsMember* FindStoringHint(uint64_t atom, uint32_t* hint) const;

  // Takes RoomBytes(n) bytes at region (8-byte aligned, outliving the list)
  // for the first n members (at most kMaxRoom). Only while the list is
  // empty and has none.
  void UseRoom(void* region, uint32_t n);
  // Growing appends undefined members (the caller names them); shrinking
  // frees the surplus entries without releasing object values. 0 or 5
  // with the list unchanged.
  [[nodiscard]] int SetCount(uint64_t count);
  // Appends one undefined member for the caller to name. 0 or 5.
  [[nodiscard]] int AppendNew(JsMember** out) {
    // Inline while the room lasts: a reader fills small objects so.
    entries.distinct_ = false;
    if (entries.pointers_ == nullptr && entries.roomUsed_ < entries.roomCount_) {
      *out = new (&entries.room_[entries.roomUsed_++]) JsMember();
      ++entries.count_;
      return 0;
    }
    return AppendOutside(out);
  }
  // Appends a member named atom that takes *value over (its text and its
  // object's reference; *value is left undefined): true. False, with
  // nothing done, once the room is used up.
  bool AppendTakingInRoom(uint64_t atom, BmVariant* value) {
    if (!AppendTakingInRoomKeepingMark(atom, value)) return false;
    entries.distinct_ = false;
    return true;
  }
  // AppendTakingInRoom that leaves NamesDistinct as it was: the caller
  // clears it after when atom may be a member already.
  bool AppendTakingInRoomKeepingMark(uint64_t atom, BmVariant* value) {
    if (entries.pointers_ != nullptr || entries.roomUsed_ >= entries.roomCount_) return false;
    new (&entries.room_[entries.roomUsed_++]) JsMember(atom, static_cast<BmVariant&&>(*value));
    ++entries.count_;
    value->kind = kKindUndefined;  // its text moved out with the rest
    return true;
  }
  // Moves n records as bytes into the room of a list that has no member
  // yet: their names, texts and object references now belong to the list,
  // and the caller must not end its copies. True; false, with nothing
  // done, when the list has members or less room than n. A reader that
  // gathered an object's members first fills it so in one step.
  bool TakeIntoRoom(const JsMember* records, uint64_t n) {
    if (entries.count_ != 0 || entries.pointers_ != nullptr || n > entries.roomCount_) {
      return false;
    }
    if (n != 0) memcpy(static_cast<void*>(entries.room_), records, n * sizeof(JsMember));
    entries.count_ = static_cast<uint32_t>(n);
    entries.roomUsed_ = static_cast<uint16_t>(n);
    entries.distinct_ = n < 2;
    return true;
  }
  // Makes this list equal to other: entries both have are overwritten in
  // place, a longer source's surplus is appended, a longer target's surplus
  // freed. Values are copied as they are: object values gain no reference,
  // so a caller that keeps the copy must not use its objects. 0 or 5.
  [[nodiscard]] int Assign(const JsMemberList& other);
  // Frees the entry at position (no release) and closes the gap. 0; 5,
  // with the list unchanged, when a member in the middle of a list without
  // pointers is removed and there is no memory for them.
  [[nodiscard]] int RemoveAt(uint64_t position);
  // Frees every entry (no release) and the heap blocks; the room stays.
  void Free();
  // Free, each object value released before its record goes: the owner's
  // end, when nothing else reads the list any more.
  void FreeReleasing();

 private:
  bool InRoom(const JsMember* record) const {
    return record >= entries.room_ && record < entries.room_ + entries.roomCount_;
  }
  [[nodiscard]] int Reserve(uint64_t count);
  [[nodiscard]] int AppendOutside(JsMember** out);
  JsMember* NewRecord();
  void FreeRecord(JsMember* record);
  void EndRecord(JsMember* record) {
    if (InRoom(record)) {
      record->~JsMember();
    } else {
      delete record;
    }
  }
};

class JsObject : public BmObject {
 public:
  // The three flags come first: they fill the base's tail padding.
  // Shared between requests (web sessions): document elements stored in it
  // are made read-only.
  bool safe = false;
  // GetOptProperty compares names without regard to ASCII case.
  bool ignoreCase = false;
  // A missing member reads as 15 (true) or undefined (false).
  bool strictMode = true;
  JsMemberList members;
  // Listed for cycle collection when New made it during a script run.
  JsCycleNode cycleNode;

  static JsMethodTable methods;

  // Members a new object has room for in its own block.
  static constexpr uint32_t kDefaultRoom = 4;

  // A new empty object with one reference; null when memory runs out.
  // Within a script run it is listed for cycle collection. Its first room
  // members (kDefaultRoom by default, at most JsMemberList::kMaxRoom) take
  // no allocation of their own.
  static JsObject* New(uint32_t room = kDefaultRoom);
  // The room for an object that starts with count members: the default at
  // least, and no block much above a page.
  static uint32_t RoomFor(uint64_t count) {
    constexpr uint64_t kMaxRoom = 64;
    if (count < kDefaultRoom) return kDefaultRoom;
    return static_cast<uint32_t>(count < kMaxRoom ? count : kMaxRoom);
  }

  BmStr GetClassName() const override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int GetOwnProperty(uint64_t atom, BmVariant* out) override;
  // Replaces the first member's value or appends a member. A full list
  // leaves the object without the member and still answers 0.
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;

  // Always appends a new member, even when the name exists; a full list
  // drops it and still answers 0.
  void AddProperty(uint64_t atom, const BmVariant& value);
  // AddProperty that takes *value over (its text and its reference move
  // into the member, *value is left undefined) instead of copying it; a
  // shared object, or a full list, takes the copying road and leaves
  // *value as it was.
  void AddPropertyTaking(uint64_t atom, BmVariant* value) {
    // Inline while the room lasts: object literals fill their members so.
    if (!safe && members.AppendTakingInRoom(atom, value)) return;
    AddPropertyTakingOutside(atom, value);
  }
  // AddPropertyTaking that leaves the members' NamesDistinct as it was
  // while the room lasts (an object literal's keys, which its caller
  // knows to differ or clears it after).
  void AddPropertyTakingKeepingMark(uint64_t atom, BmVariant* value) {
    if (!safe && members.AppendTakingInRoomKeepingMark(atom, value)) return;
    AddPropertyTakingOutside(atom, value);
  }
  // The first member named atom, or null. Inline: compiled member reads
  // and stores of plain objects ask it on every step.
  JsMember* FindMember(uint64_t atom) const { return members.Find(atom); }
  // The first member whose name text equals text byte for byte, without
  // interning it; null when absent.
  JsMember* FindMemberByName(const char* text) const;
  // Removes the first member named atom, releasing its object; false when
  // there is none (or, the member kept, when memory runs out).
  bool DeleteMember(uint64_t atom);
  // Appends copies of other's members in order (object values gain a
  // reference), duplicates included. 5 with nothing appended.
  [[nodiscard]] int AppendMembersFrom(const JsObject& other);
  // Removes every member, releasing the objects they hold.
  void RemoveAllMembers();

 protected:
  ~JsObject() override;

 private:
  void AddPropertyTakingOutside(uint64_t atom, BmVariant* value);
};

// Makes a document element read-only with all its descendants. Set once at
// start-up by the document elements; while unset, safe objects store
// elements unchanged.
using MakeElementReadOnlyFn = void (*)(BmObject* element);
void SetMakeElementReadOnly(MakeElementReadOnlyFn fn);

// Fills the method table of JsObject and installs the plain-object services
// of the base runtime (errors' parameter objects). Start-up, before scripts
// run; calling it again changes nothing.
void RegisterJsObjectClass();
