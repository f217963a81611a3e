#include "storage/xm_record_cache.h"

#include <chrono>
#include <new>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "elements/xm_elem.h"
#include "platform/tick_clock.h"

uint64_t (*XmRecordCache::tickCount)() = nullptr;

namespace {

uint64_t Ticks() {
  return XmRecordCache::tickCount != nullptr ? XmRecordCache::tickCount()
                                             : platform::GetTickCount64();
}

BmVariant RecordId(XmElem* record) {
  BmVariant id;
  XmElem* child = record->FindChildByName(MemberNameTable().InternText("id"));
  if (child == nullptr || child->GetValue(&id) != 0) id.SetUndefined();
  return id;
}

// The unsigned key of an id; false when it has none.
bool IdKey(const BmVariant& id, uint64_t* key) {
  if (id.kind != kKindInteger && id.kind != kKindReal) return false;
  int64_t value = 0;
  if (id.GetInt64(&value) != 0) return false;
  *key = static_cast<uint64_t>(value);
  return true;
}

SortedPairArray::Key KeyOf(RecordCacheEntry* entry) {
  return reinterpret_cast<SortedPairArray::Key>(&entry->key);
}

}  // namespace

int32_t CompareRecordKeys(const SortedPairArray*, SortedPairArray::Key a, SortedPairArray::Key b) {
  const uint64_t x = *reinterpret_cast<const uint64_t*>(a);
  const uint64_t y = *reinterpret_cast<const uint64_t*>(b);
  return x > y ? 1 : (x == y ? 0 : -1);
}

XmRecordCache::XmRecordCache(bool linear_mode, uint32_t max_entries)
    : linear(linear_mode), maximum(max_entries), index_(&CompareRecordKeys) {}

XmRecordCache::~XmRecordCache() {
  for (RecordCacheEntry* entry : entries) {
    if (entry->record != nullptr) entry->record->Release();
    delete entry;
  }
  entries.Free();
}

BmStr XmRecordCache::GetClassName() const { return BmStr::FromText("XmRecordCache"); }

int XmRecordCache::SetEntryCount(uint64_t count) {
  const uint64_t old = entries.count;
  for (uint64_t i = count; i < old; ++i) delete entries[i];
  if (count <= old) return entries.SetCount(count);
  if (int status = entries.SetCount(count)) return status;
  for (uint64_t i = old; i < count; ++i) {
    entries[i] = new (std::nothrow) RecordCacheEntry();
    if (entries[i] == nullptr) {
      (void)entries.SetCount(i);  // shrinking cannot fail
      (void)SetEntryCount(old);
      return 5;
    }
  }
  return 0;
}

RecordCacheEntry* XmRecordCache::FindById(const BmVariant& id) {
  if (linear) {
    for (RecordCacheEntry* entry : entries) {
      if (RecordId(entry->record).Equals(id)) return entry;
    }
    return nullptr;
  }
  uint64_t key = 0;
  if (!IdKey(id, &key)) return nullptr;
  SortedPairArray::Value value = 0;
  if (index_.Find(reinterpret_cast<SortedPairArray::Key>(&key), &value) != 0) return nullptr;
  return reinterpret_cast<RecordCacheEntry*>(value);
}

void XmRecordCache::EvictOldest() {
  RecordCacheEntry* oldest = entries[0];
  if (index_.Remove(KeyOf(oldest), reinterpret_cast<SortedPairArray::Value>(oldest)) != 0) return;
  if (oldest->record != nullptr) oldest->record->Release();
  entries.RemoveAt(0);  // deletes the cell
}

int XmRecordCache::AddRecord(XmElem* record, bool force) {
  const BmVariant id = RecordId(record);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!force) {
    if (RecordCacheEntry* found = FindById(id)) {
      record->AddRef();
      found->record->Release();
      found->record = record;
      return 0;
    }
  }
  uint64_t key = 0;
  const bool has_key = IdKey(id, &key);
  if (!linear && !has_key) return 3;
  if (!linear && maximum != 0 && entries.count > maximum) EvictOldest();
  const uint64_t old = entries.count;
  if (int status = SetEntryCount(old + 1)) return status;
  RecordCacheEntry* entry = entries[old];
  if (!linear) {
    entry->key = key;
    if (int status = index_.Insert(KeyOf(entry), reinterpret_cast<SortedPairArray::Value>(entry))) {
      (void)SetEntryCount(old);
      return status;
    }
  }
  record->AddRef();
  entry->record = record;
  return 0;
}

int XmRecordCache::Clear() {
  for (RecordCacheEntry* entry : entries) {
    if (entry->record != nullptr) entry->record->Release();
    entry->record = nullptr;
  }
  (void)index_.Resize(0);  // shrinking to nothing cannot fail
  return SetEntryCount(0);
}

int XmRecordCache::LockFull(bool* need_load) {
  const uint64_t start = Ticks();
  std::unique_lock<std::recursive_mutex> guard(lock_);
  while (loading) {
    if (Ticks() - start >= kFullLockWaitMs) return RaiseError("Full cache locked");
    // Short slices, so a test clock that jumps is seen promptly.
    loadEnded_.wait_for(guard, std::chrono::milliseconds(20));
  }
  *need_load = !complete;
  if (*need_load) {
    loading = true;
    (void)Clear();
  }
  return 0;
}

void XmRecordCache::EndFullLoad(bool succeeded) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    loading = false;
    complete = succeeded && !stale;
    stale = false;
  }
  loadEnded_.notify_all();
}

void XmRecordCache::NoteChange() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (loading) {
    stale = true;
    return;
  }
  complete = false;
  (void)Clear();
}

int XmRecordCache::GetSize(uint64_t* count) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  *count = entries.count;
  return 0;
}

int XmRecordCache::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (position >= entries.count) return 4;
  XmElem* record = entries[position]->record;
  record->AddRef();
  out->SetObject(record);
  *next = position + 1;
  return 0;
}

int XmRecordCache::GetElemByIndex(uint64_t index, BmVariant* out) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (index >= entries.count) return 4;
  out->SetObject(entries[index]->record);
  return 0;
}
