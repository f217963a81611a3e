/*
 * Keeps path redirections as heap records in an array ordered by source, so look-ups and single
 * adds find their place through the same key comparison. Both ways of adding build their records
 * before taking the exclusive lock, and look-ups share the lock while they copy a target out. The
 * process-wide pointer is swapped atomically and holds one reference on the installed table.
 */
#include "util/zq_global_mapping_file_system.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace {

std::atomic<ZQGlobalMappingFileSystem*> g_mapping{nullptr};

}  // namespace

// A common prefix puts the shorter text first: "ab" against "abc" compares two equal bytes, then 2
// < 3 gives -1. With an empty text memcmp is skipped, so its data pointer is never used.
int ZQGlobalMappingsArray::CompareKeys(const BmStr& a, const BmStr& b) const {
  uint64_t n = a.length < b.length ? a.length : b.length;
  int c = n == 0 ? 0 : memcmp(a.data, b.data, n);  // memcmp compares unsigned bytes
  if (c == 0) c = a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// last is signed so that an empty list, passed as count - 1 = -1, runs no step. The slots become
// null but the count stays.
void FreeStringPairList(TArray<ZQGlobalMapping*>* list, int64_t last) {
  for (int64_t i = 0; i <= last && static_cast<uint64_t>(i) < list->count; ++i) {
    delete (*list)[i];
    (*list)[i] = nullptr;
  }
}

ZQGlobalMappingFileSystem::~ZQGlobalMappingFileSystem() {
  FreeStringPairList(&mappings_, static_cast<int64_t>(mappings_.count) - 1);
  mappings_.Free();
}

int ZQGlobalMappingFileSystem::AddMapping(const BmStr& source, const BmStr& target) {
  auto* mapping = new (std::nothrow) ZQGlobalMapping{source, target};
  if (mapping == nullptr) return 5;
  std::unique_lock hold(lock_);
  uint64_t position = 0;
  if (ZQGlobalMapping* found = mappings_.Find(source, &position)) {
    // The swap leaves the replaced target in the spare record, which is then deleted with it.
    std::swap(found->target, mapping->target);
    delete mapping;
    return 0;
  }
  if (int status = mappings_.InsertAt(position, mapping)) {
    delete mapping;
    return status;
  }
  return 0;
}

int ZQGlobalMappingFileSystem::AppendMappings(const ZQGlobalMapping* pairs, uint64_t n) {
  if (n == 0) return 0;
  // Records are made before the lock: look-ups wait for the insert only.
  TArray<ZQGlobalMapping*> added;
  int status = added.SetCount(n);
  // Null slots let the clean-up at the end delete every entry, even when the loop stopped early.
  if (status == 0) memset(static_cast<void*>(added.data), 0, n * sizeof(ZQGlobalMapping*));
  for (uint64_t i = 0; status == 0 && i < n; ++i) {
    added[i] = new (std::nothrow) ZQGlobalMapping{pairs[i].source, pairs[i].target};
    if (added[i] == nullptr || pairs[i].source.length != added[i]->source.length ||
        pairs[i].target.length != added[i]->target.length) {
      status = 5;
    }
  }
  const auto before = [this](const ZQGlobalMapping* a, const ZQGlobalMapping* b) {
    return mappings_.CompareKeys(a->source, b->source) < 0;
  };
  if (status == 0) {
    // Both the sort and the merge are stable: among equal sources, earlier table entries stay
    // ahead of new ones, and new ones keep the caller's order.
    std::stable_sort(added.begin(), added.end(), before);
    std::unique_lock hold(lock_);
    const uint64_t old = mappings_.count;
    status = mappings_.SetCount(old + n);
    if (status == 0) {
      memcpy(static_cast<void*>(mappings_.data + old), added.data, n * sizeof(ZQGlobalMapping*));
      // The old entries are in order: merging the new run in keeps a large
      // table's add short.
      std::inplace_merge(mappings_.begin(), mappings_.begin() + old, mappings_.end(), before);
      // Only the pointer array goes; the table now owns the records.
      added.Free();
      return 0;
    }
  }
  for (uint64_t i = 0; i < added.count; ++i) delete added[i];
  added.Free();
  return status;
}

int ZQGlobalMappingFileSystem::FindTarget(const BmStr& path, BmStr* target, bool* found) const {
  std::shared_lock hold(lock_);
  const ZQGlobalMapping* mapping = mappings_.Find(path);
  *found = mapping != nullptr;
  if (mapping == nullptr) return 0;
  target->Assign(mapping->target);
  // A failed copy shows only as a length that differs from the stored target's.
  return target->length == mapping->target.length ? 0 : 5;
}

uint64_t ZQGlobalMappingFileSystem::Count() const {
  std::shared_lock hold(lock_);
  return mappings_.count;
}

ZQGlobalMappingFileSystem* GetGlobalMappingFileSystem() {
  return g_mapping.load(std::memory_order_acquire);
}

void SetGlobalMappingFileSystem(ZQGlobalMappingFileSystem* mapping) {
  // The new reference is taken before the old one is released, so installing the current table
  // again cannot free it.
  if (mapping != nullptr) mapping->AddRef();
  ZQGlobalMappingFileSystem* old = g_mapping.exchange(mapping, std::memory_order_acq_rel);
  if (old != nullptr) old->Release();
}
