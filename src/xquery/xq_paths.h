// Steps over element trees (xq_paths.cpp), shared with the evaluator's
// dispatch.
#pragma once

#include <cstdint>

#include "base/bm_variant.h"
#include "storage/xq_node.h"

class XmElem;

// A computed attribute name becomes a name atom of the process: longer
// names are refused as invalid.
inline constexpr uint64_t kXqMaxAttributeName = 256;

// Whether element passes the step's name test: every element, its name
// atom equal to testName, or its name matching testPattern ('*' any run).
bool XqMatchesNameTest(XmElem* element, const XqNode* step);
// A Step or RecordStep node; without a context element a bare name is a
// catalog or a code-library document of the current application.
[[nodiscard]] int XqEvalStepNode(XqNode* node, XmElem* context, BmVariant* out);
// The names queries added to the member-name table so far: they have a
// budget of their own, as large as DATA-NAMES-LIMIT, apart from the names
// of data read in; one evaluation adds at most kXqMaxNewNames.
uint64_t XqQueryMadeNameCount();
inline constexpr uint32_t kXqMaxNewNames = 1000;
