/*
 * Points the hook tables of other folders at the query engine's functions, so that callers there
 * reach its parser, evaluator and result cache through a pointer.
 */
#include "xquery/xquery_install.h"

#include "app/app_query_hooks.h"
#include "clientapi/access_gate.h"
#include "clientapi/catalog_key_query.h"
#include "sql/sql_catalog.h"
#include "sql/sql_xq_translation.h"
#include "storage/catalog_update.h"
#include "web/server_services.h"
#include "xdb/xdb_key_literal.h"
#include "xquery/xq_catalog_planner.h"
#include "xquery/xq_entry.h"
#include "xquery/xq_functions.h"
#include "xquery/xq_parser.h"
#include "xquery/xq_result_cache.h"

namespace {

// A catalog's lookup by id: one statement, no paging.
int ExecCatalogXQuery(const BmStr& text, bool no_paging, BmVariant* out) {
  // Adapts the hook's flag to the engine's options; whatever is not set here keeps its default.
  XqQueryOptions options;
  options.byIdLookup = no_paging ? 1 : 0;
  return ExecXQuery(text, options, out);
}

}  // namespace

void InstallXQuery() {
  (void)RegisterAccessTable(&WalkXqCatalogBuiltins);  // the list has room for every table
  // Both literal readers get the same function, so a literal is parsed alike through either hook.
  ParseXQueryHook() = &ParseXQueryLiteralValue;
  XdbLiteralParseHook() = &ParseXQueryLiteralValue;
  GetAppQueryHooks().exec_xquery = &ExecXQueryLocal;
  GetSqlXQueryHooks().exec_xquery = &ExecCatalogXQuery;
  GetSqlXqHooks().eval_flwor_over_sql_seq = &EvalFlworOverSqlSeq;
  GetServerServiceHooks().intern_xquery_function_names = &InternXQueryFunctionNames;
  GetXqResultCacheHooks().lookup = &LookupXQueryResultNow;
  GetXqResultCacheHooks().store = &CacheXQueryResultNow;
  GetXqResultCacheHooks().drop_count = &XQueryCacheDropCount;
  // The cache's fourth entry sits with the catalog update hooks, giving that code a way to drop
  // cached results.
  GetCatalogUpdateHooks().drop_xquery_cache_entries = &DropXQueryCacheEntries;
}
