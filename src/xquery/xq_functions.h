// The built-in functions of the query language (xq_functions.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "app/caller_access.h"
#include "base/bm_variant.h"
#include "clientapi/access_gate.h"

class XmElem;
struct RestrictedZone;
class XqEvalContext;
struct XqNode;

// Interns the built-in names in the member name table, once for the
// process (later calls do nothing).
void InternXQueryFunctionNames();

// The built-in of that name atom over the evaluated arguments (sequences
// not flattened): 15 when the name is no built-in with a behaviour, 16 for
// too few arguments.
// doc-contains(id, database, text[, object type]) (xq_fulltext.cpp).
[[nodiscard]] int XqDocContains(XqEvalContext* context, const std::vector<BmVariant>& args,
                                BmVariant* out);

[[nodiscard]] int CallXQueryBuiltin(XqEvalContext* context, uint64_t name, XmElem* element,
                                    const std::vector<BmVariant>& args, BmVariant* out);

// The built-ins that reach records beyond the catalog a query reads, each
// with its access class: a catalog named by an argument (a zone's caller
// may name its own catalogs only), or other documents and foreign
// catalogs (chosen by a form, not by the query: refused in a zone). The
// login step belongs to the road that carried the query (the data
// service's XQuery row); at call time a caller's query meets the class's
// zone step and, for a named catalog, the zone's catalog list. The data
// service's check of a zone's query text reads the same rows.
struct XqCatalogBuiltinRow {
  const char* name;
  AccessClass access;
  int catalogArg;  // the argument that names a catalog; -1: none

  constexpr XqCatalogBuiltinRow(const char* row_name, AccessClass row_access, int arg)
      : name(row_name), access(row_access), catalogArg(arg) {}
};
// The row of that built-in name, or null for the built-ins that reach
// nothing beyond the records they are given.
const XqCatalogBuiltinRow* FindXqCatalogBuiltin(const BmStr& name);
// The rows as the gate test walks them (table "XQuery built-ins").
void WalkXqCatalogBuiltins(AccessRowVisitor visit, void* context);
// Whether zone lists the catalog of that name atom.
bool ZoneNamesCatalog(const RestrictedZone& zone, uint64_t name);
// The call-time step of a caller's query: 0, or "Not allowed in restricted
// zone" when the class is not for zones or the catalog the argument names
// (a literal or computed text) is not in the caller's zone.
[[nodiscard]] int CheckCallerCatalogBuiltin(const XqCatalogBuiltinRow& row,
                                            const std::vector<BmVariant>& args);
// The same rows asked of a caller's whole query before it is evaluated:
// the catalog planner and the SQL translation answer some of them without
// calling the built-in (doc-contains as an id set or a full-text
// condition, ForeignElem and ForeignDispName as a join), and the record
// step ForeignDispName reads the foreign catalog as the built-in does.
// Every call of a row and every ForeignDispName step meets the row's zone
// step; a catalog argument written as a literal meets the zone's list now,
// a computed one when it is called. 0, or "Not allowed in restricted zone".
[[nodiscard]] int CheckCallerQueryTree(XqNode* root);
