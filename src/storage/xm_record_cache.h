// XmRecordCache: recently used catalog records of the SQL and remote
// catalogs, by id, and the full-load protocol by which an owner loads
// every record once and answers from memory until something changes.
//
// Entries are kept in the order of addition (oldest first), each holding
// one reference on its record. In index mode a sorted index over the ids'
// unsigned 64-bit keys finds them and the oldest entry is evicted once the
// count passes the maximum (so up to maximum + 1 remain); linear mode scans
// the records and evicts nothing (for catalogs whose ids are not integers).
//
// Thread safety: one re-entrant lock guards everything. FindById and
// Clear expect the caller to hold it (Lock()); the other operations take
// it themselves. LockFull waits on a condition, not a spin, for another
// thread's full load, at most 10 s by tickCount.
//
// A read-only script array of its records: GetNext hands a record out with
// a reference added, GetElemByIndex borrowed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "base/t_array.h"
#include "util/sorted_pair_array.h"

class XmElem;

struct RecordCacheEntry {
  uint64_t key = 0;  // the id's key; 0 in linear mode
  XmElem* record = nullptr;
};

class XmRecordCache : public BmObject {
 public:
  // How long LockFull waits for another thread's full load.
  static constexpr uint64_t kFullLockWaitMs = 10000;
  // The clock of that wait (null: the monotonic tick count); tests set it.
  static uint64_t (*tickCount)();

  bool linear = false;
  uint32_t maximum = 0;  // index mode: 0 no bound
  TArray<RecordCacheEntry*> entries;
  bool complete = false;
  bool loading = false;
  bool stale = false;

  XmRecordCache(bool linear_mode, uint32_t max_entries);

  std::recursive_mutex& Lock() { return lock_; }

  // Adds record under its "id" (replacing the record of a cached id unless
  // force is set). 0; 3 for an id without an integer key in index mode; 5.
  [[nodiscard]] int AddRecord(XmElem* record, bool force);
  // The entry of id, or null. The caller holds the lock.
  RecordCacheEntry* FindById(const BmVariant& id);
  // Releases every record. The caller holds the lock.
  [[nodiscard]] int Clear();
  // Waits while another full load runs; then *need_load tells whether the
  // caller must load (the cache is then empty and marked loading). After 10
  // s raises "Full cache locked" (8).
  [[nodiscard]] int LockFull(bool* need_load);
  // The end of a full load: complete only when it succeeded and nothing
  // changed meanwhile.
  void EndFullLoad(bool succeeded);
  // A document the catalog may list changed: during a full load the load
  // becomes stale, otherwise the cache is emptied.
  void NoteChange();
  // Resizes the entries: new slots get empty cells, dropped cells are
  // freed (their records are not released). 0 or 5.
  [[nodiscard]] int SetEntryCount(uint64_t count);

  BmStr GetClassName() const override;
  bool IsArray() override { return true; }
  [[nodiscard]] int GetSize(uint64_t* count) override;
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  bool HasDirectAccess() override { return true; }
  [[nodiscard]] int GetElemByIndex(uint64_t index, BmVariant* out) override;

 protected:
  ~XmRecordCache() override;

 private:
  void EvictOldest();

  std::recursive_mutex lock_;
  std::condition_variable_any loadEnded_;
  SortedPairArray index_;
};

// 1, 0 or -1 comparing two keys (pointed to) as unsigned numbers.
int32_t CompareRecordKeys(const SortedPairArray* array, SortedPairArray::Key a,
                          SortedPairArray::Key b);
