// Records holding only some of their fields: a copy of an existing record
// for the block-file enumerators, and an empty skeleton of a record form
// that the row sequences of the SQL and hook storages fill. Fields come in
// the order they were asked for; an empty list means the whole record.
#pragma once

#include <cstdint>

#include "base/t_array.h"

class XmElem;
class XmFormElem;

// A copy of record with the children named by fields (name atoms), each
// listed MULTIPLE field with all its instances; names the record does not
// hold are left out. The record itself, with a reference added, for an
// empty list. *out holds one reference.
[[nodiscard]] int CreateFieldsCopy(XmElem* record, const TArray<uint64_t>& fields, XmElem** out);

// A new element of form_elem with a default child for each named field;
// METHODs and MULTIPLE fields are accepted and make nothing. "No such
// field: " and the name (8) for a name form_elem lacks. A complete
// instance for an empty list. *out holds one reference.
[[nodiscard]] int CreateFieldsElem(XmFormElem* form_elem, const TArray<uint64_t>& fields,
                                   XmElem** out);
