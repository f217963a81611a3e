/*
 * Keeps the results of remote queries in one process-wide list and drops what a local change may
 * have made stale. A query builds its key and tries Lookup; on a miss it opens a sequence on the
 * server and hands it to Store, with the list's mutex free during the round trip. Invalidation has
 * two separate targets: InvalidateLdsQueryCache searches the query texts of this list, while
 * NotifyLdsObjectChanged reaches the record caches of remote catalogs and leaves the list alone.
 */
#include "lds/lds_query_cache.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/current_application.h"
#include "app/lds_client_state.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/thread_error.h"
#include "documents/document_hooks.h"
#include "documents/xm_doc.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "lds/xm_lds_catalog.h"
#include "lds/xm_lds_seq.h"
#include "storage/catalog_update.h"
#include "storage/object_doc_url.h"
#include "storage/object_names.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"

namespace {

int64_t SystemSeconds() { return static_cast<int64_t>(time(nullptr)); }

// The key names the server too: one text may be asked of several servers.
struct CacheEntry {
  std::string key;
  int64_t stored = 0;
  Ref<XmLdsSeq> sequence;
};

struct QueryCache {
  std::mutex lock;
  std::vector<CacheEntry> entries;
};

QueryCache& Cache() {
  static QueryCache* cache = new QueryCache();  // request threads may outlive exit
  return *cache;
}

// Server address, a newline, then the query text. DropEntries cuts at the first newline to get the
// query back, so both must agree on this layout.
std::string CacheKey(const BmStr& query) {
  const BmStr server = GetLdsServerAddress();
  std::string key(server.Text(), server.length);
  key.push_back('\n');
  key.append(query.Text(), query.length);
  return key;
}

Ref<XmLdsSeq> Lookup(const std::string& key) {
  QueryCache& cache = Cache();
  const int64_t now = LdsQueryCacheClock();
  std::vector<Ref<XmLdsSeq>> expired;  // released outside the lock
  Ref<XmLdsSeq> found;
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    // The index advances only past a kept entry, because erase moves the next one into its place.
    // The scan ends at a match, so expired entries behind it stay until a later scan gets that
    // far.
    for (size_t i = 0; i < cache.entries.size();) {
      CacheEntry& entry = cache.entries[i];
      // With the limit of 3600, an entry stored at 1000 still answers at 4600 and is dropped at
      // 4601.
      if (now - entry.stored > kLdsQueryCacheSeconds) {
        expired.push_back(std::move(entry.sequence));
        cache.entries.erase(cache.entries.begin() + static_cast<ptrdiff_t>(i));
        continue;
      }
      if (entry.key == key) {
        found = entry.sequence;
        break;
      }
      ++i;
    }
  }
  return found;
}

// Two threads that miss the same key may both store it; Lookup then returns whichever entry stands
// first.
void Store(std::string key, const Ref<XmLdsSeq>& sequence) {
  QueryCache& cache = Cache();
  // Declared before the guard, hence destroyed after it: the old sequence loses this reference
  // only once the mutex is free.
  Ref<XmLdsSeq> replaced;
  std::lock_guard<std::mutex> guard(cache.lock);
  if (cache.entries.size() < kLdsQueryCacheMax) {
    cache.entries.push_back({std::move(key), LdsQueryCacheClock(), sequence});
    return;
  }
  CacheEntry& last = cache.entries.back();
  replaced = std::move(last.sequence);
  last = {std::move(key), LdsQueryCacheClock(), sequence};
}

// Calls drop with the query part of each key while the mutex is held. The mutex is not recursive,
// so drop must not call back into the cache.
template <typename Drop>
void DropEntries(Drop drop) {
  QueryCache& cache = Cache();
  std::vector<Ref<XmLdsSeq>> dropped;
  std::lock_guard<std::mutex> guard(cache.lock);
  for (size_t i = 0; i < cache.entries.size();) {
    const std::string& key = cache.entries[i].key;
    if (drop(std::string_view(key).substr(key.find('\n') + 1))) {
      dropped.push_back(std::move(cache.entries[i].sequence));
      cache.entries.erase(cache.entries.begin() + static_cast<ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// The spaces on both sides make the later text search match a whole word: " persons " is not found
// inside " oldpersons ".
std::string PluralKey(uint64_t type_name) {
  const BmStr plural = PluralizeName(MemberNameTable().GetName(type_name));
  return " " + std::string(plural.Text(), plural.length) + " ";
}

// The object type of an "x-db-obj" URL with its database; false otherwise.
bool ObjectTypeOf(const BmUrl& url, XmDb** db, ObjectTypeEntry** type) {
  if (std::strcmp(url.scheme.Text(), kObjectDocScheme) != 0) return false;
  BmStr type_name;
  BmVariant id;
  if (ParseObjectDocPath(url.path, &type_name, &id) != 0) return false;
  // Only the type name matters here, so an object the parsed id may hold is let go at once.
  ReleaseValueObject(id);
  XmApplication* app = GetCurrentApplication();
  uint64_t atom = 0;
  // FindAtom looks the name up without adding it, so a type name unknown to this process ends here
  // as "not an object type", with the thread's error cleared.
  if (app == nullptr || !MemberNameTable().FindAtom(type_name.Text(), type_name.length, &atom) ||
      app->ObtainDb(url.host, db) != 0) {
    ClearThreadError();
    return false;
  }
  *type = (*db)->FindObjectType(atom);
  return *type != nullptr;
}

// Every remote catalog of db that pass accepts has its cache invalidated.
template <typename Pass>
void InvalidateCatalogs(XmDb* db, Pass pass) {
  // The exclusive lock is held while pass runs, and std::shared_mutex is not recursive, so pass
  // must not take this lock again.
  std::unique_lock<std::shared_mutex> guard(db->catalogListLock);
  for (uint64_t i = 0; i < db->catalogs.Count(); ++i) {
    XmLdsCatalog* catalog = AsLdsCatalog(db->catalogs.At(i));
    if (catalog == nullptr || catalog->form == nullptr || !pass(catalog)) continue;
    catalog->InvalidateCache();
  }
}

bool IsRemoteDb(const XmDb* db) { return db->spec != nullptr && db->spec->shared; }

// Without a document, every remote catalog of the default database is invalidated; with one, just
// those whose type and conditions match it. A failure on the way means nothing to invalidate and
// is not reported to the caller.
void NotifyLegacy(XmDoc* doc) {
  XmApplication* app = GetCurrentApplication();
  if (app == nullptr) return;
  XmDb* db = nullptr;
  int status = 0;
  if (doc != nullptr) {
    int64_t id = 0;
    if (GetObjectDocId(doc->Url, &id) != 0) {
      ClearThreadError();
      return;
    }
    status = app->ObtainDb(doc->Url.host, &db);
  } else {
    status = app->ObtainDb(app->defaultDbName.Get(), &db);
  }
  if (status != 0) {
    ClearThreadError();
    return;
  }
  if (!IsRemoteDb(db)) return;
  InvalidateCatalogs(db, [doc](XmLdsCatalog* catalog) {
    if (doc == nullptr) return true;
    const bool accepts = DocTypeMatches(catalog, doc) && DocMatches(catalog, doc);
    // An error left by the matching must not stay on the thread, where the caller would find it
    // after its own work succeeded.
    ClearThreadError();
    return accepts;
  });
}

}  // namespace

int64_t (*LdsQueryCacheClock)() = &SystemSeconds;

int QueryLdsServer(const BmStr& query, const XqQueryOptions& options, bool use_cache,
                   BmVariant* out) {
  std::string key;
  if (use_cache) {
    key = CacheKey(query);
    if (Ref<XmLdsSeq> found = Lookup(key)) {
      out->SetObject(found.Detach());
      return 0;
    }
  }
  Ref<XmLdsSeq> sequence = Ref<XmLdsSeq>::Adopt(new XmLdsSeq());
  // A zero or negative count gives page 0, which also turns on the read-all argument of Open.
  const uint64_t page = options.count > 0 ? static_cast<uint64_t>(options.count) : 0;
  if (int status = sequence->Open(query, options.preloadForeignData != 0, page, page == 0)) {
    return status;
  }
  // Reached only after Open succeeded, so a failed query is asked again next time. The cache takes
  // its own reference before Detach gives this one to the caller.
  if (use_cache) Store(std::move(key), sequence);
  out->SetObject(sequence.Detach());
  return 0;
}

uint64_t LdsQueryCacheCount() {
  QueryCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  return cache.entries.size();
}

void InvalidateLdsQueryCache(const BmUrl& url) {
  // Every save of the process comes here: nothing to look up while the
  // cache is empty (always outside client mode and remote queries).
  if (LdsQueryCacheCount() == 0) return;
  if (url.scheme.IsEmpty()) {
    DropEntries([](std::string_view) { return true; });
    return;
  }
  XmDb* db = nullptr;
  ObjectTypeEntry* type = nullptr;
  if (!ObjectTypeOf(url, &db, &type)) return;
  std::vector<std::string> keys{PluralKey(type->name)};
  XmForm* form = type->form;
  // A type without a form of its own borrows its catalog's form, which is then asked for the base
  // object.
  if (form == nullptr && type->catalog != nullptr && type->catalog->form != nullptr) {
    form = type->catalog->form;
  }
  // A query over the base object's catalog may list this object too, so its plural is searched as
  // well. One level is followed, not the base's own base.
  if (form != nullptr && form->baseObject != 0 && db->FindObjectType(form->baseObject) != nullptr) {
    keys.push_back(PluralKey(form->baseObject));
  }
  DropEntries([&keys](std::string_view query) {
    for (const std::string& key : keys) {
      if (query.find(key) != std::string_view::npos) return true;
    }
    return false;
  });
}

void NotifyLdsObjectChanged(const BmUrl& url, XmDoc* doc) {
  if (!LdsClientMode()) return;
  if (!ObjectModel) {
    NotifyLegacy(doc);
    return;
  }
  // An empty URL names no particular object, so every remote catalog of the default database is
  // invalidated.
  if (url.scheme.IsEmpty()) {
    XmApplication* app = GetCurrentApplication();
    XmDb* db = nullptr;
    if (app == nullptr || app->ObtainDb(app->defaultDbName.Get(), &db) != 0) {
      ClearThreadError();
      return;
    }
    InvalidateCatalogs(db, [](XmLdsCatalog*) { return true; });
    return;
  }
  XmDb* db = nullptr;
  ObjectTypeEntry* type = nullptr;
  if (!ObjectTypeOf(url, &db, &type) || !IsRemoteDb(db)) return;
  const uint64_t type_name = type->name;
  InvalidateCatalogs(
      db, [type_name](XmLdsCatalog* catalog) { return catalog->objectType == type_name; });
}
