/*
 * Forwards a catalog's work to the database's store hook and stores no records itself. Record
 * changes go to the hook object's method when there is one, else to the hook document's function;
 * without either they succeed with no effect. Reads become query texts for CallStoreHookXQuery,
 * and the sequence that comes back supplies the records or their count.
 */
#include "storage/xm_hook_catalog.h"

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "elements/elem_script_hooks.h"
#include "elements/elem_xml.h"
#include "elements/element_settings.h"
#include "elements/xm_elem.h"
#include "storage/catalog_kinds.h"
#include "storage/store_hook_call.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "storage/xm_hook_seq.h"
#include "util/xml_writer.h"

namespace {

// Null for a catalog without a database, so a non-null result also lets callers read
// database->name.
const XmDbSpec* SpecOf(const XmCatalog& catalog) {
  return catalog.database != nullptr ? catalog.database->spec : nullptr;
}

BmStr NameText(uint64_t atom) { return MemberNameTable().GetName(atom); }

// The record for a hook object: decimal integers, the modification marks
// of ELEM-INCLUDE-MODIFIED, no form URL, no indentation.
BmStr RecordXml(XmElem* record) {
  XmlWriteOptions options;
  options.ForceDecimal = 1;
  options.MarkModified = ElemIncludeModified ? 1 : 0;
  BmBlock block;
  XmlPrefixCollector prefixes;
  record->WriteXml(&block, nullptr, options, &prefixes);
  BmStr text;
  block.DetachStr(&text);
  return text;
}

BmVariant CatalogValue(XmCatalog* catalog) { return HookObject(catalog); }

int OpenHookCatalog(XmDb* db, XmForm* form, const BmUrl& /*url*/, ObjectTypeEntry* /*type*/,
                    XmCatalog** out) {
  *out = new XmHookCatalog(db, form);
  return 0;
}

}  // namespace

bool RegisterHookCatalogKind() { return RegisterCatalogKind("hook", &OpenHookCatalog); }

int XmHookCatalog::ProcessRecord(XmElem* record, bool /*rebuild_only*/) {
  const XmDbSpec* spec = SpecOf(*this);
  int status = 0;
  if (spec != nullptr && spec->hookObject != nullptr) {
    // The hook object gets names and XML text; the hook function below gets the catalog and the
    // live record.
    const BmVariant args[] = {HookStr(database->name), HookStr(NameText(name)),
                              HookStr(RecordXml(record))};
    status = CallHookObjectMethod(spec->hookObject, "ProcessCatalogRecord", args, 3, nullptr);
  } else if (spec != nullptr && spec->hookDoc != nullptr) {
    const HookArg args[] = {{CatalogValue(this)}, {HookObject(record)}};
    status =
        CallStoreHookFunction(*spec, kHookProcessCatalogRecord, args, 2, kHookRunNoValue, nullptr);
  }
  if (status != 0) return status;  // the record stays the caller's
  // On success the reference is consumed here, even when no hook is bound and the record went
  // nowhere.
  if (record != nullptr) record->Release();
  return 0;
}

int XmHookCatalog::DeleteRecordsByKey(const BmVariant& value, uint64_t key_atom) {
  const XmDbSpec* spec = SpecOf(*this);
  if (spec != nullptr && spec->hookObject != nullptr) {
    // The hook object takes the key as an integer, so a value that does not convert fails before
    // any call. The hook function gets the value unconverted.
    int64_t key = 0;
    if (int status = value.ToInt64(&key)) return status;
    const BmVariant args[] = {HookStr(database->name), HookStr(NameText(name)), HookInt(key),
                              HookStr(NameText(key_atom))};
    return CallHookObjectMethod(spec->hookObject, "DeleteCatalogRecordsByKey", args, 4, nullptr);
  }
  if (spec == nullptr || spec->hookDoc == nullptr) return 0;
  const HookArg args[] = {{CatalogValue(this)}, {value}, {HookStr(NameText(key_atom))}};
  return CallStoreHookFunction(*spec, kHookDeleteCatalogRecordsByKey, args, 3, kHookRunNoValue,
                               nullptr);
}

int XmHookCatalog::Invalidate(bool for_rebuild) {
  const XmDbSpec* spec = SpecOf(*this);
  // Tests hookDoc alone: a database with just a hook object gets 0 and no call.
  if (for_rebuild || spec == nullptr || spec->hookDoc == nullptr) return 0;
  const HookArg arg{CatalogValue(this)};
  return CallStoreHookFunction(*spec, kHookInvalidateCatalog, &arg, 1, kHookRunNoValue, nullptr);
}

int XmHookCatalog::GetRecordById(const BmVariant& /*id*/, XmElem** /*out*/) {
  return kStatusNotSupported;
}

int XmHookCatalog::FindRecords(const BmVariant& /*value*/, uint64_t /*key_atom*/,
                               JsArray* /*out*/) {
  return kStatusNotSupported;
}

int XmHookCatalog::GetEnumerator(BmObject** out) {
  BmVariant seq;
  // The bare catalog name is the whole query. The sequence's reference passes to the caller, who
  // must release it, as GetSize does.
  if (int status = CallStoreHookXQuery(NameText(name), XqQueryOptions(), &seq)) return status;
  *out = seq.object;
  return 0;
}

int XmHookCatalog::GetSize(uint64_t* count) {
  BmObject* seq = nullptr;
  if (int status = GetEnumerator(&seq)) return status;
  // The count comes from the source's Length; no record is read.
  const int status = seq->GetSize(count);
  seq->Release();
  return status;
}

BmStr XmHookCatalog::KeyQuery(const BmVariant& key, uint64_t field) const {
  // A catalog "orders" with field "code" gives "for $elem in orders where $elem/code = ", then the
  // literal, then " return $elem"; with field 0 the comparison is on $elem/id.
  const BmStr key_name = field != 0 ? NameText(field) : BmStr::FromText("id");
  BmStr query = StrConcatText("for $elem in ", NameText(name));
  query = StrConcat(StrConcat(query, BmStr::FromText(" where $elem/")), key_name);
  // The literal quotes and escapes strings, so a key text stays one value.
  query = StrConcat(StrConcat(query, BmStr::FromText(" = ")), ValueToXQueryLiteral(key, 1000));
  return StrConcat(query, BmStr::FromText(" return $elem"));
}

int XmHookCatalog::FindByKey(const BmVariant& key, uint64_t field, BmObject** out) {
  BmVariant seq;
  if (int status = CallStoreHookXQuery(KeyQuery(key, field), XqQueryOptions(), &seq)) return status;
  BmVariant item;
  uint64_t next = 0;
  // Only the first match is read. The end of the sequence is already kStatusNotFound, so an empty
  // result needs no case of its own.
  const int status = seq.object->GetNext(0, &item, &next);
  // The item holds its own reference, so the sequence can go before the checks, and no return path
  // has to release it.
  seq.object->Release();
  if (status != 0) return status;
  if (item.kind != kKindObject) {
    ReleaseValueObject(item);
    return kStatusNotFound;  // a plain value is no record
  }
  *out = item.object;
  return 0;
}
