/*
 * Adapts the general SQL storage to SQL Server: it picks the connector, sets the dialect's limits
 * and adjusts the XML, paging and full-text switches to the connected server. InitDialect must run
 * first, because the queries go through the connector it creates and CheckServerVersion reads the
 * sqlFullText it sets. CheckServerVersion then stores the version, derives the switches from it
 * and may run statements that change the database. Every recordset opened here is closed in the
 * same method, also when reading it fails.
 */
#include "sql/ms_sql_storage.h"

#include <cstring>
#include <new>

#include "base/runtime_hooks.h"
#include "host/runtime_helpers.h"
#include "sql/ado_db_connector.h"
#include "util/global_settings.h"

int MsSqlStorage::InitDialect() {
  auto* ado = new (std::nothrow) AdoDbConnector(this);
  if (ado == nullptr) return 5;
  // The old connector is deleted only after the new one exists, so running out of memory leaves
  // the storage with the connector it had.
  delete connector;
  connector = ado;
  sqlFullText = !IsGlobalSettingOn("MSSQL-EXTERNAL-FT");
  isMsSql = true;
  int64_t limit = 0;
  inClauseLimit = GlobalSettings.GetInt("SQL-IN-CLAUSE-LIMIT", &limit) == 0
                      ? static_cast<uint32_t>(limit)
                      : 2000;
  tempTableBatchSize = 1000;
  return 0;
}

BmStr MsSqlStorage::XmlExistsCondition(const BmStr& column, const BmStr& xpath) const {
  BmStr text = StrConcat(column, BmStr::FromText(".exist( '"));
  return StrConcat(StrConcat(text, xpath), BmStr::FromText("' ) = 1"));
}

int MsSqlStorage::ListFullTextTables(SqlConnObject* connection, SqlSchemaCache* cache) {
  BmObject* rows = nullptr;
  int status = QueryRows(connection,
                         BmStr::FromText("SELECT t.name FROM sys.tables t INNER JOIN "
                                         "sys.fulltext_indexes fi ON t.[object_id] = "
                                         "fi.[object_id]"),
                         &rows);
  if (status != 0) return status;
  BmStr name;
  while (status == 0 && !connector->IsEOF(rows)) {
    status = GetFieldText(rows, BmStr::FromText("name"), &name);
    if (status != 0) break;
    // The server may list tables the cache does not know; those are passed over.
    if (TableSpec* table = cache->FindTable(name)) table->fullText = true;
    status = connector->MoveNext(rows);
  }
  // Reached after a failed read or move as well as at the end, so the rows are released on each
  // path.
  connector->CloseRecordset(rows);
  return status;
}

int MsSqlStorage::QueryFirstText(SqlConnObject* connection, const char* query, BmStr* out) {
  BmObject* rows = nullptr;
  int status = QueryRows(connection, BmStr::FromText(query), &rows);
  if (status != 0) return status;
  // The empty column name selects the first field by position, which is needed because an
  // expression such as serverproperty() has no column name.
  status = GetFieldText(rows, BmStr(), out);
  connector->CloseRecordset(rows);
  return status;
}

int MsSqlStorage::CompareVersion(const BmStr& version, uint32_t major, uint32_t minor,
                                 uint32_t build) {
  // The first differing part decides. "11.0.2100.60" against 11.0.3000 ties on 11 and 0, then 2100
  // < 3000 gives -1; the fourth part is never looked at. "11" against 11.0.0 gives 0.
  const uint32_t wanted[3] = {major, minor, build};
  const char* p = version.Text();
  for (uint32_t part : wanted) {
    uint64_t number = 0;
    while (*p >= '0' && *p <= '9') {
      // Digits stop being added once the number reaches 0xFFFFFFFF, so a very long run cannot wrap
      // around and pass for a small part; the remaining digits are still skipped.
      if (number < 0xFFFFFFFFu) number = number * 10 + static_cast<uint64_t>(*p - '0');
      ++p;
    }
    if (number != part) return number < part ? -1 : 1;
    // The next part starts after the dot; anything else ends the numbers.
    p = *p == '.' ? p + 1 : "";
  }
  return 0;
}

int MsSqlStorage::CheckServerVersion(SqlConnObject* connection) {
  int status =
      QueryFirstText(connection, "SELECT serverproperty( 'ProductVersion' )", &serverVersion);
  if (status != 0) return status;
  WriteLogLine("", StrConcatText("MS SQL Server version: ", serverVersion).Text(), 255);
  if (CompareVersion(serverVersion, 11, 0, 0) >= 0) {
    const char* paging = GlobalSettings.GetValue("SQL-PAGINATION");
    // An absent setting leaves paging on, and so does any text other than "0", such as "00" or
    // "false".
    if (paging == nullptr || strcmp(paging, "0") != 0) {
      usePagination = true;
    }
  }
  // A server at 11.0.2100 therefore pages but still takes the XML schema branch, as its build is
  // below 3000.
  if (CompareVersion(serverVersion, 11, 0, 3000) >= 0 &&
      !IsGlobalSettingOn("MSSQL-USE-OLD-XML-INDEXES")) {
    useSelectiveXmlIndexes = true;
    status = EnableSelectiveXmlIndexes(connection);
    if (status != 0) return status;
  } else {
    useXmlSchemas = true;
    useXmlIndexes = true;
  }
  return sqlFullText ? EnsureFullTextCatalog(connection) : 0;
}

int MsSqlStorage::EnableSelectiveXmlIndexes(SqlConnObject* connection) {
  BmObject* rows = nullptr;
  int status = QueryRows(connection, BmStr::FromText("exec sys.sp_db_selective_xml_index"), &rows);
  if (status != 0) return status;
  BmVariant value;
  status = connector->GetField(rows, BmStr(), &value);
  // The value has already been fetched, so the recordset can go before the status is checked, and
  // the statement below runs without it open.
  connector->CloseRecordset(rows);
  if (status != 0) return status;
  bool on = false;
  // The server answers a bit; a provider that maps it to a number counts too.
  if (value.kind == kKindInteger) {
    on = value.integer != 0;
  } else {
    status = value.ToBool(&on);
  }
  // Released before the status check so that a value holding an object does not leak when its
  // conversion fails.
  ReleaseValueObject(value);
  if (status != 0) return status;
  if (on) return 0;
  return ExecSql(connection, BmStr::FromText("exec sys.sp_db_selective_xml_index null, 'on'"));
}

int MsSqlStorage::EnsureFullTextCatalog(SqlConnObject* connection) {
  const char* setting = GlobalSettings.GetValue("SQL-FT-CATALOG-NAME");
  BmStr name = BmStr::FromText(setting != nullptr && setting[0] != 0 ? setting : "FT_Catalog");
  // The name is a setting, not outside input; quoting it all the same keeps
  // a name with a quote or a bracket from breaking the statements.
  BmStr query =
      StrConcatText("SELECT * FROM sys.fulltext_catalogs WHERE name = '", EscapeSqlQuotes(name));
  query = StrConcat(query, BmStr::FromText("'"));
  BmObject* rows = nullptr;
  int status = QueryRows(connection, query, &rows);
  if (status != 0) return status;
  bool missing = connector->IsEOF(rows);
  connector->CloseRecordset(rows);
  if (!missing) return 0;
  BmStr create = StrConcatText("CREATE FULLTEXT CATALOG [", name.Replace("]", "]]"));
  return ExecSql(connection, StrConcat(create, BmStr::FromText("] AS DEFAULT")));
}
