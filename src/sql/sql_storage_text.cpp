// The SQL text builders of SqlStorage. Statements are built by
// concatenation (on PostgreSQL the texts of a stored document travel as
// parameters instead), so these are what keep outside values data: a
// string becomes a quoted literal with its quotes doubled, numbers are
// written by the program, anything else is NULL. Doubling quotes is enough
// only while backslashes are plain characters: a PostgreSQL connection is
// refused unless standard_conforming_strings is on (PostgresConnector).
#include <cmath>

#include "base/charset.h"
#include "base/local_time.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "host/runtime_helpers.h"
#include "sql/sql_storage.h"
#include "sql/sql_text_rules.h"
#include "sql_text_pieces.h"
#include "util/xml_writer.h"

namespace {

// The SQL type names of the column codes, MS SQL and PostgreSQL; bounded
// strings and XML get their arguments from the column.
struct SqlTypeNames {
  const char* msSql;
  const char* postgres;
};
// Indexed directly by the column type code in SqlTypeText, so the order of the rows must follow
// the codes. A new code needs its row at the same position, or the columns after it get the wrong
// type.
constexpr SqlTypeNames kSqlTypeNames[] = {
    {"varchar", "varchar"},
    {"varchar(MAX)", "text"},
    {"varbinary(MAX)", "bytea"},
    {"tinyint", "smallint"},
    {"smallint", "smallint"},
    {"int", "int"},
    {"bigint", "bigint"},
    {"float", "float"},
    {"decimal", "decimal"},
    {"bit", "boolean"},
    {"date", "date"},
    {"datetime", "timestamptz"},
    {"xml", "xml"},
    {"jsonb", "jsonb"},
    {"oid", "oid"},
    {"", ""},
};

// The type names of the server catalogs that the storage knows.
constexpr SqlTypeName kSqlTypeNameCodes[] = {
    {"varchar", kSqlColBoundedString},
    {"varchar2", kSqlColBoundedString},
    {"nvarchar", kSqlColBoundedString},
    {"char", kSqlColBoundedString},
    {"nchar", kSqlColBoundedString},
    {"ntext", kSqlColBoundedString},
    {"varbinary", kSqlColBinary},
    {"tinyint", kSqlColTinyInt},
    {"smallint", kSqlColSmallInt},
    {"int", kSqlColInt},
    {"bigint", kSqlColBigInt},
    {"float", kSqlColFloat},
    {"decimal", kSqlColDecimal},
    {"numeric", kSqlColDecimal},
    {"boolean", kSqlColBoolean},
    {"bit", kSqlColBoolean},
    {"date", kSqlColDate},
    {"datetime", kSqlColDateTime},
    {"xml", kSqlColXml},
    {"jsonb", kSqlColJson},
    {"uniqueidentifier", kSqlColUniqueId},
};

}  // namespace

// Answers false for an unknown name without raising an error; ParseColumnType is the variant that
// raises one.
bool SqlStorage::FindColumnType(const BmStr& name, uint32_t* code) const {
  return FindSqlTypeName(kSqlTypeNameCodes, name, code);
}

int SqlStorage::ParseColumnType(const BmStr& name, uint32_t* code) const {
  if (FindColumnType(name, code)) return 0;
  return RaiseError(StrConcatText("Unknown SQL data type: ", name));
}

// The index counts from 0 while the numbered style counts from 1: index 0 gives "$1" and index 2
// gives "$3". With no connector, or with style 0, the placeholder is "?" whatever the index.
BmStr SqlStorage::ParamPlaceholder(uint32_t index) const {
  if (connector == nullptr || connector->placeholderStyle == 0) return BmStr::FromText("?");
  return StrConcatText("$", FormatUInt(static_cast<uint64_t>(index) + 1));
}

// Column "doc" and path "item" give xmlexists('//item' PASSING BY REF doc ). Both texts go in as
// they are, so the column must already be quoted if it needs quoting.
BmStr SqlStorage::XmlExistsCondition(const BmStr& column, const BmStr& xpath) const {
  return StrConcat(Concat("xmlexists('//", xpath, "' PASSING BY REF "),
                   StrConcat(column, BmStr::FromText(" )")));
}

int SqlStorage::ListTableIndexes(SqlConnObject* connection, SqlSchemaCache* cache) {
  return ListIndexNames(connection, "SELECT name FROM sys.indexes", "name", cache);
}

// The first failing read, cache insert or move ends the loop and becomes the result. Names added
// before the failure stay in the cache.
int SqlStorage::ListIndexNames(SqlConnObject* connection, const char* query, const char* column,
                               SqlSchemaCache* cache) {
  BmObject* rows = nullptr;
  int status = QueryRows(connection, BmStr::FromText(query), &rows);
  if (status != 0) return status;
  BmStr name;
  while (status == 0 && !connector->IsEOF(rows)) {
    status = GetFieldText(rows, BmStr::FromText(column), &name);
    if (status == 0) status = cache->AddIndexName(name);
    if (status == 0) status = connector->MoveNext(rows);
  }
  // Reached on failure as well as at the end of the rows, so an opened recordset does not stay
  // open.
  connector->CloseRecordset(rows);
  return status;
}

int SqlStorage::ListFullTextTables(SqlConnObject*, SqlSchemaCache*) { return 0; }

int SqlStorage::CheckServerVersion(SqlConnObject*) { return 0; }

// A bounded string of length 50 gives "varchar(50)", an XML column with a schema collection gives
// "xml(name)", and an int array gives "int[]".
BmStr SqlStorage::SqlTypeText(const ColumnSpec& column) const {
  BmStr text;
  // A code beyond the table leaves the type name empty instead of reading past the array.
  if (column.typeCode < sizeof(kSqlTypeNames) / sizeof(kSqlTypeNames[0])) {
    const SqlTypeNames& names = kSqlTypeNames[column.typeCode];
    text = BmStr::FromText(dbType == kSqlDbMsSql ? names.msSql : names.postgres);
  }
  if (column.typeCode == kSqlColBoundedString) {
    text = StrConcat(text, Concat("(", FormatUInt(column.length), ")"));
  } else if (column.typeCode == kSqlColXml && !column.xmlSchemaCollection.IsEmpty()) {
    text = StrConcat(text, Concat("(", column.xmlSchemaCollection, ")"));
  }
  if (column.isArray) text = StrConcat(text, BmStr::FromText("[]"));
  return text;
}

BmStr SqlStorage::QuoteIdentifier(const BmStr& name) const {
  return QuoteSqlName(name, dbType == kSqlDbMsSql);
}

// CreateTable names the primary key constraint with this text and CreateFullTextIndex refers to it
// by the same text, so a change here has to suit both.
BmStr SqlStorage::BareTableName(const BmStr& text) {
  BmStr bare = text.ReplaceOne("(", "");
  return bare.ReplaceOne(")", "");
}

BmStr SqlStorage::ColumnAlias(const BmStr& name) const {
  return dbType == kSqlDbMsSql ? StrConcatText("AS ", name) : name;
}

// The text is converted to the connection's code page first and quoted afterwards, so the quotes
// are doubled in the text that is really sent. No conversion takes place when the code page is 0
// or already that of the process.
BmStr SqlStorage::FormatSqlString(const BmStr& text) const {
  BmStr encoded;
  uint64_t code_page = connector != nullptr ? connector->textCodePage : 0;
  if (code_page != 0 && code_page != ProcessCodePage) {
    EncodeCharsetStr(&encoded, code_page, text);
  } else {
    encoded = text;
  }
  return QuoteSqlText(encoded);
}

// Kinds without a case of their own, and values that SQL could not hold, break out of the switch
// and end as NULL.
BmStr SqlStorage::FormatSqlLiteral(const BmVariant& value) const {
  switch (value.kind) {
    case kKindString:
      return FormatSqlString(value.text);
    case kKindInteger:
      return Int64ToStr(value.integer);
    case kKindReal:
      // "inf" or "nan" would be no SQL at all.
      if (!std::isfinite(value.real)) break;
      return FormatReal(value.real);
    case kKindBool:
      // MS SQL has no boolean keywords for a bit value, but converts the quoted words.
      if (dbType == kSqlDbMsSql) return BmStr::FromText(value.boolean ? "'true'" : "'false'");
      return BmStr::FromText(value.boolean ? "true" : "false");
    case kKindDate: {
      const DateTime& date = value.date;
      if (!IsStorableSqlDate(date)) break;
      // Returned before any zone conversion, so a plain date cannot slip to the day before or
      // after.
      if (!date.HasTime()) return FormatSqlDateOnly(date);
      if (connector != nullptr && connector->zoneInDateLiterals) {
        return Concat("'", FormatXmlDateTime(date, 0, 0), "'");
      }
      // This connection takes no zone in its date literals, so the value is moved to the local
      // zone first and written as local time.
      DateTime local = ConvertDateToZone(date, GetLocalTimeZoneHours());
      return Concat("'", FormatXmlDateTime(local, 0, 1), "'");
    }
    default:
      break;
  }
  return BmStr::FromText("NULL");
}

BmStr SqlStorage::FullTextCondition(const BmStr& text) const {
  return BuildFullTextCondition(text, connector != nullptr ? connector->textCodePage : 0, false);
}
