// Free-form elements on dynamic form elements, element objects taken from
// script values, and the record access rule.
//
// A dynamic form element is made for one element, which holds its only
// reference: the element and its form element die together.
#pragma once

#include <cstdint>

#include "base/bm_variant.h"

class BmObject;
class XmElem;

// The element of a script value (borrowed): "Value is not an object", or
// "XmElem object expected" for an object of another class.
[[nodiscard]] int VariantToXmElem(const BmVariant& value, XmElem** out);

// Whether a string id may become a segment of an object URL: not empty, no
// zero byte, no "/", backslash, "?", "#" or "..".
bool IsSafeIdText(const BmStr& id);

// A new element of a new dynamic form element (name, type code; integers
// and reals may be negative), with one reference, not yet among parent's
// children; null for a type code without an element class or when memory
// runs out.
XmElem* NewDynamicElem(XmElem* parent, uint64_t name_atom, int32_t type_code);

// The record's access rule, its form child METHOD "OnCheckReadAccess", run
// with LdsCurUser and accessType ("read" or "write"): 0 allows; any other
// status denies (2 quietly, else with the rule's error raised). A null user
// and a form without the rule are allowed; a rule that is not a METHOD with
// code gives 3.
[[nodiscard]] int EvalElemAccessRule(XmElem* record, BmObject* user, bool write);

// Empties every child but "id" and the ALL-ACCESS ones and shows "xxxx" as
// the record's primary display value. Failures stay in the thread's error.
void MaskDeniedRecord(XmElem* record);
