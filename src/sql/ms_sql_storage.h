// MsSqlStorage: SQL storage in a Microsoft SQL Server database, through the
// ADO connector. The version-dependent switches (paging, XML-index
// strategy) are set by the server-version check of schema loading; they
// are only ever switched on.
#pragma once

#include "base/bm_str.h"
#include "sql/sql_storage.h"

class MsSqlStorage : public SqlStorage {
 public:
  BmStr serverVersion;  // the server's product version; empty until checked

  // Creates the AdoDbConnector; full-text search of the server unless
  // "MSSQL-EXTERNAL-FT" is on; "SQL-IN-CLAUSE-LIMIT" (2000 when absent or
  // malformed); temporary-table batches of 1000. 0, or 5.
  [[nodiscard]] int InitDialect() override;

  // column + ".exist( '" + xpath + "' ) = 1"; the XPath goes in unchanged.
  BmStr XmlExistsCondition(const BmStr& column, const BmStr& xpath) const override;
  // Sets fullText of the cached tables that have a full-text index.
  [[nodiscard]] int ListFullTextTables(SqlConnObject* connection, SqlSchemaCache* cache) override;
  // Reads "ProductVersion" into serverVersion and logs it. From 11.0
  // (SQL Server 2012) on, catalog enumerations page (unless
  // "SQL-PAGINATION" is exactly "0"); from 11.0.3000 (its first service
  // pack) on, selective XML indexes are used and switched on for the
  // database unless "MSSQL-USE-OLD-XML-INDEXES" is on; otherwise XML schema
  // collections and classic XML indexes. With the server's own full-text
  // search the default full-text catalog is made sure of. A failing query
  // stops the check with its status before any switch changes.
  [[nodiscard]] int CheckServerVersion(SqlConnObject* connection) override;

  // Runs "exec sys.sp_db_selective_xml_index null, 'on'" unless the
  // database reports the feature on.
  [[nodiscard]] int EnableSelectiveXmlIndexes(SqlConnObject* connection);
  // Creates the full-text catalog named by "SQL-FT-CATALOG-NAME"
  // ("FT_Catalog" when absent or empty) as the default one when the
  // database has no catalog of that name.
  [[nodiscard]] int EnsureFullTextCatalog(SqlConnObject* connection);

  // Compares a product version text ("11.0.2100.60") with major.minor.build
  // as numbers: negative, 0 or positive. Missing or non-numeric parts
  // count as 0.
  static int CompareVersion(const BmStr& version, uint32_t major, uint32_t minor, uint32_t build);

 private:
  // The first column of the first row of query as text.
  [[nodiscard]] int QueryFirstText(SqlConnObject* connection, const char* query, BmStr* out);
};
