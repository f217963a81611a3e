/*
 * Opens an ADO database as document storage and connects it to the rest of the program. InstallAdo
 * registers the open and close functions and the script and save hooks. Opening builds the
 * connection text, then OpenDatabase prepares the server: full-text catalog, fixed tables and XML
 * schema usage, in that order. A provider is handed out only after all of this has succeeded.
 * Script calls find it again through the database's storage pointer and work on connections of
 * their own.
 */
#include "ado/xm_sql_storage_provider.h"

#include <new>
#include <string_view>

#include "ado/ado_text.h"
#include "ado/xm_sql_catalog.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "base/ui_text.h"
#include "documents/save_hooks.h"
#include "script/js_ole_object.h"
#include "sql/ado_calls.h"
#include "sql/sql_connector.h"
#include "sql/sql_text_rules.h"
#include "storage/storage_provider_kinds.h"
#include "storage/xm_db.h"
#include "storage/xm_db_script.h"
#include "util/global_settings.h"
#include "util/name_value_list.h"
#include "util/xml_writer.h"

namespace {

// The catalog name inside brackets: a "]" doubled so it cannot close them.
BmStr BracketName(const BmStr& name) {
  // The name "a]b" becomes "[a]]b]". An opening bracket inside the name needs no doubling.
  return StrConcat(StrConcatText("[", name.Replace("]", "]]")), Text("]"));
}

// A setting that is present but empty counts as absent, so the name is never empty.
BmStr FtCatalogName() {
  const char* name = GlobalSettings.GetValue("SQL-FT-CATALOG-NAME");
  return BmStr::FromText(name != nullptr && *name != 0 ? name : "FT_Catalog");
}

// The connection text: the options' pairs as written, then Server and
// Database when given, even when the options name them already.
int BuildConnectionText(const BmStr& server, const BmStr& database, const BmStr& options,
                        BmStr* out) {
  NameValueList list;
  if (int status = SqlConnector::ParseConnectionOptions(options, &list)) return status;
  const struct {
    const char* name;
    const BmStr& value;
  } own[] = {{"Server", server}, {"Database", database}};
  for (const auto& pair : own) {
    // An empty server or database adds no pair, which leaves the value from the options in force.
    if (pair.value.IsEmpty()) continue;
    BmStr value = AdoConnectionValue(pair.value);
    if (list.AppendPair(pair.name, std::string_view(value.Text(), value.length)) == nullptr) {
      return kStatusOutOfMemory;
    }
  }
  *out = list.ToText(';');
  return 0;
}

// Null for a missing database and for one kept by another kind of storage; the script calls then
// answer that they are not supported.
XmSqlStorageProvider* ProviderOf(XmDb* db) {
  return db != nullptr ? dynamic_cast<XmSqlStorageProvider*>(db->ownStorage) : nullptr;
}

// A database's SqlConnection: a new open ADO connection.
int OpenScriptConnection(XmDb* db, BmObject** out) {
  XmSqlStorageProvider* provider = ProviderOf(db);
  if (provider == nullptr) return kStatusNotSupported;
  JsOleObject* connection = nullptr;
  if (int status = provider->OpenAdoConnection(&connection)) return status;
  *out = connection;
  return 0;
}

// A database's RunSql: one statement on a connection of its own.
int RunScriptSql(XmDb* db, const BmStr& sql) {
  XmSqlStorageProvider* provider = ProviderOf(db);
  if (provider == nullptr) return kStatusNotSupported;
  JsOleObject* connection = nullptr;
  if (int status = provider->OpenAdoConnection(&connection)) return status;
  int status = XmSqlStorageProvider::ExecSql(connection, sql);
  connection->Release();
  return status;
}

int OpenAdoStorage(XmDb* db, const StorageConnectParams& params, XmStorageProvider** out) {
  // Every kind but Oracle is treated as MS SQL, which fits because InstallAdo registers just these
  // two.
  const uint32_t dialect = params.kind == kStorageOracle ? kSqlDialectOracle : kSqlDialectMsSql;
  XmSqlStorageProvider* provider = nullptr;
  if (int status = CreateXmSqlStorageProvider(db, dialect, params.server, params.database,
                                              params.options, &provider)) {
    return status;
  }
  *out = provider;
  return 0;
}

// The cast is unchecked, so storage must come from OpenAdoStorage.
void CloseAdoStorage(XmStorageProvider* storage) {
  delete static_cast<XmSqlStorageProvider*>(storage);
}

}  // namespace

// Looks for the catalog by name and creates it when the probe has no row. The name is quoted as a
// text literal in the probe but as a bracketed identifier in the CREATE statement. AS DEFAULT lets
// full-text indexes that name no catalog use this one.
int XmSqlStorageProvider::EnsureFtCatalog(BmObject* connection) {
  if (dialect != kSqlDialectMsSql) return 0;
  BmStr name = FtCatalogName();
  BmStr probe =
      StrConcatText("SELECT * FROM sys.fulltext_catalogs WHERE name = ", QuoteSqlText(name));
  JsOleObject* rows = nullptr;
  if (int status = OpenRecordset(connection, probe, &rows)) return status;
  bool missing = true;
  int status = AdoRsReadEof(rows, &missing);
  if (status == 0 && missing) {
    BmStr create = StrConcat(StrConcatText("CREATE FULLTEXT CATALOG ", BracketName(name)),
                             Text(" AS DEFAULT"));
    status = ExecSql(connection, create);
  }
  rows->Release();
  return status;
}

// One connection serves all steps, and the first failure skips the rest. The full-text catalog
// comes before the tables because their full-text indexes need one.
int XmSqlStorageProvider::OpenDatabase() {
  JsOleObject* connection = nullptr;
  if (int status = OpenAdoConnection(&connection)) {
    BmStr message = GetUiText("errors.unable_to_open_sql_db", "");
    return RaiseUserErrorWithInner(message.Text(), status);
  }
  int status = EnsureFtCatalog(connection);
  SqlColumnDefArray columns;
  for (const char* table : {kStaticUrlsTable, kLargeFieldsTable}) {
    if (status != 0) break;
    // Clears the list first, so one list can serve both tables.
    BuildFixedColumns(table, &columns);
    status = SyncSqlTable(connection, BmStr::FromText(table), columns);
  }
  if (status == 0) status = LoadXmlSchemaUsage(connection);
  connection->Release();
  return status;
}

// On failure the provider is deleted and *out stays untouched, so the caller has nothing to free.
int CreateXmSqlStorageProvider(XmDb* db, uint32_t dialect, const BmStr& server,
                               const BmStr& database, const BmStr& options,
                               XmSqlStorageProvider** out) {
  auto* provider = new (std::nothrow) XmSqlStorageProvider(db, dialect);
  if (provider == nullptr) return kStatusOutOfMemory;
  int status = BuildConnectionText(server, database, options, &provider->connectionString);
  if (status == 0) status = provider->OpenDatabase();
  if (status != 0) {
    delete provider;
    return status;
  }
  // This flag is not part of the provider: it is set once a database has opened, and closing that
  // database does not reset it here.
  ForceDecimal = true;
  *out = provider;
  return 0;
}

// Has to run before a database of either kind is opened, since the registration is what leads to
// OpenAdoStorage. Both kinds share one pair of functions, and the dialect is chosen on opening.
void InstallAdo() {
  RegisterStorageProviderKind(kAdoDocStorage, kStorageMsSql, &OpenAdoStorage, &CloseAdoStorage);
  RegisterStorageProviderKind(kAdoDocStorage, kStorageOracle, &OpenAdoStorage, &CloseAdoStorage);
  GetDbSqlScriptHooks().open_connection = &OpenScriptConnection;
  GetDbSqlScriptHooks().exec_sql = &RunScriptSql;
  GetSaveHooks().invalidate_doc_catalog_caches = &InvalidateDocCatalogCaches;
}
