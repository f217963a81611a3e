#include "base/name_atom_table.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#define XXH_INLINE_ALL
#include <xxhash.h>
#undef XXH_INLINE_ALL

#include "base/owned_str_array.h"
#include "base/status_code.h"
#include "base/str_edit.h"
#include "platform/environment.h"

namespace {

constexpr int64_t kDefaultExpectedNames = 16384;

}  // namespace

uint64_t NameTableBucketCount(int64_t expected_names) {
  uint64_t mask = 255;
  // A negative size reads as no size; sizes past 2^62 would never end the
  // doubling.
  uint64_t size = expected_names < 0 ? 0 : static_cast<uint64_t>(expected_names);
  if (size > (uint64_t{1} << 40)) size = uint64_t{1} << 40;
  while (mask < size) mask = mask * 2 + 1;
  return mask + 1;
}

int64_t ReadGlobalNamesInitialSize() {
  // Values of up to 7 characters are read; a longer one is refused and the
  // default stands.
  char value[9];
  if (!platform::GetEnvText("GLOBAL_NAMES_INITIAL_SIZE", value, sizeof value) ||
      strlen(value) > 7) {
    return kDefaultExpectedNames;
  }
  long n = strtol(value, nullptr, 10);  // text that is not a number reads as 0
  return n < 0 ? 0 : n;
}

int NameHashTable::Init(uint64_t count) {
  FreeBuckets();
  if (int status = groups.SetCount(count >> kGroupShift)) return status;
  for (BucketArray*& group : groups) group = nullptr;
  mask = count - 1;
  return 0;
}

uint64_t NameHashTable::BucketOf(const char* bytes, uint64_t n) const {
  return XXH3_64bits(bytes, n) & mask;
}

NameAtom* NameHashTable::Find(const char* bytes, uint64_t n) const {
  if (groups.count == 0) return nullptr;
  const StrEntryArray* bucket = Bucket(BucketOf(bytes, n));
  if (bucket == nullptr) return nullptr;
  for (uint64_t i = 0; i < bucket->count; ++i) {
    const StrEntry& e = bucket->data[i];
    if (e.name.length == n && memcmp(e.name.Text(), bytes, n) == 0) {
      return static_cast<NameAtom*>(e.value);
    }
  }
  return nullptr;
}

StrEntryArray* NameHashTable::BucketToFill(uint64_t b) {
  BucketArray*& group = groups[b >> kGroupShift];
  if (group == nullptr) {
    auto* made = new (std::nothrow) BucketArray();
    if (made == nullptr || made->Resize(kBucketGroup) != 0) {
      delete made;
      return nullptr;
    }
    group = made;
  }
  return &group->data[b & (kBucketGroup - 1)];
}

void NameHashTable::FreeBuckets() {
  for (BucketArray* group : groups) delete group;
  groups.Free();
}

int NameHashTable::Double() {
  const uint64_t old_count = mask + 1;
  NameHashTable grown;
  if (int status = grown.Init(old_count * 2)) return status;
  // Bucket b splits into b and b + old_count: the hash's bit old_count
  // chooses.
  auto goes_high = [old_count](const StrEntry& e) {
    return (XXH3_64bits(e.name.Text(), e.name.length) & old_count) != 0;
  };
  // Sized first, so that a failure leaves every entry where it was.
  for (uint64_t b = 0; b < old_count; ++b) {
    const StrEntryArray* bucket = Bucket(b);
    if (bucket == nullptr) continue;
    uint64_t high = 0;
    for (uint64_t i = 0; i < bucket->count; ++i) high += goes_high(bucket->data[i]) ? 1 : 0;
    const uint64_t sizes[2] = {bucket->count - high, high};
    for (int half = 0; half < 2; ++half) {
      if (sizes[half] == 0) continue;
      StrEntryArray* to = grown.BucketToFill(b + (half == 0 ? 0 : old_count));
      if (to == nullptr) return kStatusOutOfMemory;
      if (int status = to->Resize(sizes[half])) return status;
    }
  }
  // Each new bucket takes entries from one old bucket only, in its order.
  for (uint64_t b = 0; b < old_count; ++b) {
    StrEntryArray* bucket = Bucket(b);
    if (bucket == nullptr) continue;
    uint64_t filled[2] = {0, 0};
    for (uint64_t i = 0; i < bucket->count; ++i) {
      StrEntry& from = bucket->data[i];
      const int half = goes_high(from) ? 1 : 0;
      StrEntry& slot = grown.Bucket(b + (half == 0 ? 0 : old_count))->data[filled[half]++];
      slot.name = std::move(from.name);
      slot.value = from.value;
    }
  }
  std::swap(groups.data, grown.groups.data);
  std::swap(groups.count, grown.groups.count);
  mask = grown.mask;
  return 0;  // grown now holds the emptied old buckets
}

NameAtomTable::NameAtomTable() { Init(ReadGlobalNamesInitialSize()); }

NameAtomTable::NameAtomTable(int64_t expected_names) { Init(expected_names); }

void NameAtomTable::Init(int64_t expected_names) {
  // Without buckets every lookup misses and every insert fails, which
  // Intern answers with kNoAtom.
  (void)index_.Init(NameTableBucketCount(expected_names));
  (void)InternBytes("", 0);
}

NameAtomTable::~NameAtomTable() {
  if (list_.count != 0) DeleteNameAtoms(&list_, list_.count - 1);
  list_.Free();
  index_.FreeBuckets();
}

void DeleteNameAtoms(TArray<NameAtom*>* list, uint64_t last) {
  for (uint64_t i = 0; i <= last; ++i) delete (*list)[i];
}

uint64_t NameAtomTable::Intern(const BmStr& name) { return InternBytes(name.Text(), name.length); }

uint64_t NameAtomTable::InternText(const char* name) { return InternBytes(name, strlen(name)); }

int NameAtomTable::InternDataName(const char* bytes, uint64_t n, uint64_t limit, uint64_t* atom) {
  return InternCountedName(bytes, n, limit, &data_names_, atom);
}

int NameAtomTable::InternCountedName(const char* bytes, uint64_t n, uint64_t limit,
                                     std::atomic<uint64_t>* counter, uint64_t* atom) {
  if (FindAtom(bytes, n, atom)) return 0;
  // Threads racing here may pass the limit by one name each: a bound, not
  // an exact count.
  if (counter->load(std::memory_order_relaxed) >= limit) {
    *atom = kNoAtom;
    return 13;
  }
  if (int status = InternName(bytes, n, atom)) return status;
  counter->fetch_add(1, std::memory_order_relaxed);
  return 0;
}

bool NameAtomTable::FindAtom(const char* bytes, uint64_t n, uint64_t* atom) const {
  std::shared_lock<std::shared_mutex> shared(lock_);
  NameAtom* found = index_.Find(bytes, n);
  if (found == nullptr) return false;
  *atom = found->atom;
  return true;
}

uint64_t NameAtomTable::InternBytes(const char* bytes, uint64_t n) {
  uint64_t atom = kNoAtom;
  (void)InternName(bytes, n, &atom);  // kNoAtom tells the failure
  return atom;
}

int NameAtomTable::InternName(const char* bytes, uint64_t n, uint64_t* atom) {
  *atom = kNoAtom;
  const uint64_t found = InternOrZero(bytes, n);
  if (found == 0 && n != 0) return kStatusOutOfMemory;
  *atom = found;
  return 0;
}

uint64_t NameAtomTable::InternOrZero(const char* bytes, uint64_t n) {
  {
    std::shared_lock<std::shared_mutex> shared(lock_);
    if (NameAtom* found = index_.Find(bytes, n)) return found->atom;
  }
  std::unique_lock<std::shared_mutex> exclusive(lock_);
  if (NameAtom* found = index_.Find(bytes, n)) return found->atom;
  if (!index_.HasBuckets() || list_.count >= kMaxNameAtoms) return 0;
  // Every step that can run out of memory comes before the table changes,
  // so a failure leaves no half-made name behind.
  auto* record = new (std::nothrow) NameAtom();
  if (record == nullptr) return 0;
  StrEntryArray* bucket = index_.BucketToFill(index_.BucketOf(bytes, n));
  if (bucket == nullptr) {
    delete record;
    return 0;
  }
  uint64_t slot = bucket->count;
  if (record->name.AssignBytes(bytes, n) != 0 || list_.Append(record) != 0) {
    delete record;
    return 0;
  }
  if (bucket->Resize(slot + 1) != 0 || bucket->data[slot].name.AssignBytes(bytes, n) != 0) {
    if (bucket->count > slot) (void)bucket->Resize(slot);  // shrinking cannot fail
    (void)list_.SetCount(list_.count - 1);  // drops the record appended last; cannot fail
    delete record;
    return 0;
  }
  record->atom = list_.count - 1;
  bucket->data[slot].value = record;
  // Growth is an optimisation: a table that cannot double keeps working
  // with longer buckets.
  const uint64_t bucket_count = index_.mask + 1;
  if (list_.count > bucket_count * kNameLoadFactor && bucket_count < kMaxNameBuckets) {
    (void)index_.Double();
  }
  return record->atom;
}

uint64_t NameAtomTable::BucketCount() const {
  std::shared_lock<std::shared_mutex> shared(lock_);
  return index_.mask + 1;
}

BmStr NameAtomTable::GetName(uint64_t atom) const {
  std::shared_lock<std::shared_mutex> shared(lock_);
  if (atom >= list_.count) return BmStr();
  return list_[atom]->name;
}

uint64_t NameAtomTable::Count() const {
  std::shared_lock<std::shared_mutex> shared(lock_);
  return list_.count;
}

namespace {

// The process-wide tables are built before main and never destroyed: names
// stay valid for code that runs during exit.
template <int kWhich>
NameAtomTable& ProcessTable() {
  alignas(NameAtomTable) static unsigned char storage[sizeof(NameAtomTable)];
  static NameAtomTable* table = new (storage) NameAtomTable();
  return *table;
}

// Built by static initialisation, before other threads can race for them.
[[maybe_unused]] NameAtomTable& member_names_at_start = ProcessTable<0>();
[[maybe_unused]] NameAtomTable& url_names_at_start = ProcessTable<1>();

}  // namespace

NameAtomTable& MemberNameTable() { return ProcessTable<0>(); }
NameAtomTable& UrlNameTable() { return ProcessTable<1>(); }

uint64_t* SplitAtomPath(const char* dotted) {
  auto* atoms = static_cast<uint64_t*>(BmAlloc((kMaxAtomPathPieces + 1) * sizeof(uint64_t)));
  if (atoms == nullptr) return nullptr;
  NameAtomTable& names = MemberNameTable();
  int pieces = 0;
  const char* p = dotted;
  while (*p != 0) {
    const char* dot = strchr(p, '.');
    size_t n = dot != nullptr ? static_cast<size_t>(dot - p) : strlen(p);
    // Paths past the fixed bounds are refused rather than cut.
    if (pieces == kMaxAtomPathPieces || n > kMaxAtomPathPieceBytes) {
      BmFreeBuffer(atoms);
      return nullptr;
    }
    if (names.InternName(p, n, &atoms[pieces++]) != 0) {
      BmFreeBuffer(atoms);
      return nullptr;
    }
    if (dot == nullptr) break;
    p = dot + 1;
  }
  atoms[pieces] = 0;
  return atoms;
}

int ParseAtomPath(const BmStr& dotted, TArray<uint64_t>* atoms) {
  OwnedStrArray pieces;
  SplitStr(dotted, '.', &pieces, false);
  if (int status = atoms->SetCount(pieces.count)) return status;
  NameAtomTable& names = MemberNameTable();
  for (uint64_t i = 0; i < pieces.count; ++i) {
    const BmStr& piece = pieces.At(i);
    if (int status = names.InternName(piece.Text(), piece.length, &(*atoms)[i])) return status;
  }
  return 0;
}

namespace {

BmStr AtomsToStr(const uint64_t* atoms, uint64_t count, bool stop_at_zero) {
  NameAtomTable& names = MemberNameTable();
  BmStr out;
  BmStr dot = BmStr::FromText(".");
  for (uint64_t i = 0; i < count; ++i) {
    if (stop_at_zero && atoms[i] == 0) break;
    if (i > 0) out = StrConcat(out, dot);
    out = StrConcat(out, names.GetName(atoms[i]));
  }
  return out;
}

}  // namespace

BmStr AtomPathToStr(const uint64_t* atoms) { return AtomsToStr(atoms, UINT64_MAX, true); }

BmStr AtomArrayToStr(const TArray<uint64_t>& atoms) {
  return AtomsToStr(atoms.data, atoms.count, false);
}
