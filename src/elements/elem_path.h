// Dotted element paths: names separated by "." (person.address.city), each
// matched against the name atom of a child's form element; a MULTIPLE name
// finds its first instance.
//
// Segments are looked up without interning, so paths from outside never
// grow the name table, and have no length limit. Found elements are
// borrowed.
#pragma once

#include "base/bm_str.h"

class XmElem;

// "" is the start element; a trailing "." is ignored; an empty segment or
// an unknown name yields null (nothing raised).
XmElem* FindElemByPath(XmElem* start, const char* path);

// The configuration readers' conveniences: they never raise; failures are
// host messages.
// A null path is the element itself; an unknown path writes "Invalid elem
// pathname: " + path.
XmElem* GetElemByPath(XmElem* element, const char* path);
// SetValue with the text as a string; a failure writes "Unable to set
// string value: " + text.
void SetElemTextByPath(XmElem* element, const char* path, const BmStr& text);
// The value read with BmVariant::ToBool; false (and "Unable to get bool
// value.") when that fails.
bool GetElemBoolByPath(XmElem* element, const char* path);
