// A row of an object table read back into a record element: the rules undo
// the writing rules of the save, field by field.
#include <cstring>

#include "ado/xm_sql_storage_provider.h"
#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/t_read_buf_file.h"
#include "elements/doc_load_options.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "sql/sql_object_rows.h"
#include "util/xml_writer.h"

namespace {

bool Admits(const TArray<uint64_t>& filter, uint64_t atom) {
  if (filter.count == 0) return true;
  for (uint64_t item : filter) {
    if (item == atom) return true;
  }
  return false;
}

bool IsNonEmptyText(const BmVariant& value) {
  return value.kind == kKindString && !value.text.IsEmpty();
}

// The record child's XML from the column text. A text that does not parse
// is logged with the whole record's XML, for the row can be mended by hand.
int ReadRecordField(const BmStr& text, XmElem* record, XmElem* child) {
  TReadBufFile stream(text.Text(), text.length);
  int status = child->ReadXmlFromStream(&stream, DocLoadOptions());
  if (status == 0) return 0;
  BmStr line = StrConcatText("Unable to extract data from sql field: ", child->Name());
  line = StrConcat(StrConcat(line, BmStr::FromText("\t")), text);
  WriteLogLine("", line.Text(), 255);
  BmBlock xml;
  XmlWriteOptions options;
  XmlPrefixCollector prefixes;
  record->WriteXml(&xml, nullptr, options, &prefixes);
  BmStr dump;
  xml.DetachStr(&dump);
  AppendLogFile("", dump.Text());
  return status;
}

int FillField(XmElem* record, XmFormElem* form, BmVariant* value) {
  if (form->IsMultiple()) {
    if (!IsNonEmptyText(*value)) return 0;
    return FillMultipleFromText(value->text, record, form, MultipleRootWrapper::kNever);
  }
  XmElem* child = record->FindChildByName(form->name);
  if (child == nullptr) return 0;
  if (form->type != kFormElemRecord) {
    SetElemFromSqlValue(child, value);
    return 0;
  }
  return IsNonEmptyText(*value) ? ReadRecordField(value->text, record, child) : 0;
}

}  // namespace

int AdoRsExtractRecord(BmObject* recordset, const TArray<uint64_t>& filter, XmElem* record) {
  for (XmFormElem* form : record->FormElem->children) {
    if (!Admits(filter, form->name) || form->type == kFormElemMethod || form->temp) continue;
    BmVariant value;
    if (int status = AdoRsGetField(recordset, form->GetName(), &value)) return status;
    int status = FillField(record, form, &value);
    ReleaseValueObject(value);
    if (status != 0) return status;
  }
  return 0;
}
