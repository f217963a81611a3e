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
