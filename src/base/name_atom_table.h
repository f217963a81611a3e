// NameAtomTable: interns names as dense integer atoms.
//
// Atom 0 is the empty name; atoms are dense and never removed, so an atom
// stays valid for the life of its table. Names are case-sensitive bytes.
// Thread safety: any thread may intern or read at any time; lookups take the
// table's lock shared, creating a name (and doubling the buckets it may
// bring) takes it exclusively, so no reader ever sees a half-moved index.
//
// Two process-wide tables live for the whole process: the member-name table
// (members, variables, functions, element paths) and the URL table (source
// URLs). They are built by static initialisers and never destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "base/bm_str.h"
#include "base/str_entry_array.h"
#include "base/t_array.h"

struct NameAtom {
  uint64_t atom = 0;
  BmStr name;
};

// Index from text to NameAtom: a power-of-two number of buckets, each an
// exact-fit array of (copy of the name, NameAtom*) in insertion order.
// The owning table doubles the buckets under its exclusive lock once the
// names outnumber them kNameLoadFactor times, so buckets stay short however
// many names a long-running server gathers.
//
// Buckets live in groups of kBucketGroup, and a group is allocated when the
// first name lands in it: a table sized for many names costs little while
// it holds few (every process builds two tables of 32768 buckets by default
// and a script engine fills a few hundred of them).
class NameHashTable {
 public:
  static constexpr uint64_t kGroupShift = 4;
  static constexpr uint64_t kBucketGroup = uint64_t{1} << kGroupShift;

  uint64_t mask = 0;
  TArray<BucketArray*> groups;  // null where no name has landed yet

  NameHashTable() = default;
  NameHashTable(const NameHashTable&) = delete;
  NameHashTable& operator=(const NameHashTable&) = delete;
  ~NameHashTable() { FreeBuckets(); }

  // count empty buckets (a power of two, at least kBucketGroup). 0, or 5
  // when memory runs out (the index then has no buckets).
  [[nodiscard]] int Init(uint64_t count);
  bool HasBuckets() const { return groups.count != 0; }
  // The bucket of a name: XXH3-64 (seed 0) of its bytes, masked.
  uint64_t BucketOf(const char* bytes, uint64_t n) const;
  NameAtom* Find(const char* bytes, uint64_t n) const;
  // Bucket b; null while its group has no names.
  StrEntryArray* Bucket(uint64_t b) const {
    BucketArray* group = groups[b >> kGroupShift];
    return group == nullptr ? nullptr : &group->data[b & (kBucketGroup - 1)];
  }
  // Bucket b, its group allocated when needed; null when memory runs out.
  StrEntryArray* BucketToFill(uint64_t b);
  void FreeBuckets();
  // Moves every entry into twice as many buckets, keeping each bucket's
  // insertion order. 0, or 5 when memory runs out (the index is then
  // unchanged and still complete).
  [[nodiscard]] int Double();
};

// Names per bucket, on average, past which the buckets double.
inline constexpr uint64_t kNameLoadFactor = 2;
// A table makes at most this many names, so that every atom fits in 32 bits
// below UINT32_MAX (an object's member keeps its name in such a word, and
// UINT32_MAX stands for kNoAtom there); past it, a new name fails as when
// memory runs out.
inline constexpr uint64_t kMaxNameAtoms = UINT32_MAX;
// The bucket count never grows past this (2^32 buckets).
inline constexpr uint64_t kMaxNameBuckets = uint64_t{1} << 32;

// The bucket count for the expected number of names: 256 up to 255 names,
// else the smallest power of two above the size.
uint64_t NameTableBucketCount(int64_t expected_names);
// The expected number of names from "GLOBAL_NAMES_INITIAL_SIZE": 16384 when
// unset or longer than 7 characters; text that is not a number and negative
// values read as 0.
int64_t ReadGlobalNamesInitialSize();

class NameAtomTable {
 public:
  // Sized from "GLOBAL_NAMES_INITIAL_SIZE"; interns the empty name as 0.
  NameAtomTable();
  // Sized for an expected number of names.
  explicit NameAtomTable(int64_t expected_names);
  NameAtomTable(const NameAtomTable&) = delete;
  NameAtomTable& operator=(const NameAtomTable&) = delete;
  ~NameAtomTable();

  // No name: what the forms below answer when memory runs out while a new
  // name is made. It is never an atom of any text, so a lookup by it finds
  // nothing (atom 0 would have been the empty name).
  static constexpr uint64_t kNoAtom = UINT64_MAX;

  // The atom of name in *atom, created when the name is new: 0, or 5 when
  // memory runs out while creating it (*atom is then kNoAtom). Never gives
  // one name two atoms.
  [[nodiscard]] int InternName(const char* bytes, uint64_t n, uint64_t* atom);
  // The same answering the atom, or kNoAtom when memory runs out; callers
  // that may see a new name check for kNoAtom.
  uint64_t Intern(const BmStr& name);
  uint64_t InternText(const char* name);
  uint64_t InternBytes(const char* bytes, uint64_t n);
  // A name that outside data brings (free-form XML or JSON from clients and
  // stores): an existing name's atom as FindAtom gives it; a new one is
  // interned only while fewer than limit names came this way, since atoms
  // are never removed. 0; 13 when the limit is reached (nothing raised,
  // *atom is then kNoAtom); 5 when memory runs out.
  [[nodiscard]] int InternDataName(const char* bytes, uint64_t n, uint64_t limit, uint64_t* atom);
  // The same counted against the caller's own counter of new names, so that
  // one kind of outside names (those queries make) cannot use up the budget
  // of another (the names of data read in).
  [[nodiscard]] int InternCountedName(const char* bytes, uint64_t n, uint64_t limit,
                                      std::atomic<uint64_t>* counter, uint64_t* atom);
  uint64_t DataNameCount() const { return data_names_.load(std::memory_order_relaxed); }
  // The atom of an existing name, looked up under the shared lock without
  // interning; false when the name has none.
  bool FindAtom(const char* bytes, uint64_t n, uint64_t* atom) const;
  // A copy of the atom's name; empty for an atom at or above the count.
  BmStr GetName(uint64_t atom) const;

  uint64_t Count() const;
  uint64_t BucketCount() const;

  // For readers that walk the table under its shared lock.
  std::shared_mutex& Lock() const { return lock_; }

 private:
  void Init(int64_t expected_names);
  // The atom, or 0 when a new name could not be made (only the empty name
  // has the atom 0).
  uint64_t InternOrZero(const char* bytes, uint64_t n);

  TArray<NameAtom*> list_;
  std::atomic<uint64_t> data_names_{0};  // names InternDataName added
  mutable std::shared_mutex lock_;
  NameHashTable index_;
};

// Deletes the records at indexes 0 to last inclusive.
void DeleteNameAtoms(TArray<NameAtom*>* list, uint64_t last);

// The two process-wide tables.
NameAtomTable& MemberNameTable();
NameAtomTable& UrlNameTable();

// Dotted paths of member names, interned in the member-name table.
inline constexpr int kMaxAtomPathPieces = 15;
inline constexpr uint64_t kMaxAtomPathPieceBytes = 1023;
// A zero-terminated array of the path's atoms, allocated through the
// allocator switch and owned by the caller (BmFreeBuffer). An empty piece
// gives atom 0, which ends the path for readers. Null when memory runs out
// or the path has more than 15 pieces or a piece longer than 1023 bytes.
uint64_t* SplitAtomPath(const char* dotted);
// One atom per piece (empty pieces included). 0 or 5 (also when memory runs
// out while a piece is interned).
[[nodiscard]] int ParseAtomPath(const BmStr& dotted, TArray<uint64_t>* atoms);
// The dotted text; AtomPathToStr stops at the first 0 atom.
BmStr AtomPathToStr(const uint64_t* atoms);
BmStr AtomArrayToStr(const TArray<uint64_t>& atoms);
