// The attribute list of an element's form element as the element's
// attributes: reads and writes under the form's definition lock, because a
// fixed form element's list is shared by every document and thread.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

class XmFormElem;

// The first attribute of that name; false when there is none.
bool ReadFormAttr(XmFormElem* form_elem, uint64_t atom, BmStr* out);
// Overwrites the first attribute of that name; false when there is none.
bool WriteFormAttr(XmFormElem* form_elem, uint64_t atom, const BmStr& text);
