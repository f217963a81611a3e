/*
 * Turns table rows into record elements along two paths. In full mode the rows go through
 * ReadAllRows into the record cache, and size, enumeration and lookups first call LoadFullCache,
 * because a change may have made the cache incomplete since the last call. In query mode OpenSeq
 * wraps an open recordset in a sequence, and a lookup by id goes through the XQuery engine.
 * InvalidateDocCatalogCaches closes the circle: it tells the caches of matching catalogs that
 * their rows may have changed.
 */
#include "ado/xm_sql_catalog.h"

#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include "ado/xm_sql_seq.h"
#include "ado/xm_sql_storage_provider.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "documents/document_hooks.h"
#include "documents/xm_doc.h"
#include "elements/elem_fields.h"
#include "elements/elem_script_hooks.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "script/js_ole_object.h"
#include "sql/sql_builder.h"
#include "sql/sql_catalog.h"
#include "storage/catalog_update.h"
#include "storage/object_doc_url.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_record_cache.h"

namespace {

// Only null, undefined and "" count as empty; the number 0 is a real key and is looked up.
bool IsEmptyKey(const BmVariant& key) {
  return key.kind == kKindNull || key.kind == kKindUndefined ||
         (key.kind == kKindString && key.text.IsEmpty());
}

// Reads the rows of an open recordset into the cache. Only an EOF read as
// true ends it well: a row or an EOF that cannot be read is the failure.
int ReadAllRows(BmObject* rows, XmFormElem* record_form, XmRecordCache* cache) {
  // The empty filter selects every field of the record form, which matches the full column list
  // that SelectFrom asks for.
  const TArray<uint64_t> no_filter;
  while (true) {
    bool eof = true;
    if (int status = AdoRsReadEof(rows, &eof)) return status;
    if (eof) return 0;
    XmElem* record = nullptr;
    if (int status = CreateFieldsElem(record_form, no_filter, &record)) return status;
    int status = AdoRsExtractRecord(rows, no_filter, record);
    if (status == 0) status = cache->AddRecord(record, true);
    // The cache keeps a reference of its own, so this one is given back whether or not the record
    // was added.
    record->Release();
    if (status == 0) status = AdoRsMoveNext(rows);
    if (status != 0) return status;
  }
}

}  // namespace

// Answers 5 when memory runs out. The constructor cannot return a status, so a cache it failed to
// allocate is noticed here, before anyone can use the catalog.
int XmSqlStorageProvider::CreateCatalog(XmDb* db, XmForm* catalog_form, XmCatalog** out) {
  auto* catalog = new (std::nothrow) XmSqlCatalog(db, catalog_form, this);
  if (catalog == nullptr) return 5;
  if (catalog->recordCache == nullptr) {
    catalog->Release();
    return 5;
  }
  *out = catalog;
  return 0;
}

XmSqlCatalog::XmSqlCatalog(XmDb* db, XmForm* catalog_form, XmSqlStorageProvider* sql_provider)
    : XmCatalog(db, catalog_form), provider(sql_provider) {
  // The cache is made linear unless the record form has an integer "id" element.
  const XmFormElem* id = recordElem != nullptr ? recordElem->ChildByName("id") : nullptr;
  const bool linear = id == nullptr || id->type != kFormElemInteger;
  recordCache = new (std::nothrow) XmRecordCache(linear, kQueryCacheLimit);
  uint64_t rows = 0;
  // A table of 500 rows gives full mode and one of 501 query mode; for a hierarchical form the
  // border lies between 4000 and 4001. The count is compared only when it succeeded, since rows
  // would otherwise still be 0 and look like a small table.
  if (recordCache != nullptr && CountRows(&rows) == 0) {
    const bool hier = form != nullptr && form->hier;
    if (rows <= (hier ? kSmallHierTable : kSmallTable)) {
      mode = kFullMode;
      // A full cache must hold every row even if the table grows later, so the limit for query
      // mode is taken away.
      recordCache->maximum = 0;
    }
  }
}

// Gives up only the catalog's own reference. An enumeration handed out in full mode holds another
// one and can outlive the catalog.
XmSqlCatalog::~XmSqlCatalog() {
  if (recordCache != nullptr) recordCache->Release();
}

BmStr XmSqlCatalog::GetClassName() const { return BmStr::FromText("XmSqlCatalog"); }

BmStr XmSqlCatalog::TableText(bool no_lock) const {
  BmStr text = provider->ShortenIdentifier(MemberNameTable().GetName(name));
  return no_lock ? StrConcat(text, BmStr::FromText(provider->NoLockSuffix())) : text;
}

BmStr XmSqlCatalog::SelectFrom(const BmStr& table) const {
  SqlBuilder sql;
  sql << "SELECT " << provider->BuildFieldExpr(recordElem, TArray<uint64_t>(), BmStr()) << " FROM "
      << table;
  return sql.Str();
}

// The count statement should select the same rows as sql, because the sequence reports its result
// as the size. XmSqlSeq::New takes over the recordset even when it fails, so rows is not released
// here.
int XmSqlCatalog::OpenSeq(const BmStr& sql, const BmStr& count_sql, const TArray<uint64_t>& filter,
                          XmSqlSeq** out) {
  JsOleObject* connection = nullptr;
  if (int status = provider->OpenAdoConnection(&connection)) return status;
  JsOleObject* rows = nullptr;
  int status = XmSqlStorageProvider::OpenRecordset(connection, sql, &rows);
  // The recordset keeps its connection alive as long as it needs it.
  connection->Release();
  if (status != 0) return status;
  return XmSqlSeq::New(provider, recordElem, rows, sql, count_sql, filter, out);
}

// Asks the server each time and writes *count only on success. A negative count is turned into 0
// before the unsigned cast.
int XmSqlCatalog::CountRows(uint64_t* count) {
  JsOleObject* connection = nullptr;
  if (int status = provider->OpenAdoConnection(&connection)) return status;
  JsOleObject* rows = nullptr;
  int status = XmSqlStorageProvider::OpenRecordset(
      connection, StrConcatText("SELECT count(*) FROM ", TableText(true)), &rows);
  if (status == 0) {
    BmVariant value;
    int64_t n = 0;
    status = AdoRsGetField(rows, BmStr(), &value);
    if (status == 0) status = value.ToInt64(&n);
    // Released whether or not the conversion worked, since the value read may be an object.
    ReleaseValueObject(value);
    rows->Release();
    if (status == 0) *count = n > 0 ? static_cast<uint64_t>(n) : 0;
  }
  connection->Release();
  return status;
}

int XmSqlCatalog::GetSize(uint64_t* count) {
  if (mode != kFullMode) return CountRows(count);
  if (int status = LoadFullCache()) return status;
  // LoadFullCache has returned by now and other threads may change the entries, so the count is
  // read under the cache's lock.
  std::lock_guard<std::recursive_mutex> guard(recordCache->Lock());
  *count = recordCache->entries.count;
  return 0;
}

// In both modes the caller receives one reference to release: an added one on the shared cache, or
// the only one of a new sequence.
int XmSqlCatalog::GetEnumerator(BmObject** out) {
  if (mode == kFullMode) {
    if (int status = LoadFullCache()) return status;
    recordCache->AddRef();
    *out = recordCache;
    return 0;
  }
  const BmStr table = TableText(true);
  XmSqlSeq* seq = nullptr;
  if (int status = OpenSeq(SelectFrom(table), StrConcatText("SELECT count(*) FROM ", table),
                           TArray<uint64_t>(), &seq)) {
    return status;
  }
  *out = seq;
  return 0;
}

// Full mode searches the cache and query mode sends a WHERE clause to the server; both append to
// out without clearing it.
int XmSqlCatalog::FindRecords(const BmVariant& value, uint64_t key_atom, JsArray* out) {
  if (mode == kFullMode) {
    if (int status = LoadFullCache()) return status;
    VariantArray found;
    int status = 0;
    {
      // The lock covers the search alone. The records found hold their own references, so they
      // stay valid while they are appended after it is released.
      std::lock_guard<std::recursive_mutex> guard(recordCache->Lock());
      status = BmObject::FindAllByKey(recordCache, value, key_atom, &found);
    }
    // The found records carry a reference each, given back here.
    for (BmVariant* record : found) {
      // After a failed append the loop still runs to its end, because the remaining records have
      // references to give back.
      if (status == 0) status = out->AppendCopy(*record);
      ReleaseValueObject(*record);
    }
    FreeVariantArray(&found);
    return status;
  }
  // No value equals NULL: an absent value asks for the empty fields.
  const bool is_null =
      value.kind == kKindNull || value.kind == kKindUndefined ||
      (provider->dialect == kSqlDialectOracle && value.kind == kKindString && value.text.IsEmpty());
  // Oracle stores "" as NULL, so an empty string takes the IS NULL branch there, while on MS SQL
  // it is compared as a literal. For a field "code", the value 7 asks for code = 7 and null asks
  // for code IS NULL.
  SqlBuilder condition;
  condition << " WHERE " << provider->ShortenIdentifier(MemberNameTable().GetName(key_atom));
  if (is_null) {
    condition << " IS NULL";
  } else {
    condition << " = " << provider->FormatSqlLiteral(value);
  }
  const BmStr table = TableText(false);
  XmSqlSeq* seq = nullptr;
  if (int status =
          OpenSeq(StrConcat(SelectFrom(table), condition.Str()),
                  StrConcat(StrConcatText("SELECT count(*) FROM ", table), condition.Str()),
                  TArray<uint64_t>(), &seq)) {
    return status;
  }
  // The sequence is read to its end here, so it can go at once, and its recordset with it.
  int status = out->AppendFromEnumerable(seq);
  seq->Release();
  return status;
}

int XmSqlCatalog::FindByKey(const BmVariant& key, uint64_t field, BmObject** out) {
  if (field != 0 && field != MemberNameTable().InternText("id")) {
    return BmObject::FindByKey(key, field, out);
  }
  if (IsEmptyKey(key)) return 4;
  if (mode == kFullMode) {
    if (int status = LoadFullCache()) return status;
  }
  {
    // The search and the AddRef happen under one lock, so no other thread can drop the entry and
    // destroy the record in between.
    std::lock_guard<std::recursive_mutex> guard(recordCache->Lock());
    if (RecordCacheEntry* entry = recordCache->FindById(key)) {
      entry->record->AddRef();
      *out = entry->record;
      return 0;
    }
  }
  // A full cache holds the whole table, so a miss there is final and no query follows.
  if (mode == kFullMode) return 4;
  XmElem* record = nullptr;
  // Runs without the cache lock, so other lookups need not wait for the server.
  if (int status = FindByIdXQuery(key, &record)) return status;
  // Not cached for want of memory, the record is still the answer.
  (void)recordCache->AddRecord(record, false);
  *out = record;
  return 0;
}

// For a catalog named "orders" and the id 7 the query reads: for $elem in orders where $elem/id =
// 7 return $elem. Answers 3 when no XQuery engine is hooked in.
int XmSqlCatalog::FindByIdXQuery(const BmVariant& id, XmElem** out) {
  SqlXQueryHooks& hooks = GetSqlXQueryHooks();
  if (hooks.exec_xquery == nullptr) return 3;
  SqlBuilder text;
  text << "for $elem in " << MemberNameTable().GetName(name)
       << " where $elem/id = " << ValueToXQueryLiteral(id, -1) << " return $elem";
  BmVariant result;
  if (int status = hooks.exec_xquery(text.Str(), true, &result)) return status;
  if (result.kind != kKindObject || result.object == nullptr) {
    ReleaseValueObject(result);
    return RaiseError("Value is not an object");
  }
  BmObject* enumerator = nullptr;
  int status = result.object->GetEnumerator(&enumerator);
  result.object->Release();
  if (status != 0) return status;
  BmVariant first;
  uint64_t next = 0;
  // Only the first result is taken. A status from an empty result is passed on unchanged, and
  // FindByKey returns it to its caller.
  status = enumerator->GetNext(0, &first, &next);
  enumerator->Release();
  if (status != 0) return status;
  if (first.kind != kKindObject || first.object == nullptr) {
    ReleaseValueObject(first);
    return RaiseError("Value is not an object");
  }
  *out = static_cast<XmElem*>(first.object);
  return 0;
}

int XmSqlCatalog::LoadFullCache() {
  if (mode != kFullMode) return 0;
  bool need_load = false;
  // Only the thread that is told to load goes on. A thread that finds the cache complete returns
  // here.
  if (int status = recordCache->LockFull(&need_load)) return status;
  if (!need_load) return 0;
  JsOleObject* connection = nullptr;
  int status = provider->OpenAdoConnection(&connection);
  if (status == 0) {
    JsOleObject* rows = nullptr;
    // Read without NOLOCK: that hint lets SQL Server return uncommitted rows, and here they would
    // stay in the cache.
    status = XmSqlStorageProvider::OpenRecordset(connection, SelectFrom(TableText(false)), &rows);
    if (status == 0) {
      status = ReadAllRows(rows, recordElem, recordCache);
      rows->Release();
    }
    connection->Release();
  }
  // Must be reached on every path once LockFull has asked for a load, a failed connection
  // included, because other threads wait for the load to end.
  recordCache->EndFullLoad(status == 0);
  return status;
}

// The host part of the document's URL names the database. A document outside the object scheme, or
// with a path that does not parse, belongs to no catalog and changes nothing. Without a document
// the default database is used and all its SQL catalogs are reset.
void InvalidateDocCatalogCaches(XmDoc* doc) {
  if (LdsClientMode()) return;
  BmStr db_name;
  if (doc != nullptr) {
    const BmUrl& url = doc->Url;
    BmStr type_name;
    BmVariant id;
    if (!SchemeIs(url, kObjectDocScheme) || ParseObjectDocPath(url.path, &type_name, &id) != 0) {
      return;
    }
    db_name = url.host;
  } else {
    db_name = DefaultDbName();
  }
  // A database not open yet has no cached records: none is opened here.
  XmDb* db = CurrentDbRegistry().FindDb(db_name);
  if (db == nullptr || dynamic_cast<XmSqlStorageProvider*>(db->ownStorage) == nullptr) return;
  std::vector<XmSqlCatalog*> catalogs;
  {
    // Only the pointers are collected under the shared lock; the matching follows after it is
    // released.
    std::shared_lock<std::shared_mutex> guard(db->catalogListLock);
    for (uint64_t i = 0; i < db->catalogs.Count(); ++i) {
      if (auto* catalog = dynamic_cast<XmSqlCatalog*>(db->catalogs.At(i))) {
        catalogs.push_back(catalog);
      }
    }
  }
  // Catalogs live as long as their database; the match tests may run form
  // code, so no list lock is held meanwhile.
  for (XmSqlCatalog* catalog : catalogs) {
    if (doc != nullptr && !(DocTypeMatches(catalog, doc) && DocMatches(catalog, doc))) continue;
    // Query mode is notified as well, since its cache may hold the old record under its id.
    catalog->recordCache->NoteChange();
  }
}
