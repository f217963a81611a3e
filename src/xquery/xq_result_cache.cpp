#include "xquery/xq_result_cache.h"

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
#include "xquery/xq_eval_context.h"

namespace {

struct XQueryCacheEntry {
  std::string scope;
  std::string key;
  uint64_t tag = 0;
  BmObject* result = nullptr;  // one reference
  int64_t lastUse = 0;
};

struct XQueryCache {
  std::mutex lock;
  std::vector<XQueryCacheEntry> entries;
  uint64_t drops = 0;
};

XQueryCache& Cache() {
  static XQueryCache cache;
  return cache;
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

// Under the cache's lock: idle entries swept and, at the limit, the least
// recently used one evicted, into released.
void MakeRoom(std::vector<XQueryCacheEntry>* entries, int64_t now,
              std::vector<BmObject*>* released) {
  for (size_t i = 0; i < entries->size();) {
    if (now - (*entries)[i].lastUse > kXqCacheMaxIdleSeconds) {
      released->push_back((*entries)[i].result);
      entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (entries->size() < kXqCacheMaxEntries) return;
  size_t oldest = 0;
  for (size_t i = 1; i < entries->size(); ++i) {
    if ((*entries)[i].lastUse < (*entries)[oldest].lastUse) oldest = i;
  }
  released->push_back((*entries)[oldest].result);
  entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(oldest));
}

}  // namespace

void CacheXQueryResult(const std::string& scope, const BmStr& text, uint64_t tag,
                       BmObject* result, int64_t now, uint64_t drops_before) {
  WriteLogLine("", QueryTextAsLogLine(StrConcatText("CACHING XQUERY RESULT: ", text)).Text(), 255);
  // The items are taken now: a lazy result would read its catalog at
  // every hit, and might outlive it.
  // A walk that fails keeps nothing: a cut-short copy is no answer.
  JsArray* items = JsArray::New();
  BmObject* walk = nullptr;
  int status = items == nullptr ? 5 : result->GetEnumerator(&walk);
  if (status == 0) {
    status = AppendXqSequence(items, walk);
    walk->Release();
  }
  if (status != 0) {
    if (items != nullptr) items->Release();
    ClearThreadError();  // the caller's own walk meets the failure again
    return;
  }
  std::vector<BmObject*> released;
  {
    std::lock_guard<std::mutex> hold(Cache().lock);
    // A drop while the query ran may concern records it read before the
    // change: such a result is never kept.
    if (Cache().drops == drops_before) {
      MakeRoom(&Cache().entries, now, &released);
      try {
        Cache().entries.push_back(
            XQueryCacheEntry{scope, std::string(text.Text(), text.length), tag, items, now});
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
