#include "sql/postgres_storage.h"

#include <cstdint>
#include <new>

#include "sql/postgres_connector.h"
#include "util/global_settings.h"

namespace {

constexpr SqlTypeName kPgTypeNames[] = {
    {"character varying", kSqlColBoundedString},
    {"text", kSqlColLongText},
    {"bytea", kSqlColBinary},
    {"integer", kSqlColInt},
    {"double precision", kSqlColFloat},
    {"timestamp without time zone", kSqlColDateTime},
    {"timestamp with time zone", kSqlColDateTime},
    {"oid", kSqlColOid},
};

// The index list of the current schemas; only "indname" is read, the other
// columns describe the index for a reader of the query log.
constexpr char kIndexQuery[] =
    "SELECT i.relname as indname,i.relowner as indowner,idx.indrelid::regclass,am.amname as "
    "indam,idx.indkey,ARRAY(SELECT pg_get_indexdef(idx.indexrelid, k + 1, true) FROM "
    "generate_subscripts(idx.indkey, 1) as k ORDER BY k) as indkey_names,idx.indexprs IS NOT "
    "NULL as indexprs,idx.indpred IS NOT NULL as indpred FROM   pg_index as idx JOIN   pg_class "
    "as i ON     i.oid = idx.indexrelid JOIN   pg_am as am ON     i.relam = am.oid JOIN   "
    "pg_namespace as ns ON     ns.oid = i.relnamespace AND    ns.nspname = "
    "ANY(current_schemas(false));";

}  // namespace

int PostgresStorage::InitDialect() {
  auto* pg = new (std::nothrow) PostgresConnector(this);
  if (pg == nullptr) return 5;
  delete connector;
  connector = pg;
  maxIdentifierLength = 63;
  isPostgres = true;
  wrapMultipleInRoot = true;
  usePagination = true;
  pageSize = 100000;
  // The server takes id lists of any length inline; an operator who wants
  // statements bounded sets the limit, and longer lists go through
  // temporary tables.
  int64_t limit = 0;
  if (GlobalSettings.GetInt("SQL-IN-CLAUSE-LIMIT", &limit) == 0 && limit > 0 &&
      limit <= UINT32_MAX) {
    inClauseLimit = static_cast<uint32_t>(limit);
  }
  tempTableBatchSize = 1000;
  return 0;
}

bool PostgresStorage::FindColumnType(const BmStr& name, uint32_t* code) const {
  return FindSqlTypeName(kPgTypeNames, name, code) || SqlStorage::FindColumnType(name, code);
}

int PostgresStorage::ListTableIndexes(SqlConnObject* connection, SqlSchemaCache* cache) {
  return ListIndexNames(connection, kIndexQuery, "indname", cache);
}
