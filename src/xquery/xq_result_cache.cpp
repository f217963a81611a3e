#include "xquery/xq_result_cache.h"

#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "elements/elem_script_hooks.h"
#include "platform/tick_clock.h"
#include "script/js_array.h"
#include "xdb/xdb_storage.h"
#include "xquery/xq_eval_context.h"
#include "xquery/xq_storage_enumerators.h"

namespace {

struct XQueryCacheEntry {
  std::string scope;
  std::string key;
  uint64_t tag = 0;
  BmObject* result = nullptr;  // one reference: a record list or an array
  int64_t lastUse = 0;
  uint64_t bytes = 0;  // what the entry is counted as against kXqCacheMaxBytes
};

// A record list of the cache's: the record references of a block-file
// catalog query's answer, each record read from its block as the list is
// walked. It holds a reference on its catalog, so the catalog outlives the
// entry and every hit handed out from it.
class XqCachedRecordList final : public XqStorageSidsEnumerator {
 public:
  explicit XqCachedRecordList(XdbStorage* storage)
      : XqStorageSidsEnumerator(storage), catalog_(storage) {
    catalog_->AddRef();
  }

 protected:
  ~XqCachedRecordList() override { catalog_->Release(); }

 private:
  XmCatalog* catalog_;
};

bool IsRecordList(BmObject* result) {
  return strcmp(result->GetClassName().Text(), "XqStorageSidsEnumerator") == 0;
}

// A new list over the same record references and fields (one reference);
// null when memory runs out.
BmObject* CopyRecordList(BmObject* result) {
  auto* list = static_cast<XqStorageSidsEnumerator*>(result);
  auto* copy = new (std::nothrow) XqCachedRecordList(list->storage());
  if (copy == nullptr) return nullptr;
  int status = copy->entries.SetCount(list->entries.count);
  if (status == 0 && list->entries.count != 0) {
    memcpy(copy->entries.data, list->entries.data, list->entries.count * sizeof(IndexEntry));
  }
  for (uint64_t i = 0; status == 0 && i < list->fields.count; ++i) {
    status = copy->fields.Append(list->fields.data[i]);
  }
  if (status != 0) {
    copy->Release();
    return nullptr;
  }
  return copy;
}

uint64_t RecordListBytes(BmObject* result) {
  auto* list = static_cast<XqStorageSidsEnumerator*>(result);
  return 64 + list->entries.count * sizeof(IndexEntry) + list->fields.count * sizeof(uint64_t);
}

// What an item of a copied result is counted as: its slot, its text, and
// for an element (a record read whole) a flat estimate of its fields.
uint64_t ItemBytes(const BmVariant& value) {
  uint64_t bytes = 16 + value.text.length;
  if (value.kind == kKindObject) bytes += kXqCacheElementBytes;
  return bytes;
}

struct XQueryCache {
  std::mutex lock;
  std::vector<XQueryCacheEntry> entries;
  uint64_t drops = 0;
};

// Never destroyed: the entries hold catalogs and records whose release at
// static destruction could reach objects already gone, and what is still
// cached at exit stays reachable instead of reading as leaked.
XQueryCache& Cache() {
  static XQueryCache* cache = new XQueryCache;
  return *cache;
}

// Results are released after the lock is given up: their destruction may
// reach code that takes other locks.
void ReleaseAll(std::vector<BmObject*>* results) {
  for (BmObject* result : *results) result->Release();
  results->clear();
}

std::string ScopeOfCurrentApplication() {
  XmApplication* application = GetCurrentApplication();
  if (application == nullptr) return std::string();
  // The global application's key is empty; a tenant's never is.
  return std::string(application->tenantKey.Text(), application->tenantKey.length);
}

}  // namespace

XqResultCacheHooks& GetXqResultCacheHooks() {
  static XqResultCacheHooks hooks;
  return hooks;
}

uint64_t XqTicks() {
  auto clock = GetXqResultCacheHooks().ticks;
  return clock != nullptr ? clock() : platform::GetTickCount64();
}

bool LookupXQueryResult(const std::string& scope, const BmStr& text, int64_t now, BmObject** out) {
  const std::string_view key(text.Text(), text.length);
  BmObject* cached = nullptr;
  {
    std::lock_guard<std::mutex> hold(Cache().lock);
    for (XQueryCacheEntry& entry : Cache().entries) {
      if (entry.scope == scope && entry.key == key) {
        entry.lastUse = now;
        cached = entry.result;
        cached->AddRef();
        break;
      }
    }
  }
  if (cached == nullptr) return false;
  // A hit walks a list of its own: the walks of two hits never meet.
  if (IsRecordList(cached)) {
    BmObject* list = CopyRecordList(cached);
    cached->Release();
    if (list == nullptr) return false;
    *out = list;
    return true;
  }
  JsArray* copy = JsArray::New();
  const bool made = copy != nullptr && copy->AppendFromEnumerable(cached) == 0;
  cached->Release();
  if (!made) {
    if (copy != nullptr) copy->Release();
    return false;
  }
  *out = copy;
  return true;
}

namespace {

// Under the cache's lock: idle entries swept and, while the entries are
// at their limit or would pass the byte bound with bytes more, the least
// recently used one evicted, into released.
void MakeRoom(std::vector<XQueryCacheEntry>* entries, int64_t now, uint64_t bytes,
              std::vector<BmObject*>* released) {
  for (size_t i = 0; i < entries->size();) {
    if (now - (*entries)[i].lastUse > kXqCacheMaxIdleSeconds) {
      released->push_back((*entries)[i].result);
      entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  uint64_t total = 0;
  for (const XQueryCacheEntry& entry : *entries) total += entry.bytes;
  while (!entries->empty() &&
         (entries->size() >= kXqCacheMaxEntries || total + bytes > kXqCacheMaxBytes)) {
    size_t oldest = 0;
    for (size_t i = 1; i < entries->size(); ++i) {
      if ((*entries)[i].lastUse < (*entries)[oldest].lastUse) oldest = i;
    }
    total -= (*entries)[oldest].bytes;
    released->push_back((*entries)[oldest].result);
    entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(oldest));
  }
}

// What the cache keeps of result (one reference) and what it is counted
// as; null when the result cannot be kept (a walk that fails, or memory).
BmObject* KeptForm(BmObject* result, uint64_t* bytes) {
  if (IsRecordList(result)) {
    *bytes = RecordListBytes(result);
    return *bytes <= kXqCacheMaxBytes ? CopyRecordList(result) : nullptr;
  }
  // Any other result's items are taken now: a lazy one might read its
  // source at every hit, and might outlive it. A walk that fails, or one
  // past the byte bound, keeps nothing: a cut-short copy is no answer.
  JsArray* items = JsArray::New();
  BmObject* walk = nullptr;
  int status = items == nullptr ? 5 : result->GetEnumerator(&walk);
  *bytes = 64;
  uint64_t position = 0;
  while (status == 0) {
    BmVariant value;
    status = NextXqValue(walk, &position, &value);
    if (status != 0) break;
    *bytes += ItemBytes(value);
    status = *bytes > kXqCacheMaxBytes ? 5 : items->AppendCopy(value);
    ReleaseValueObject(value);
  }
  if (walk != nullptr) walk->Release();
  if (status == 4) return items;
  if (items != nullptr) items->Release();
  ClearThreadError();  // the caller's own walk meets a failure again
  return nullptr;
}

}  // namespace

void CacheXQueryResult(const std::string& scope, const BmStr& text, uint64_t tag,
                       BmObject* result, int64_t now, uint64_t drops_before) {
  WriteLogLine("", QueryTextAsLogLine(StrConcatText("CACHING XQUERY RESULT: ", text)).Text(), 255);
  uint64_t bytes = 0;
  BmObject* items = KeptForm(result, &bytes);
  if (items == nullptr) return;
  std::vector<BmObject*> released;
  {
    std::lock_guard<std::mutex> hold(Cache().lock);
    // A drop while the query ran may concern records it read before the
    // change: such a result is never kept.
    if (Cache().drops == drops_before) {
      MakeRoom(&Cache().entries, now, bytes, &released);
      try {
        Cache().entries.push_back(XQueryCacheEntry{scope, std::string(text.Text(), text.length),
                                                   tag, items, now, bytes});
        items = nullptr;
      } catch (const std::bad_alloc&) {
        // Best effort: the caller keeps its result, the cache goes without.
      }
    }
  }
  if (items != nullptr) released.push_back(items);
  ReleaseAll(&released);
}

void DropXQueryCacheEntries(uint64_t tag) {
  std::vector<BmObject*> released;
  {
    std::lock_guard<std::mutex> hold(Cache().lock);
    ++Cache().drops;
    std::vector<XQueryCacheEntry>& entries = Cache().entries;
    for (size_t i = 0; i < entries.size();) {
      if (entries[i].tag == 0 || entries[i].tag == tag) {
        released.push_back(entries[i].result);
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  ReleaseAll(&released);
}

uint64_t XQueryCacheDropCount() {
  std::lock_guard<std::mutex> hold(Cache().lock);
  return Cache().drops;
}

uint64_t XQueryCacheBytes() {
  std::lock_guard<std::mutex> hold(Cache().lock);
  uint64_t total = 0;
  for (const XQueryCacheEntry& entry : Cache().entries) total += entry.bytes;
  return total;
}

uint64_t XQueryCacheSize() {
  std::lock_guard<std::mutex> hold(Cache().lock);
  return Cache().entries.size();
}

void ClearXQueryCache() {
  std::vector<BmObject*> released;
  {
    std::lock_guard<std::mutex> hold(Cache().lock);
    ++Cache().drops;
    for (XQueryCacheEntry& entry : Cache().entries) released.push_back(entry.result);
    Cache().entries.clear();
  }
  ReleaseAll(&released);
}

bool LookupXQueryResultNow(const BmStr& text, BmObject** out) {
  return LookupXQueryResult(ScopeOfCurrentApplication(), text, static_cast<int64_t>(time(nullptr)),
                            out);
}

void CacheXQueryResultNow(const BmStr& text, uint64_t tag, BmObject* result,
                          uint64_t drops_before) {
  CacheXQueryResult(ScopeOfCurrentApplication(), text, tag, result,
                    static_cast<int64_t>(time(nullptr)), drops_before);
}
