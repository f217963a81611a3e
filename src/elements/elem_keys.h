// Paths as script expressions and the EXIST-REQ rule: the free functions of
// the path and keyed-lookup family (the XmElem members are declared with
// the class).
#pragma once

#include "base/bm_str.h"

class XmElem;
class XmFormElem;

// Script text that, evaluated against base, yields element: names joined
// by ".", array items as "[position]" or ".GetChildByKey(<JSON key>)" when
// the item form has a PRIMARY-KEY. "No path to base element has been
// found" when base is not an ancestor; "Not supported yet" for an item of
// a record with more than one child form element; 3 for an item without
// its key child or parent.
[[nodiscard]] int BuildRelativePathExpr(XmElem* element, const XmElem* base, BmStr* out);

// The EXIST-REQ of form_elem run in the chain of parent (may be null);
// true without one, false when it fails.
bool EvalExistReq(XmElem* parent, const XmFormElem* form_elem);
