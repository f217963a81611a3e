// Conditions on elements inside XML and array columns, and the stored text
// of element values. Element names come from forms; values go through the
// literal builders, and whatever lands inside the SQL string of an XPath
// has its single quotes doubled.
#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/bm_object.h"
#include "base/local_time.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "host/runtime_helpers.h"
#include "scriptlib/json_writer.h"
#include "sql/sql_storage.h"
#include "sql/sql_text_rules.h"
#include "sql_text_pieces.h"
#include "util/xml_writer.h"

namespace {

constexpr const char* kCompareOperators[] = {"=", "!=", "<", "<=", ">", ">="};

// The element and its subtree as element XML in the process code page,
// appended to out; the tag is named by the element's name.
int WriteElemXml(XmElem* element, BmBlock* out) {
  XmlWriteOptions options;
  XmlPrefixCollector prefixes;
  element->WriteXml(out, nullptr, options, &prefixes);
  return out->status;
}

bool IsOneMultipleStep(const TArray<XmFormElem*>& path) {
  return path.count == 1 && path[0]->IsMultiple();
}

// A path of one MULTIPLE simple element: on PostgreSQL an array column.
bool IsArrayPath(const SqlStorage& storage, const TArray<XmFormElem*>& path) {
  return storage.isPostgres && IsOneMultipleStep(path) && path[0]->type != kFormElemRecord;
}

// MS SQL: exist() of the path with the predicate; the items of a MULTIPLE
// INDEXED element sit inside "<root>" when selective XML indexes are used.
BmStr MsSqlPathCondition(const SqlStorage& storage, const BmStr& column,
                         const TArray<XmFormElem*>& path, const BmStr& predicate) {
  bool root = storage.useSelectiveXmlIndexes && IsOneMultipleStep(path) && path[0]->indexed;
  BmStr xpath = StrConcatText(root ? "root/" : "", SqlStorage::ElementPathText(path));
  return storage.XmlExistsCondition(column, StrConcat(xpath, predicate));
}

// PostgreSQL: the texts at the path compared as an array with items.
BmStr PgXPathCondition(const SqlStorage& storage, const BmStr& column,
                       const TArray<XmFormElem*>& path, const char* op, const BmStr& items) {
  bool root = storage.wrapMultipleInRoot && path.count != 0 && path[0]->IsMultiple();
  BmStr text =
      StrConcatText(root ? "xpath('/root/" : "xpath('/", SqlStorage::ElementPathText(path));
  text = StrConcat(StrConcat(text, Text("/text()', ")), column);
  text = StrConcat(StrConcat(text, StrConcatText(")::text[] ", Text(op))), Text(" array["));
  return StrConcat(StrConcat(text, items), Text("]"));
}

int WriteStr(BmBlock* out, const BmStr& text) {
  uint64_t written = 0;
  return out->Write(text.Text(), text.length, &written);
}

// text as a quoted item of a PostgreSQL array literal: inside the quotes a
// backslash only quotes the next byte, so '"' and '\\' get one and every
// other byte (line breaks, tabs, "NULL", braces, commas) stands as it is.
void WriteArrayItemText(const BmStr& text, BmBlock* out) {
  std::string item = "\"";
  for (uint64_t i = 0; i < text.length; ++i) {
    char c = text.data[i];
    if (c == '"' || c == '\\') item.push_back('\\');
    item.push_back(c);
  }
  item.push_back('"');
  uint64_t written = 0;
  (void)out->Write(item.data(), item.size(), &written);  // the block keeps its status
}

}  // namespace

BmStr SqlStorage::ElementPathText(const TArray<XmFormElem*>& path) {
  BmStr text;
  for (uint64_t i = 0; i < path.count; ++i) {
    if (i != 0) text = StrConcat(text, Text("/"));
    text = StrConcat(text, path[i]->GetName());
  }
  return text;
}

BmStr SqlStorage::XPathString(const BmStr& text) const {
  // SQL Server's XQuery reads entity references inside a literal, so its
  // "&" is written "&amp;", and doubles a quote; PostgreSQL's XPath 1.0
  // has neither, so the text goes between double quotes or, holding both
  // kinds, into concat() of runs that each avoid one.
  if (dbType == kSqlDbMsSql) {
    return StrConcat(StrConcatText("'", EscapeSqlQuotes(text.Replace("&", "&amp;"))), Text("'"));
  }
  if (strchr(text.Text(), '\'') == nullptr) return StrConcat(StrConcatText("'", text), Text("'"));
  if (strchr(text.Text(), '"') == nullptr) {
    return StrConcat(StrConcatText("\"", text), Text("\""));
  }
  BmStr out = Text("concat(''");
  uint64_t start = 0;
  for (uint64_t i = 0; i <= text.length; ++i) {
    if (i < text.length && text.data[i] != '\'') continue;
    BmStr run;
    if (run.AssignBytes(text.data + start, i - start) != 0) return BmStr();
    out = StrConcat(StrConcat(out, Text(",'")), StrConcat(run, Text("'")));
    if (i < text.length) out = StrConcat(out, Text(",\"'\""));
    start = i + 1;
  }
  return StrConcat(out, Text(")"));
}

BmStr SqlStorage::XPathLiteral(const BmVariant& value, bool literal) const {
  return EscapeSqlQuotes(literal ? FormatSqlLiteral(value) : XPathString(value.ToStr()));
}

BmStr SqlStorage::XmlCompareCondition(const BmStr& column, const TArray<XmFormElem*>& path,
                                      uint32_t op, const BmVariant& value) const {
  if (op >= sizeof(kCompareOperators) / sizeof(kCompareOperators[0])) return BmStr();
  BmStr operand;
  if (value.kind == kKindBool) {
    // Element XML holds "1" and "0".
    operand = Text(value.boolean ? "1" : "0");
  } else if (value.kind == kKindInteger || value.kind == kKindReal) {
    operand = FormatSqlLiteral(value);
  } else {
    operand = XPathLiteral(value, false);
  }
  BmStr xpath = StrConcat(ElementPathText(path), StrConcatText("[.", Text(kCompareOperators[op])));
  xpath = StrConcat(StrConcat(xpath, operand), Text("]"));
  return XmlExistsCondition(column, xpath);
}

BmStr SqlStorage::ElementEqualsCondition(const BmStr& column, const TArray<XmFormElem*>& path,
                                         const BmVariant& value, bool literal) const {
  if (IsArrayPath(*this, path)) {
    return StrConcat(FormatSqlLiteral(value),
                     StrConcat(StrConcatText(" = ANY(", column), Text(")")));
  }
  if (dbType == kSqlDbMsSql) {
    BmStr predicate = StrConcat(StrConcatText("[.=", XPathLiteral(value, literal)), Text("]"));
    return MsSqlPathCondition(*this, column, path, predicate);
  }
  return PgXPathCondition(*this, column, path, "@>", FormatSqlString(value.ToStr()));
}

BmStr SqlStorage::ArrayCastType(const XmFormElem* element) const {
  // The column's own element type: "&&" has no text[]/varchar[] pair. A
  // length is left out, since a cast to it would cut the items short.
  ColumnSpec column;
  SetColumnType(element, &column);
  if (column.typeCode == kSqlColBoundedString) return Text("varchar[]");
  column.isArray = true;
  return SqlTypeText(column);
}

BmStr SqlStorage::ElementInListCondition(const BmStr& column, const TArray<XmFormElem*>& path,
                                         const VariantArray& values, bool literal) const {
  bool array_path = IsArrayPath(*this, path);
  BmStr items;
  for (uint64_t i = 0; i < values.count; ++i) {
    const BmVariant& value = *values[i];
    BmStr item = array_path   ? FormatSqlLiteral(value)
                 : isPostgres ? FormatSqlString(value.ToStr())
                              : XPathLiteral(value, literal);
    if (i != 0) items = StrConcat(items, Text(array_path ? "," : ", "));
    items = StrConcat(items, item);
  }
  if (array_path) {
    BmStr text = StrConcat(StrConcat(column, Text(" && ARRAY[")), items);
    return StrConcat(text, StrConcatText("]::", ArrayCastType(path[0])));
  }
  if (dbType == kSqlDbMsSql) {
    BmStr predicate = StrConcat(StrConcatText("[.=(", items), Text(")]"));
    return MsSqlPathCondition(*this, column, path, predicate);
  }
  return PgXPathCondition(*this, column, path, "&&", items);
}

int SqlStorage::WriteElementLiteral(XmElem* element, BmBlock* out) const {
  BmVariant value;
  if (element->FormElem->type == kFormElemRecord) {
    if (element->HasData()) {
      BmBlock xml;
      if (int status = WriteElemXml(element, &xml)) return status;
      BmStr text;
      xml.DetachStr(&text);
      value.SetString(text);
    } else {
      value.SetNull();
    }
    return WriteStr(out, FormatSqlLiteral(value));
  }
  if (element->GetValue(&value) != 0) value.SetNull();
  PrepareStoredDateValue(element->FormElem, &value);
  return WriteStr(out, FormatSqlLiteral(value));
}

BmStr SqlStorage::BindText(const BmStr& text, const char* cast, VariantArray* params) const {
  BmVariant value;
  value.SetString(text);
  // Out of memory: the statement then fails on its missing parameter.
  if (AppendVariantCopy(params, value) != 0) return Text("NULL");
  BmStr placeholder = ParamPlaceholder(static_cast<uint32_t>(params->count - 1));
  return cast != nullptr ? StrConcat(placeholder, StrConcatText("::", Text(cast))) : placeholder;
}

int SqlStorage::WriteBoundValue(XmElem* element, VariantArray* params, BmBlock* out) const {
  BmVariant value;
  const char* cast = nullptr;
  if (element->FormElem->type == kFormElemRecord) {
    if (!element->HasData()) return WriteElementLiteral(element, out);
    BmBlock xml;
    if (int status = WriteElemXml(element, &xml)) return status;
    BmStr text;
    xml.DetachStr(&text);
    value.SetString(text);
    cast = "xml";
  } else if (element->GetValue(&value) != 0 || value.kind != kKindString) {
    ReleaseValueObject(value);
    return WriteElementLiteral(element, out);
  }
  return WriteStr(out, BindText(value.text, cast, params));
}

int SqlStorage::WriteMultipleValues(XmElem* record, XmFormElem* child, BmBlock* out) const {
  TArray<XmElem*> instances;
  for (XmElem* element : record->Children) {
    if (element->FormElem == child) {
      if (int status = instances.Append(element)) return status;
    }
  }
  if (instances.count == 0) return 0;
  if (isPostgres && child->type != kFormElemRecord) {
    JsonExportOptions options = JsonExportOptions::Defaults();
    out->WriteCStr("{");
    for (uint64_t i = 0; i < instances.count; ++i) {
      if (i != 0) out->WriteCStr(",");
      BmVariant value;
      // An item without a value is a NULL of the array, never "{}".
      if (instances[i]->GetValue(&value) != 0 || value.kind == kKindUndefined) value.SetNull();
      if (value.kind == kKindString) {
        WriteArrayItemText(value.text, out);
      } else if (int status = WriteJsonValue(value, out, options)) {
        return status;
      }
    }
    out->WriteCStr("}");
    return out->status;
  }
  bool wrap =
      wrapMultipleInRoot || (dbType == kSqlDbMsSql && useSelectiveXmlIndexes && child->indexed);
  if (wrap) out->WriteCStr("<root>");
  for (XmElem* instance : instances) {
    if (int status = WriteElemXml(instance, out)) return status;
  }
  if (wrap) out->WriteCStr("</root>");
  return out->status;
}
