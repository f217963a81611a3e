// Foreign arrays: the collection an element's value is a key into (an
// element array, or any object searched with FindByKey, a catalog among
// them). Nothing is cached: every call evaluates the expressions again.
#pragma once

#include "base/bm_variant.h"

class BmObject;
class XmElem;

// The record of the key in a foreign array object, with one reference.
// An element array is scanned (FAILED-ELEM, with fallback, gives the
// record to use when none has the key); another object is asked with
// FindByKey, and under the object model a catalog of the current
// application yields a new unattached record with fallback. 4 when none.
[[nodiscard]] int FindForeignArrayElem(BmObject* array, const BmVariant& key, XmElem** out,
                                       bool fallback);

// The first record (depth first through a recursive array) whose key
// element (its PRIMARY-KEY child, or itself) equals key; one reference; 4.
[[nodiscard]] int ScanForeignArray(XmElem* array, const BmVariant& key, XmElem** out);

// As ScanForeignArray on the key elements' values, borrowed; a record
// without its key child ends the search with 3.
[[nodiscard]] int FindInRecursiveArray(XmElem* array, const BmVariant& key, XmElem** out);
