// The mapping of a record onto one table row: column names, the select list
// and the filling of a record element from a result row.
#include <cstdio>
#include <cstring>

#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/t_read_buf_file.h"
#include "elements/doc_load_options.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "sql/sql_object_rows.h"
#include "sql/sql_storage.h"
#include "sql_text_pieces.h"

namespace {

// The hash ends up in stored column and index names, so changing it would make long names miss the
// existing ones.
uint32_t Fnv1a(const BmStr& text) {
  uint32_t hash = 2166136261u;
  for (uint64_t i = 0; i < text.length; ++i) {
    hash ^= static_cast<uint8_t>(text.data[i]);
    hash *= 16777619u;
  }
  return hash;
}

// An empty filter admits every atom.
bool Admits(const TArray<uint64_t>& filter, uint64_t atom) {
  if (filter.count == 0) return true;
  for (uint64_t item : filter) {
    if (item == atom) return true;
  }
  return false;
}

bool IsNonEmptyString(const BmVariant& value) {
  return value.kind == kKindString && !value.text.IsEmpty();
}

}  // namespace

// The range test relies on the type constants from kFormElemString to kFormElemDate being
// contiguous. The select list and the row reading share this test, so a column is read only if it
// was selected, provided both get the same filter.
bool IsStoredChild(const XmFormElem* child) {
  return !child->temp && ((child->type >= kFormElemString && child->type <= kFormElemDate) ||
                          child->type == kFormElemRecord);
}

// Shortens a name over the storage's limit and ends it with a hash of the full name, so that long
// names with the same beginning stay distinct. With a limit of 63, a 70-byte name is cut to 54
// bytes and gets "~" and 8 hex digits, 63 in all. A limit of 0 means no limit.
BmStr FitIdentifier(const SqlStorage& storage, const BmStr& name) {
  uint64_t limit = storage.maxIdentifierLength;
  if (limit == 0 || name.length <= limit) return name;
  BmStr text = CutSqlText(name, limit > 9 ? limit - 9 : 0);
  char suffix[16];
  snprintf(suffix, sizeof suffix, "~%08x", Fnv1a(name));
  return StrConcat(text, BmStr::FromText(suffix));
}

BmStr SqlStorage::BuildSelectColumns(const XmFormElem* form, const TArray<uint64_t>& filter,
                                     const BmStr& alias) const {
  BmStr list;
  bool first = true;
  for (const XmFormElem* child : form->children) {
    if (!IsStoredChild(child) || !Admits(filter, child->name)) continue;
    BmStr item = QuoteIdentifier(FitIdentifier(*this, child->GetName()));
    if (!alias.IsEmpty()) item = StrConcat(StrConcat(alias, BmStr::FromText(".")), item);
    if (!first) list = StrConcat(list, BmStr::FromText(","));
    list = StrConcat(list, item);
    first = false;
  }
  return list;
}

// Fills the record from the current row and stops at the first failure, leaving the children read
// so far filled. A value from GetField may carry a reference, so each path after a successful read
// releases it before going on or returning.
int SqlStorage::RsExtractRecordData(BmObject* recordset, const TArray<uint64_t>& filter,
                                    XmElem* record) {
  for (XmFormElem* form : record->FormElem->children) {
    if (!IsStoredChild(form) || !Admits(filter, form->name)) continue;
    BmVariant value;
    int status = connector->GetField(recordset, FitIdentifier(*this, form->GetName()), &value);
    if (status != 0) return status;
    if (form->IsMultiple()) {
      status = FillMultipleFromField(value, record, form);
      ReleaseValueObject(value);
      if (status != 0) return status;
      continue;
    }
    XmElem* child = record->FindChildByName(form->name);
    if (child == nullptr) {
      ReleaseValueObject(value);
      continue;
    }
    if (form->type == kFormElemRecord) {
      status = FillCompoundFromField(value, child);
      ReleaseValueObject(value);
      if (status != 0) return status;
      continue;
    }
    SetElemFromSqlValue(child, &value);
    ReleaseValueObject(value);
  }
  return 0;
}

int SqlStorage::FillMultipleFromField(const BmVariant& value, XmElem* record, XmFormElem* child) {
  if (isPostgres && child->type != kFormElemRecord) {
    return FillMultipleFromArray(value, record, child);
  }
  if (!IsNonEmptyString(value)) return 0;
  // Without the setting a wrapper is still possible, because WriteMultipleValues also writes
  // "<root>" for indexed elements under selective XML indexes.
  return FillMultipleFromText(value.text, record, child,
                              wrapMultipleInRoot ? MultipleRootWrapper::kAlways
                                                 : MultipleRootWrapper::kIfPresent);
}

// Appends one instance per array item without clearing instances already there. A database NULL
// adds none; any other value that is not a JsArray raises an error naming the element.
int SqlStorage::FillMultipleFromArray(const BmVariant& value, XmElem* record, XmFormElem* child) {
  if (value.kind == kKindNull) return 0;
  if (value.kind != kKindObject || value.object == nullptr) {
    return RaiseError(StrConcatText("SQL field value is not an array object: ", child->GetName()));
  }
  BmObject* array = value.object;
  if (strcmp(array->GetClassName().Text(), "JsArray") != 0) {
    return RaiseError(StrConcatText("SQL field value is not an array: ", child->GetName()));
  }
  uint64_t count = 0;
  if (int status = array->GetSize(&count)) return status;
  for (uint64_t i = 0; i < count; ++i) {
    BmVariant item;
    if (int status = array->GetElemByIndex(i, &item)) return status;
    XmElem* instance = AppendNewInstance(record, child);
    if (instance == nullptr) return 5;
    (void)instance->SetValue(item);  // a refused item leaves its instance empty
  }
  return 0;
}

int SqlStorage::FillCompoundFromField(const BmVariant& value, XmElem* child) {
  // A missing or empty value, or the text "NULL", counts as no data and leaves the child as it is.
  if (!IsNonEmptyString(value) || strcmp(value.text.Text(), "NULL") == 0) return 0;
  TReadBufFile stream(value.text.Text(), value.text.length);
  int status = child->ReadXmlFromStream(&stream, DocLoadOptions());
  if (status == 0) return 0;
  BmStr message =
      StrConcatText("Unable to extract compound element data from sql field: ", child->Name());
  // The log line carries the field's text; the raised error names only the element and wraps the
  // reader's status.
  LogLine(StrConcat(StrConcat(message, BmStr::FromText("\t")), value.text));
  return RaiseErrorWithInner(message.Text(), status);
}
