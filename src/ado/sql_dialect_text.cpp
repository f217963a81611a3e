// The SQL text of the document storage in its dialect. The quoting,
// date and string rules are the SQL storage's (sql/sql_text_rules.h), so
// both storages write the same literal for the same value.
#include <cmath>

#include "ado/xm_sql_storage_provider.h"
#include "base/bm_block.h"
#include "base/charset.h"
#include "base/date_time.h"
#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "sql/sql_text_rules.h"
#include "util/global_settings.h"
#include "util/xml_writer.h"

namespace {

// Oracle refuses longer identifiers.
constexpr uint64_t kOracleNameBytes = 30;

// An empty filter means all fields, not none.
bool InFilter(const TArray<uint64_t>& filter, uint64_t atom) {
  if (filter.count == 0) return true;
  for (uint64_t i = 0; i < filter.count; ++i) {
    if (filter[i] == atom) return true;
  }
  return false;
}

}  // namespace

// The result is quoted for use as an identifier, so it must not be compared with names read from
// the server's catalog.
BmStr XmSqlStorageProvider::ShortenIdentifier(const BmStr& name) const {
  if (dialect == kSqlDialectOracle) return QuoteSqlName(name, false, kOracleNameBytes);
  return QuoteSqlName(name, true);
}

// Columns follow the order of the record's children, not the filter's: a and b with prefix t give
// "t.[a],t.[b]" on MS SQL. Methods and temp elements are left out even if the filter names them,
// and the result is empty when no child passes.
BmStr XmSqlStorageProvider::BuildFieldExpr(const XmFormElem* record, const TArray<uint64_t>& filter,
                                           const BmStr& prefix) const {
  BmStr out;
  bool first = true;
  for (const XmFormElem* child : record->children) {
    if (!InFilter(filter, child->name) || child->type == kFormElemMethod || child->temp) continue;
    if (!first) out = StrConcat(out, BmStr::FromText(","));
    first = false;
    BmStr name = ShortenIdentifier(MemberNameTable().GetName(child->name));
    BmStr column =
        prefix.IsEmpty() ? name : StrConcat(StrConcat(prefix, BmStr::FromText(".")), name);
    // On Oracle such a column is XML and is fetched as text by getStringVal(). The name is
    // repeated as an alias, since the expression would otherwise not come back under the field's
    // name.
    if (dialect == kSqlDialectOracle && (child->IsMultiple() || child->type == kFormElemRecord)) {
      column = StrConcat(StrConcatText("(", column), BmStr::FromText(").getStringVal() "));
      column = StrConcat(column, name);
    }
    out = StrConcat(out, column);
  }
  return out;
}

// A length of 50 gives "varchar(50)" or "varchar2(50)", the same form in which ReadMsSqlColumn and
// ColumnType report it, so SyncSqlTable sees no change.
BmStr XmSqlStorageProvider::VarcharType(uint64_t length) const {
  const char* type = dialect == kSqlDialectOracle ? "varchar2(" : "varchar(";
  return StrConcat(StrConcatText(type, FormatUInt(length)), BmStr::FromText(")"));
}

// The name is put in as given, so the caller quotes it.
BmStr XmSqlStorageProvider::FormatColumnAlias(const BmStr& name) const {
  return dialect == kSqlDialectOracle ? name : StrConcatText("AS ", name);
}

// Has no failure result: a kind without a case, a real that is not finite and a date that cannot
// be stored all leave the switch and become NULL.
BmStr XmSqlStorageProvider::FormatSqlLiteral(const BmVariant& value) const {
  switch (value.kind) {
    case kKindString:
      return QuoteSqlText(value.text);
    case kKindInteger:
      return Int64ToStr(value.integer);
    case kKindReal:
      // "inf" or "nan" would be no SQL at all.
      if (!std::isfinite(value.real)) break;
      return FormatReal(value.real);
    case kKindBool:
      // The quoted words convert to bit on MS SQL; Oracle gets a plain number.
      if (dialect == kSqlDialectOracle) return BmStr::FromText(value.boolean ? "1" : "0");
      return BmStr::FromText(value.boolean ? "'true'" : "'false'");
    case kKindDate:
      if (!IsStorableSqlDate(value.date)) break;
      if (!value.date.HasTime()) return FormatSqlDateOnly(value.date);
      return QuoteSqlText(FormatXmlDateTime(value.date, 0, 1));
    default:
      break;
  }
  return BmStr::FromText("NULL");
}

// A record is stored as its XML text, anything else as its value. A record without data passes on
// an empty string, not a null, while a value that cannot be read becomes NULL instead of an error.
int XmSqlStorageProvider::ElemToSqlLiteral(XmElem* element, BmBlock* out) const {
  BmVariant value;
  if (element->FormElem->type == kFormElemRecord) {
    BmStr text;
    if (element->HasData()) {
      BmBlock xml;
      XmlWriteOptions options;
      XmlPrefixCollector prefixes;
      element->WriteXml(&xml, nullptr, options, &prefixes);
      // Checked before the text is taken, or XML cut short by a failed write would be stored as if
      // whole.
      if (xml.status != 0) return xml.status;
      xml.DetachStr(&text);
    }
    value.SetString(text);
  } else {
    if (element->GetValue(&value) != 0) value.SetNull();
    PrepareStoredDateValue(element->FormElem, &value);
  }
  // Built before the value's object is released, because value is not to be read after that.
  BmStr literal = FormatSqlLiteral(value);
  ReleaseValueObject(value);
  uint64_t written = 0;
  return out->Write(literal.data, literal.length, &written);
}

// A setting that is absent counts as on. The text starts with a blank because callers append it
// straight after the table alias. Under NOLOCK a query may see rows of transactions not yet
// committed.
const char* XmSqlStorageProvider::NoLockSuffix() const {
  const bool on =
      GlobalSettings.GetValue("SQL-NOLOCK") == nullptr || IsGlobalSettingOn("SQL-NOLOCK");
  return dialect == kSqlDialectMsSql && on ? " WITH (NOLOCK)" : "";
}
