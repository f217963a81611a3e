/*
 * Serves a catalog whose records live on the data server, choosing between direct queries, a
 * partial cache and a full load by mode_. FindByKey looks in the record cache where the mode
 * allows it and falls back to FetchRecordById, while enumeration either returns the filled cache
 * itself or the server's sequence. LoadFully fills the cache between LockFull and EndFullLoad, and
 * InvalidateCache makes the size unknown again. The mode and the size are atomics read without a
 * lock, whereas looking up a cache entry and taking its reference need the cache's lock.
 */
#include "lds/xm_lds_catalog.h"

#include <cstring>
#include <new>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "elements/elem_script_hooks.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "lds/lds_query_cache.h"
#include "lds/xm_lds_seq.h"

namespace {

// Looks at the id field of the first child of the form's top element. A missing form, record or id
// field counts as integer, so only an id declared with another type selects the linear cache.
bool IdIsInteger(const XmForm* form) {
  const XmFormElem* record =
      form != nullptr && form->topElem != nullptr && form->topElem->children.count > 0
          ? form->topElem->children[0]
          : nullptr;
  const XmFormElem* id = record != nullptr ? record->ChildByName("id") : nullptr;
  return id == nullptr || id->type == kFormElemInteger;
}

// Direct access is tested first and so wins when a form sets both flags.
int32_t ModeOf(const XmForm* form) {
  if (form == nullptr) return kLdsPartial;
  if (form->ldsDirectAccess) return kLdsDirect;
  if (form->ldsCaching) return kLdsFull;
  return kLdsPartial;
}

// Null, undefined and the empty string name no record; 0 is not empty and is looked up as usual.
bool IsEmptyKey(const BmVariant& key) {
  if (key.kind == kKindNull || key.kind == kKindUndefined) return true;
  return key.kind == kKindString && key.ToStr().length == 0;
}

// The catalog's own name is the whole query, which yields all its records. The caller receives the
// result's reference.
int QueryCatalog(const XmLdsCatalog* catalog, BmObject** out) {
  XqQueryOptions options;
  BmVariant result;
  const BmStr query = MemberNameTable().GetName(catalog->name);
  if (int status = QueryLdsServer(query, options, false, &result)) return status;
  *out = result.object;
  return 0;
}

}  // namespace

XmLdsCatalog::XmLdsCatalog(XmDb* db, XmForm* catalog_form) : XmCatalog(db, catalog_form) {
  mode_ = ModeOf(catalog_form);
  SetCacheIndexing();
}

void XmLdsCatalog::SetCacheIndexing() {
  const bool linear = !IdIsInteger(form);
  // A maximum of 0 means no limit: full mode must hold every record, since a miss there is taken
  // as proof that the record does not exist.
  const uint32_t maximum = mode_.load() == kLdsFull ? 0 : kLdsCatalogCacheMax;
  // Replacing the cache throws away its records, so it is kept when the form leaves both settings
  // as they were.
  if (cache_ && cache_->linear == linear && cache_->maximum == maximum) return;
  cache_ = Ref<XmRecordCache>::Adopt(new XmRecordCache(linear, maximum));
}

int XmLdsCatalog::InitAfterFormLoad(XmForm*) {
  // Full mode is sticky: SetFullCaching may have chosen it although the form does not ask for it,
  // and a form load must not take that back.
  if (mode_.load() != kLdsFull) mode_ = ModeOf(form);
  SetCacheIndexing();
  return 0;
}

int XmLdsCatalog::SetFullCaching() {
  mode_ = kLdsFull;
  // Lifts the limit of the existing cache in place, so records already held stay.
  std::lock_guard<std::recursive_mutex> guard(cache_->Lock());
  cache_->maximum = 0;
  return 0;
}

XmRecordCache* XmLdsCatalog::PartialCache() {
  return mode_.load() == kLdsPartial ? cache_.get() : nullptr;
}

int XmLdsCatalog::GetSize(uint64_t* count) {
  // The flag is tested before size_ is read, matching the order in LoadFully, which stores the
  // count first.
  if (!sizeKnown_.load()) return 3;
  *count = size_.load();
  return 0;
}

void XmLdsCatalog::InvalidateCache() {
  cache_->NoteChange();
  sizeKnown_ = false;
}

// Once LockFull reports that a load is needed, EndFullLoad has to follow whatever happens. That is
// why failures in between are kept in status rather than returned.
int XmLdsCatalog::LoadFully() {
  bool need_load = false;
  if (int status = cache_->LockFull(&need_load)) return status;
  if (!need_load) return 0;
  BmObject* found = nullptr;
  int status = QueryCatalog(this, &found);
  if (status == 0) {
    Ref<BmObject> result = Ref<BmObject>::Adopt(found);
    BmVariant item;
    uint64_t next = 0;
    for (uint64_t at = 0; (status = result->GetNext(at, &item, &next)) == 0; at = next) {
      Ref<BmObject> record = Ref<BmObject>::Adopt(item.object);
      // Items that are not records are skipped and do not fail the load.
      if (!record || !record->IsClass("XmElem")) continue;
      if ((status = cache_->AddRecord(static_cast<XmElem*>(record.get()), true)) != 0) break;
    }
    // 4 is the sequence's normal end, not a failure, so the error it left on the thread is cleared
    // too.
    if (status == 4) {
      ClearThreadError();
      status = 0;
    }
  }
  cache_->EndFullLoad(status == 0);
  if (status != 0) return status;
  uint64_t count = 0;
  (void)cache_->GetSize(&count);  // cannot fail
  size_ = count;
  sizeKnown_ = true;
  return 0;
}

int XmLdsCatalog::GetEnumerator(BmObject** out) {
  if (mode_.load() == kLdsFull) {
    // Only a hint that a load may be needed; LoadFully decides again through LockFull, so two
    // callers arriving here together do not both fill the cache.
    if (!cache_->complete || cache_->loading) {
      if (int status = LoadFully()) return status;
    }
    // The cache serves as the enumerator, and the caller owns this extra reference.
    cache_->AddRef();
    *out = cache_.get();
    return 0;
  }
  BmObject* sequence = nullptr;
  if (int status = QueryCatalog(this, &sequence)) return status;
  uint64_t size = 0;
  // A sequence that does not know its total yet is no error: the catalog's size is left as it was
  // and the records can still be walked.
  if (sequence->GetSize(&size) == 0) {
    size_ = size;
    sizeKnown_ = true;
  } else {
    ClearThreadError();
  }
  *out = sequence;
  return 0;
}

// For a catalog named orders the query reads "for $elem in orders where $elem/id = ", then the key
// as a literal, then " return $elem". Writing the key through ValueToXQueryLiteral keeps a string
// key from being read as query text.
int XmLdsCatalog::FetchRecordById(const BmVariant& key, XmElem** out) {
  std::string query = "for $elem in ";
  const BmStr name = MemberNameTable().GetName(this->name);
  const BmStr literal = ValueToXQueryLiteral(key.GetPrimitive(), 1000);
  query.append(name.Text(), name.length).append(" where $elem/id = ");
  query.append(literal.Text(), literal.length).append(" return $elem");
  BmVariant result;
  if (int status =
          QueryLdsServer(BmStr::FromText(query.c_str()), XqQueryOptions(), false, &result)) {
    return status;
  }
  Ref<BmObject> sequence = Ref<BmObject>::Adopt(result.object);
  BmVariant item;
  uint64_t next = 0;
  // No match shows up here as status 4, which is passed on as "not found".
  if (int status = sequence->GetNext(0, &item, &next)) return status;
  Ref<BmObject> record = Ref<BmObject>::Adopt(item.object);
  if (!record || !record->IsClass("XmElem")) return 4;
  *out = static_cast<XmElem*>(record.get());
  (*out)->AddRef();
  return 0;
}

int XmLdsCatalog::FindByKey(const BmVariant& key, uint64_t field, BmObject** out) {
  if (int status = EnsureForm()) return status;
  // Only the id has a cache and a server query of its own; a lookup by any other field goes to the
  // base class.
  if (field != 0 && field != MemberNameTable().InternText("id")) {
    return BmObject::FindByKey(key, field, out);
  }
  if (IsEmptyKey(key)) return 4;
  const int32_t mode = mode_.load();
  XmElem* record = nullptr;
  if (mode == kLdsDirect) {
    if (int status = FetchRecordById(key, &record)) return status;
    *out = record;
    return 0;
  }
  if (mode == kLdsFull && (!cache_->complete || cache_->loading)) {
    if (int status = LoadFully()) return status;
  }
  {
    // The lock covers both the search and the AddRef, since another thread could otherwise drop
    // the entry in between.
    std::lock_guard<std::recursive_mutex> guard(cache_->Lock());
    if (RecordCacheEntry* entry = cache_->FindById(key.GetPrimitive())) {
      entry->record->AddRef();
      *out = entry->record;
      return 0;
    }
  }
  // After a full load a miss is final, so the server is not asked.
  if (mode == kLdsFull) return 4;
  // Runs without the cache's lock, so a slow server does not hold up other lookups.
  if (int status = FetchRecordById(key, &record)) return status;
  (void)cache_->AddRecord(record, false);  // an id without an integer key is just not cached
  ClearThreadError();
  *out = record;
  return 0;
}

XmLdsCatalog* AsLdsCatalog(XmCatalog* catalog) {
  // The class name is checked first because the static_cast itself verifies nothing.
  if (catalog == nullptr || !catalog->IsClass("XmLdsCatalog")) return nullptr;
  return static_cast<XmLdsCatalog*>(catalog);
}

int OpenLdsCatalog(XmDb* db, XmForm* form, const BmUrl&, ObjectTypeEntry*, XmCatalog** out) {
  auto* catalog = new (std::nothrow) XmLdsCatalog(db, form);
  if (catalog == nullptr) return 5;
  *out = catalog;
  return 0;
}
