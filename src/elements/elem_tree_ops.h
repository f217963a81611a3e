// Operations on whole element trees: EXPR evaluation, assigning one tree to
// another, clearing. (The XmElem members of the same family are declared
// with the class.)
#pragma once

#include <cstdint>

class FormExpr;
class XmElem;

// The options of AssignElemTree and XmElem::EqualTo.
struct AssignElemOptions {
  // After the children, METHOD form children of the source whose name is a
  // target child run in the source's chain and set that child.
  uint8_t CopyMethodValues = 0;
  // The target keeps what it has: nothing removed, arrays with items left
  // alone, values copied only where the target has none or its DEFAULT.
  uint8_t MergeOnly = 0;
  // EXT-DATA strings are not copied (and compare as equal).
  uint8_t SkipExtData = 0;
  // An EXT-DATA target of the same form element takes over the source's
  // large field instead of the value.
  uint8_t ShareExtData = 0;
};

// Runs code (EXPR or EXPR-INIT; null does nothing) and stores its value. A
// failure writes "EXPR error: " + the error text to the log "expr-err" (and
// a host message with EXPR-SHOW-ERRORS) and empties the value.
[[nodiscard]] int EvalElemExpr(XmElem* element, const FormExpr* code);

// Assigns source's value and children to target (see AssignElemOptions).
// A read-only target, or descendant met on the way, stops with its status.
[[nodiscard]] int AssignElemTree(XmElem* target, XmElem* source, const AssignElemOptions& options);

// Empties the element's value, removes array items and dynamic children
// and clears every other child (a read-only child keeps its value).
[[nodiscard]] int ClearElem(XmElem* element);

// The shared steps of removing children.
// Queues the large fields of child (an EXT-DATA string, or its subtree).
void ReleaseChildLargeFields(XmElem* child);
// Takes the child at position out of Children and releases it.
void RemoveChildAt(XmElem* parent, uint64_t position);
// The element's place among its parent's children; false when it has no
// parent or is no longer listed there.
bool PlaceInParent(const XmElem* element, uint64_t* position);
