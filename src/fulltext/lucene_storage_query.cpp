// LuceneStorage::Query: the translated query on the index of one object
// type, its answer turned into the type's ids.
#include <cstdint>
#include <cstring>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "fulltext/lucene_query.h"
#include "fulltext/lucene_storage.h"
#include "storage/xm_db.h"

namespace {

constexpr int64_t kMaxQueryResults = 100000;

// Whether the type's ids are strings; an unknown type counts as numeric.
bool HasStringIds(XmDb* db, const BmStr& object_type) {
  uint64_t type_atom = 0;
  uint64_t id_atom = 0;
  if (db == nullptr ||
      !MemberNameTable().FindAtom(object_type.Text(), object_type.length, &type_atom) ||
      !MemberNameTable().FindAtom("id", 2, &id_atom)) {
    return false;
  }
  const ObjectTypeEntry* type = db->FindObjectType(type_atom);
  if (type == nullptr || type->form == nullptr || type->form->topElem == nullptr) return false;
  const XmFormElem* id = type->form->topElem->ChildByAtom(id_atom);
  return id != nullptr && id->type == kFormElemString;
}

// A non-empty run of decimal digits, within 64 bits.
int ParseDecimalId(const BmStr& text, int64_t* out) {
  // Object ids use the whole positive range: 19 digits, refused past it.
  if (text.length == 0 || text.length > 19) return 13;
  int64_t value = 0;
  for (uint64_t i = 0; i < text.length; ++i) {
    const char c = text.Text()[i];
    if (c < '0' || c > '9') return 13;
    if (value > (INT64_MAX - (c - '0')) / 10) return 13;
    value = value * 10 + (c - '0');
  }
  *out = value;
  return 0;
}

int ReadIds(const BmVariant& result, bool string_ids, VariantArray* ids) {
  if (result.kind == kKindUndefined) return 0;
  BmObject* array = nullptr;
  if (int status = result.ToObject(&array)) return status;
  uint64_t size = 0;
  if (int status = array->GetSize(&size)) return status;
  for (uint64_t i = 0; i < size; ++i) {
    BmVariant element;
    if (int status = array->GetElemByIndex(i, &element)) return status;
    if (element.kind != kKindString) return 3;  // elements are lent, not given
    BmVariant id;
    if (string_ids) {
      id = element;
    } else {
      int64_t number = 0;
      if (int status = ParseDecimalId(element.text, &number)) return status;
      id.SetInteger(number);
    }
    if (int status = AppendVariantCopy(ids, id)) return status;
  }
  return 0;
}

}  // namespace

int LuceneStorage::Query(XmDb* database, const BmStr& object_type, const BmStr& text,
                         VariantArray* ids) {
  BmStr query;
  if (int status = TranslateFtQuery(text, &query)) return status;
  VariantArray args;
  BmVariant path;
  path.SetString(MakeTypeIndexPath(object_type));
  BmVariant query_arg;
  query_arg.SetString(query);
  BmVariant limit;
  limit.SetInteger(kMaxQueryResults);
  BmVariant empty;
  empty.SetString(BmStr());
  BmVariant flag;
  flag.SetBool(false);
  int status = 0;
  for (const BmVariant* arg : {&path, &query_arg, &limit, &empty, &flag}) {
    if (status == 0) status = AppendVariantCopy(&args, *arg);
  }
  BmVariant result;
  if (status == 0) {
    status = CallFtIndexMethod("FTIndexQuery", &args, &result);
    // After the stop there is no index to ask.
    if (status == 3 && !FtIndexObjectLoaded()) status = RaiseError("FT index is not available");
  }
  FreeVariantArray(&args);
  if (status == 0) {
    status = ReadIds(result, HasStringIds(database != nullptr ? database : db, object_type), ids);
  }
  ReleaseValueObject(result);
  if (status != 0) {
    FreeVariantArray(ids);
  }
  return status;
}
