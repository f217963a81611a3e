// The built-in functions of the query language (xq_functions.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_variant.h"

class XmElem;
class XqEvalContext;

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
