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
// Appends an attribute (an existing one of that name stays first). 0 or 5.
[[nodiscard]] int AppendFormAttr(XmFormElem* form_elem, uint64_t atom, const BmStr& text);
// Overwrites the first attribute of that name or appends one. 0 or 5.
[[nodiscard]] int PutFormAttr(XmFormElem* form_elem, uint64_t atom, const BmStr& text);
// Removes the first attribute of that name; false when there is none.
bool RemoveFormAttr(XmFormElem* form_elem, uint64_t atom);
