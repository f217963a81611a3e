/*
 * Presents one SQL table as a catalog of records, from memory when the table is small and by query
 * otherwise. The constructor counts the rows and sets mode 2 for a small table; from then on
 * EnsureAllLoaded fills recordCache with the whole table before a lookup, a walk or a size is
 * answered. In other modes lookups run queries, and FindByKey offers the records it loaded to the
 * cache. The cache is shared between requests and read under its lock.
 * SqlStorage::NoteTableChanged tells the cache and the remembered row count that the table has
 * changed.
 */
#include "sql/sql_catalog.h"

#include <mutex>
#include <new>
#include <shared_mutex>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "elements/elem_script_hooks.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "sql/sql_builder.h"
#include "sql/sql_seq.h"
#include "sql/sql_storage.h"
#include "storage/xm_db.h"
#include "storage/xm_record_cache.h"
#include "util/global_settings.h"

namespace {

constexpr uint32_t kCacheLimit = 4000;
// Loads of the whole table a walk waits for before it reads the table.
constexpr int kCompleteLoadTries = 4;

bool NoLockSetting() {
  return GlobalSettings.GetValue("SQL-NOLOCK") == nullptr || IsGlobalSettingOn("SQL-NOLOCK");
}

// Runs a query through a one-page sequence and hands each record to take
// (which keeps its own reference if it wants one).
template <typename Take>
int ForEachRecord(SqlStorage* storage, SqlCatalog* catalog, const BmStr& query,
                  const BmStr& count_query, Take take) {
  SqlSeq* seq = SqlSeq::New(storage, catalog, query, count_query, TArray<uint64_t>(), 0);
  if (seq == nullptr) return 5;
  int status = seq->LoadPage(0);
  uint64_t position = 0;
  while (status == 0) {
    BmVariant value;
    uint64_t next = 0;
    status = seq->GetNext(position, &value, &next);
    // Status 4 marks the end of the sequence and is turned into success; another status, also one
    // from take, ends the loop and is returned.
    if (status == 4) {
      status = 0;
      break;
    }
    if (status != 0) break;
    status = take(static_cast<XmElem*>(value.object));
    value.object->Release();
    position = next;
  }
  seq->Release();
  return status;
}

}  // namespace

SqlXQueryHooks& GetSqlXQueryHooks() {
  static SqlXQueryHooks hooks;
  return hooks;
}

// The constructor cannot return a status, so a null recordCache is how its failed allocation
// shows. A failed row count is no error here: the catalog then just keeps its initial mode.
int SqlStorage::CreateCatalog(XmDb* database_object, XmForm* catalog_form, XmCatalog** out) {
  auto* catalog = new (std::nothrow) SqlCatalog(database_object, catalog_form, this);
  if (catalog == nullptr) return 5;
  if (catalog->recordCache == nullptr) {
    catalog->Release();
    return 5;
  }
  *out = catalog;
  return 0;
}

void SqlStorage::NoteTableChanged(const BmStr& table_name) {
  if (db == nullptr) return;
  std::shared_lock<std::shared_mutex> guard(db->catalogListLock);
  for (uint64_t i = 0; i < db->catalogs.Count(); ++i) {
    auto* catalog = dynamic_cast<SqlCatalog*>(db->catalogs.At(i));
    if (catalog == nullptr || catalog->recordCache == nullptr) continue;
    if (!MemberNameTable().GetName(catalog->name).EqualsNoCase(table_name)) continue;
    catalog->recordCache->NoteChange();
    catalog->ForgetRowCount();
  }
}

SqlCatalog::SqlCatalog(XmDb* db, XmForm* catalog_form, SqlStorage* sql_storage)
    : XmCatalog(db, catalog_form), storage(sql_storage) {
  const XmFormElem* id = recordElem != nullptr ? recordElem->ChildByName("id") : nullptr;
  bool linear = id == nullptr || id->type != kFormElemInteger;
  recordCache = new (std::nothrow) XmRecordCache(linear, kCacheLimit);
  uint64_t rows = 0;
  if (recordCache != nullptr && CountRows(&rows) == 0) {
    bool hier = form != nullptr && form->hier;
    if (rows <= (hier ? kSmallHierTable : kSmallTable)) {
      mode = 2;
      // Mode 2 answers misses from the cache alone, so the cap of 4000, which could leave records
      // out, is replaced by 0.
      recordCache->maximum = 0;
    }
  }
}

SqlCatalog::~SqlCatalog() {
  if (recordCache != nullptr) recordCache->Release();
}

BmStr SqlCatalog::GetClassName() const { return BmStr::FromText("SqlCatalog"); }

// no_lock only asks for the hint, which is added for SQL Server alone and while the setting
// permits. Counts and table walks ask for it; FindRecords and the full load do not, and NOLOCK can
// return uncommitted rows.
BmStr SqlCatalog::TableText(bool no_lock) const {
  BmStr text = storage->QuoteIdentifier(MemberNameTable().GetName(name));
  if (no_lock && storage->dbType == kSqlDbMsSql && NoLockSetting()) {
    text = StrConcat(text, BmStr::FromText(" WITH (NOLOCK)"));
  }
  return text;
}

BmStr SqlCatalog::SelectList() const {
  return storage->BuildSelectColumns(recordElem, TArray<uint64_t>(), BmStr());
}

int SqlCatalog::CountRows(uint64_t* count) {
  SqlConnObject* connection = nullptr;
  if (int status = storage->AcquireConnection(&connection)) return status;
  BmObject* rows = nullptr;
  int status = storage->QueryRows(connection,
                                  StrConcatText("SELECT count(*) FROM ", TableText(true)), &rows);
  if (status == 0) {
    BmVariant value;
    status = storage->connector->GetField(rows, BmStr(), &value);
    int64_t n = 0;
    if (status == 0) status = value.ToInt64(&n);
    ReleaseValueObject(value);
    storage->connector->CloseRecordset(rows);
    if (status == 0) {
      *count = static_cast<uint64_t>(n);
      // The remembered count changes only on success, so a failed query keeps the earlier one.
      rowCount_ = *count;
      rowCountKnown_ = true;
    }
  }
  storage->ReleaseConnection(connection);
  return status;
}

int SqlCatalog::GetSize(uint64_t* count) {
  if (mode != 2) return CountRows(count);
  if (int status = EnsureAllLoaded()) return status;
  std::lock_guard<std::recursive_mutex> guard(recordCache->Lock());
  *count = recordCache->entries.count;
  return 0;
}

// Never runs a query: a complete cache gives its own count, otherwise the last CountRows result
// serves until it is forgotten. False leaves count untouched.
bool SqlCatalog::KnownSize(uint64_t* count) {
  {
    std::lock_guard<std::recursive_mutex> guard(recordCache->Lock());
    if (recordCache->complete) {
      *count = recordCache->entries.count;
      return true;
    }
  }
  if (!rowCountKnown_) return false;
  *count = rowCount_;
  return true;
}

int SqlCatalog::GetEnumerator(BmObject** out) {
  // Another request's save empties the shared cache at once: a walk over
  // the cache itself would end early and miss records, even one its own
  // request has just saved. A walk gets the records of a complete load;
  // while saves keep emptying the cache, it reads the table instead.
  for (int attempt = 0; mode == 2 && attempt < kCompleteLoadTries; ++attempt) {
    if (int status = EnsureAllLoaded()) return status;
    std::lock_guard<std::recursive_mutex> guard(recordCache->Lock());
    // A save can empty the cache between the load and this lock, so the state is checked again
    // under it. After four such tries the loop ends and the table is read below.
    if (!recordCache->complete) continue;
    // A separate list, so that the walk needs no lock and later changes to the cache do not
    // shorten it.
    JsArray* records = JsArray::New();
    if (records == nullptr) return 5;
    for (const RecordCacheEntry* entry : recordCache->entries) {
      BmVariant record;
      record.SetObject(entry->record);
      if (records->AppendCopy(record) != 0) {
        records->Release();
        return 5;
      }
    }
    *out = records;
    return 0;
  }
  SqlBuilder query;
  query << "SELECT " << SelectList() << " FROM " << TableText(true);
  uint64_t page_size = 0;
  // Pages need a fixed order, as without ORDER BY the server may repeat or skip rows between them.
  // For PostgreSQL the tail is ORDER BY id ASC OFFSET $1 LIMIT $2, with id quoted and a page size
  // of 100000.
  if (storage->usePagination) {
    query << " ORDER BY " << storage->QuoteIdentifier(BmStr::FromText("id")) << " ASC OFFSET "
          << storage->ParamPlaceholder(0);
    if (storage->dbType == kSqlDbPostgres) {
      query << " LIMIT " << storage->ParamPlaceholder(1);
    } else {
      query << " ROWS FETCH NEXT " << storage->ParamPlaceholder(1) << " ROWS ONLY";
    }
    page_size = storage->pageSize;
  }
  SqlSeq* seq = SqlSeq::New(storage, this, query.Str(),
                            StrConcatText("SELECT count(*) FROM ", TableText(true)),
                            TArray<uint64_t>(), page_size);
  if (seq == nullptr) return 5;
  if (int status = seq->LoadPage(0)) {
    seq->Release();
    return status;
  }
  *out = seq;
  return 0;
}

int SqlCatalog::FindRecords(const BmVariant& value, uint64_t key_atom, JsArray* out) {
  if (mode == 2) {
    if (int status = EnsureAllLoaded()) return status;
    std::lock_guard<std::recursive_mutex> guard(recordCache->Lock());
    for (RecordCacheEntry* entry : recordCache->entries) {
      XmElem* field = entry->record->FindChildByName(key_atom);
      BmVariant own;
      if (field == nullptr || field->GetValue(&own) != 0) continue;
      bool equal = value.kind == kKindNull ? own.kind == kKindNull
                                           : BmVariant::Compare(own, value, false) == 0;
      ReleaseValueObject(own);
      if (!equal) continue;
      BmVariant item;
      item.SetObject(entry->record);
      if (int status = out->AppendCopy(item)) return status;
    }
    return 0;
  }
  BmStr column =
      storage->QuoteIdentifier(FitIdentifier(*storage, MemberNameTable().GetName(key_atom)));
  SqlBuilder condition;
  condition << " WHERE " << column;
  // In SQL a comparison with NULL is never true, so null needs its own operator.
  if (value.kind == kKindNull) {
    condition << " IS NULL";
  } else {
    condition << " = " << storage->FormatSqlLiteral(value);
  }
  SqlBuilder query;
  query << "SELECT " << SelectList() << " FROM " << TableText(false) << condition.Str();
  SqlBuilder count;
  count << "SELECT count(*) FROM " << TableText(false) << condition.Str();
  return ForEachRecord(storage, this, query.Str(), count.Str(), [&](XmElem* record) {
    BmVariant item;
    item.SetObject(record);
    return out->AppendCopy(item);
  });
}

int SqlCatalog::FindByKey(const BmVariant& key, uint64_t field, BmObject** out) {
  // Only the id, given as field 0 or by name, is handled here; other fields go to the base class.
  if (field != 0 && field != MemberNameTable().InternText("id")) {
    return BmObject::FindByKey(key, field, out);
  }
  if (key.kind == kKindNull || key.kind == kKindUndefined ||
      (key.kind == kKindString && key.text.IsEmpty())) {
    return 4;
  }
  if (mode == 2) {
    if (int status = EnsureAllLoaded()) return status;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(recordCache->Lock());
    if (RecordCacheEntry* entry = recordCache->FindById(key)) {
      // The reference is taken under the lock; after it another thread could empty the cache and
      // free the record.
      entry->record->AddRef();
      *out = entry->record;
      return 0;
    }
  }
  if (mode == 2) return 4;
  XmElem* record = nullptr;
  if (int status = LoadRecordById(key, &record)) return status;
  // Not cached for want of memory, the record is still the answer.
  (void)recordCache->AddRecord(record, false);
  *out = record;
  return 0;
}

// Loads through the XQuery hook instead of building SQL here. For a catalog named orders the text
// is: for $elem in orders where $elem/id = (the key's literal) return $elem. Answers 3 while no
// hook is set.
int SqlCatalog::LoadRecordById(const BmVariant& id, XmElem** out) {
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
  // The enumerator is used after this release, so it must hold its own reference to what it walks.
  result.object->Release();
  if (status != 0) return status;
  BmVariant first;
  uint64_t next = 0;
  // Only the first item counts; an empty result shows as the status of GetNext, which is returned
  // unchanged. The item's reference passes to the caller.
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

int SqlCatalog::EnsureAllLoaded() {
  if (mode != 2) return 0;
  bool need_load = false;
  // When need_load comes back true, this caller has to do the load and must reach EndFullLoad on
  // every path, also after a failed query.
  if (int status = recordCache->LockFull(&need_load)) return status;
  if (!need_load) return 0;
  SqlBuilder query;
  query << "SELECT " << SelectList() << " FROM " << TableText(false);
  int status = ForEachRecord(storage, this, query.Str(), BmStr(),
                             [&](XmElem* record) { return recordCache->AddRecord(record, true); });
  // False after a failure, so a partly filled cache does not pass for the whole table.
  recordCache->EndFullLoad(status == 0);
  return status;
}
