// The catalog planner's parse-time half: which catalog a bare name in a
// query is, and the fields a record subset needs beyond those asked for.
// Its evaluation half is XqEvalContext::EvalCatalogFlwor.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_str.h"

class BmObject;
class BmVariant;
class XmCatalog;
struct XqNode;

// The catalog of that name atom in the current application; null when none.
XmCatalog* FindQueryCatalog(uint64_t name);

// Appends to fields the DEPENDS names of the record form's methods and,
// for a text holding "/Hier(", the level and has-children fields, each
// name once. A form that cannot be loaded leaves the list as it is.
void CompleteCatalogFieldList(const BmStr& text, XmCatalog* catalog,
                              std::vector<uint64_t>* fields);

// What a SQL storage could not translate of a catalog FLWOR, run over the
// rows it read: the where and order keys in memory, the passing rows as a
// new array in *out. Evaluated in the context of the query the storage is
// answering on this thread, else in a context of its own.
[[nodiscard]] int EvalFlworOverSqlSeq(XqNode* flwor, BmObject* rows, BmVariant* out);
