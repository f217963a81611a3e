#include "xquery/xquery_install.h"

#include "clientapi/catalog_key_query.h"
#include "xdb/xdb_key_literal.h"
#include "xquery/xq_parser.h"

void InstallXQuery() {
  ParseXQueryHook() = &ParseXQueryLiteralValue;
  XdbLiteralParseHook() = &ParseXQueryLiteralValue;
}
