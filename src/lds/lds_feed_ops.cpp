/*
 * Writes three XML descriptions of the default database into a call's result: catalog record
 * counts, changed objects and deleted objects. The two replication feeds share one path: an
 * optional minimum date becomes an XQuery text, ForEachRecord runs it, and WriteReplicaObject
 * turns each accepted record into a replica_object element. Text is gathered in a BmBlock and
 * handed over by WriteLdsResultBlock, so a query that fails midway adds none of its records. The
 * result element has to be begun before the first block and ended after the last one.
 */
#include "lds/lds_feed_ops.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/thread_error.h"
#include "clientapi/xm_method_param_object.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "lds/lds_doc_ops.h"
#include "lds/lds_service.h"
#include "storage/object_doc_url.h"
#include "storage/object_names.h"
#include "storage/xm_db.h"
#include "util/date_text.h"
#include "util/global_settings.h"
#include "util/xml_writer.h"
#include "xquery/xq_entry.h"

namespace {

// Callers don't check the write; a failed one shows in the block they later pass to
// WriteLdsResultBlock.
void WriteText(BmBlock* block, const char* text) {
  uint64_t count = 0;
  (void)block->Write(text, strlen(text), &count);  // a failure stays in block->status
}

// The first pair with this name decides, and later ones are not looked at. A name without a value
// counts as set, as do "1" and "true" in any case; "0" or other text leaves the statistics on.
bool SkipCatalogStats() {
  for (const NameValuePair* pair : GlobalSettings.pairs) {
    if (strcasecmp(pair->name.Text(), "SKIP-CATALOG-STAT") != 0) continue;
    const char* value = pair->value.Text();
    return *value == 0 || strcmp(value, "1") == 0 || strcasecmp(value, "true") == 0;
  }
  return false;
}

// Having no default database is no error here: the caller then closes an empty Catalogs element.
// LdsGetModObjects raises an error in the same case.
int WriteCatalogs(XmMethodParamObject* result) {
  if (SkipCatalogStats()) return 0;
  XmApplication* app = GetCurrentApplication();
  const BmStr db_name = app->defaultDbName.Get();
  if (db_name.IsEmpty()) return 0;
  XmDb* db = nullptr;
  if (int status = app->ObtainDb(db_name, &db)) return status;
  // The refresh has to come before the copy, or the counts would be those of the last refresh.
  if (int status = db->RefreshCatalogStats()) return status;
  std::vector<CatalogStatEntry> stats;
  db->CopyCatalogStats(&stats);
  BmBlock block;
  for (const CatalogStatEntry& entry : stats) {
    // A catalog whose count is not known is left out rather than shown with a misleading number.
    if (!entry.countKnown) continue;
    WriteText(&block, "<Catalog>\r\n");
    WriteXmlTextElement(&block, "Name", MemberNameTable().GetName(entry.name));
    WriteXmlTextElement(&block, "RecordsNum", BmStr::FromText(std::to_string(entry.count).c_str()));
    WriteText(&block, "</Catalog>\r\n");
  }
  return WriteLdsResultBlock(result, block);
}

// MinModDate when it reads as a date.
bool ReadMinDate(XmMethodParamObject* request, DateTime* date) {
  // The parameter is optional. When it is absent, null or not a date, the error that reading it
  // may have left is cleared, so that it isn't taken for the failure of the whole call, and the
  // feed runs without a date limit.
  BmVariant value;
  if (request->GetProperty(MemberNameTable().InternText("MinModDate"), &value) != 0 ||
      value.kind == kKindUndefined || value.kind == kKindNull || value.ToDate(date) != 0) {
    ClearThreadError();
    return false;
  }
  return true;
}

// Without a date the query is just the catalog's name, which selects the whole catalog. With one,
// trash_objects and del_date give "for $elem in trash_objects where $elem/del_date > date( '...' )
// return $elem". The comparison is strict, so a record stamped exactly at the given date is left
// out.
BmStr FeedQuery(const BmStr& catalog, const char* date_elem, bool use_date, const DateTime& date) {
  if (!use_date) return catalog;
  std::string text = "for $elem in ";
  text.append(catalog.Text(), catalog.length).append(" where $elem/").append(date_elem);
  const BmStr date_text = FormatDateTime(date, 2, 2);
  text.append(" > date( '").append(date_text.Text(), date_text.length).append("' ) return $elem");
  return BmStr::FromText(text.c_str());
}

XmElem* Child(XmElem* record, const char* name) {
  return record->FindChildByName(MemberNameTable().InternText(name));
}

// Holds what WriteReplicaObject needs for one record. The record and the element name are plain
// pointers, so the caller must keep both alive during the call; ForEachRecord holds the record
// while its visitor runs.
struct ReplicaEntry {
  BmStr typeName;
  XmElem* record;
  const char* dateElem;
  int64_t orderIndex;  // -1: not written
};

// The URL is built from the type name and the record's id. A record without an id element still
// gets an entry, with the id left undefined in the call that makes its URL.
void WriteReplicaObject(BmBlock* block, const ReplicaEntry& entry) {
  BmVariant id;
  if (XmElem* id_elem = Child(entry.record, "id")) (void)id_elem->GetValue(&id);
  BmUrl url;
  MakeObjectDocUrl(&url, BmStr::FromText("data"), entry.typeName, id);
  WriteText(block, "<replica_object>\r\n");
  WriteXmlTextElement(block, "url", url.path);
  BmVariant date;
  DateTime value;
  XmElem* date_elem = Child(entry.record, entry.dateElem);
  // Only a value stored as a date is written. When it is missing or of another kind, last_mod_date
  // is omitted and the rest of the entry stays.
  if (date_elem != nullptr && date_elem->GetValue(&date) == 0 && date.kind == kKindDate &&
      date.ToDate(&value) == 0) {
    WriteXmlTextElement(block, "last_mod_date", FormatXmlDateTime(value, 2, 0));
  }
  // Zero is a real index, that of the first type, so only negative values suppress the element.
  if (entry.orderIndex >= 0) {
    WriteXmlTextElement(block, "object_type_order_index",
                        BmStr::FromText(std::to_string(entry.orderIndex).c_str()));
  }
  WriteText(block, "</replica_object>\r\n");
  ReleaseValueObject(id);
  ReleaseValueObject(date);
}

// A missing element, an empty value and one that can't be read as a boolean all count as false,
// and the error of the attempt is cleared.
bool IsTrue(XmElem* elem) {
  if (elem == nullptr) return false;
  BmVariant value;
  bool flag = false;
  if (elem->GetValue(&value) != 0 || value.kind == kKindUndefined || value.kind == kKindNull ||
      value.ToBool(&flag) != 0) {
    ClearThreadError();
    flag = false;
  }
  ReleaseValueObject(value);
  return flag;
}

// Each record of the query's result: skip answers true for records left out.
template <typename Visit>
int ForEachRecord(const BmStr& query, Visit visit) {
  // The query and the enumerator each hand back a raw pointer; adopting it at once lets every
  // later return release it.
  BmObject* found = nullptr;
  if (int status = ExecXQueryForObject(query, XqQueryOptions(), &found)) return status;
  Ref<BmObject> result = Ref<BmObject>::Adopt(found);
  BmObject* enumerator = nullptr;
  if (int status = result->GetEnumerator(&enumerator)) return status;
  Ref<BmObject> sequence = Ref<BmObject>::Adopt(enumerator);
  // GetNext takes the current position and gives the following one in next, so the loop must carry
  // it over before the next round.
  for (uint64_t at = 0;;) {
    BmVariant item;
    uint64_t next = 0;
    const int status = sequence->GetNext(at, &item, &next);
    // Status 4 marks the end of the sequence and is turned into success; other nonzero values are
    // real failures.
    if (status == 4) return 0;
    if (status != 0) return status;
    at = next;
    // The object is adopted before its class is tested, so items that are not records are released
    // too.
    Ref<BmObject> held = Ref<BmObject>::Adopt(item.IsObject() ? item.object : nullptr);
    if (held && held->IsClass("XmElem")) {
      // A nonzero answer from visit stops the walk and becomes the result, so a visitor that
      // merely skips a record has to return 0.
      if (int visited = visit(static_cast<XmElem*>(held.get()))) return visited;
    }
  }
}

// Gathers the records of one type in a single block, which is written only after the query has run
// to its end. Memory use therefore grows with the number of records of the type.
int WriteObjectsOfType(XmMethodParamObject* result, const ObjectTypeEntry& type, int64_t index,
                       bool use_date, const DateTime& date) {
  XmFormElem* top = type.form->topElem;
  XmFormElem* derived = top->ChildByName("is_derived");
  // An is_derived element marks derived records only if the form declares it as a boolean. With
  // another type the element is ignored and the records are written.
  const bool derived_marker = derived != nullptr && derived->type == kFormElemBool;
  const BmStr type_name = MemberNameTable().GetName(type.name);
  const BmStr query = FeedQuery(PluralizeName(type_name), "last_mod_date", use_date, date);
  BmBlock block;
  const int status = ForEachRecord(query, [&](XmElem* record) {
    if (derived_marker && IsTrue(Child(record, "is_derived"))) return 0;
    WriteReplicaObject(&block, ReplicaEntry{type_name, record, "last_mod_date", index});
    return 0;
  });
  if (status != 0) return status;
  return WriteLdsResultBlock(result, block);
}

int WriteBlockText(XmMethodParamObject* result, const char* text) {
  BmBlock block;
  WriteText(&block, text);
  return WriteLdsResultBlock(result, block);
}

// Closes what both feed operations opened: first the replica_objects tag, then the result element,
// then the writing itself. The order mirrors the opening.
int EndFeed(XmMethodParamObject* result) {
  if (int status = WriteBlockText(result, "</replica_objects>\r\n")) return status;
  if (int status = result->EndParamElement()) return status;
  return result->FinishWriting();
}

}  // namespace

int LdsGetCatalogsStat(const LdsOpCall& call) {
  if (int status = BeginLdsResultElement(call.result, "Catalogs")) return status;
  if (int status = WriteCatalogs(call.result)) return status;
  if (int status = call.result->EndParamElement()) return status;
  (void)call.result->FinishWriting();
  return 0;
}

// The database is obtained before the result element is begun, so a missing or unavailable one is
// reported while nothing has been written yet.
int LdsGetModObjects(const LdsOpCall& call) {
  XmApplication* app = GetCurrentApplication();
  const BmStr db_name = app->defaultDbName.Get();
  if (db_name.IsEmpty()) return RaiseError("Default database has not been specified");
  XmDb* db = nullptr;
  if (int status = app->ObtainDb(db_name, &db)) return status;
  DateTime date;
  const bool use_date = ReadMinDate(call.request, &date);
  if (int status = BeginLdsResultElement(call.result, "Data")) return status;
  if (int status = WriteBlockText(call.result, "<replica_objects>\r\n")) return status;
  // Counts only the types that are written, not their places in objectTypes. If the second of
  // three types has no last_mod_date, the first gets 0 and the third gets 1. A type without
  // matching records still uses up its number.
  int64_t index = 0;
  for (uint64_t i = 0; i < db->objectTypes.count; ++i) {
    const ObjectTypeEntry* type = db->objectTypes[i];
    // Types without a form or without a last_mod_date element can't be filtered or stamped by
    // date, so they are passed over.
    if (type == nullptr || type->form == nullptr || type->form->topElem == nullptr ||
        type->form->topElem->ChildByName("last_mod_date") == nullptr) {
      continue;
    }
    if (int status = WriteObjectsOfType(call.result, *type, index, use_date, date)) return status;
    ++index;
  }
  return EndFeed(call.result);
}

// One query over trash_objects covers the deleted objects of all types, so each record's own
// object_name supplies the type for its URL. The entries carry no order index.
int LdsGetModDeletedObjects(const LdsOpCall& call) {
  DateTime date;
  const bool use_date = ReadMinDate(call.request, &date);
  if (int status = BeginLdsResultElement(call.result, "Data")) return status;
  if (int status = WriteBlockText(call.result, "<replica_objects>\r\n")) return status;
  const BmStr query = FeedQuery(BmStr::FromText("trash_objects"), "del_date", use_date, date);
  BmBlock block;
  const int status = ForEachRecord(query, [&](XmElem* record) {
    BmStr object_name;
    if (XmElem* name_elem = Child(record, "object_name")) name_elem->GetValueText(&object_name);
    // Without a type name no object URL can be made, so the record is skipped.
    if (object_name.IsEmpty()) return 0;
    WriteReplicaObject(&block, ReplicaEntry{object_name, record, "del_date", -1});
    return 0;
  });
  if (status != 0) return status;
  if (int written = WriteLdsResultBlock(call.result, block)) return written;
  return EndFeed(call.result);
}
