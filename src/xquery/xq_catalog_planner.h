// The catalog planner's parse-time half: which catalog a bare name in a
// query is, and the fields a record subset needs beyond those asked for.
// Its evaluation half is XqEvalContext::EvalCatalogFlwor.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_str.h"

class XmCatalog;

// The catalog of that name atom in the current application; null when none.
XmCatalog* FindQueryCatalog(uint64_t name);

// Appends to fields the DEPENDS names of the record form's methods and,
// for a text holding "/Hier(", the level and has-children fields, each
// name once. A form that cannot be loaded leaves the list as it is.
void CompleteCatalogFieldList(const BmStr& text, XmCatalog* catalog,
                              std::vector<uint64_t>* fields);
