// Keyed lookup and selection over any enumerable object: its elements are
// objects (records), found or selected by the value of one property (the
// key field).
//
// Results go to a value list (the element list of a script array): each
// selected element is appended as an object value that holds one reference.
// Elements already appended stay when a later step fails. Errors raised
// here: "Array element is not an object", "Maximum hierarchy nesting level
// has been reached", "Array does not support direct access." and the
// unknown-property message for a field an element lacks.
#pragma once

#include <cstdint>

#include "base/bm_variant.h"

class BmObject;

// The first element, in enumeration order, whose field (0: the primary
// key) equals key, with a reference added; 4 when there is none.
[[nodiscard]] int FindByKeyInEnumeration(BmObject* object, const BmVariant& key, uint64_t field,
                                         BmObject** out);

// Over objects whose elements stand in ascending order of the field (as
// BmVariant::Compare orders them) and that offer direct access: the
// elements whose field equals key, found by halving. Those before the
// position found come first, in descending index order.
[[nodiscard]] int SelectBySortedKey(BmObject* object, const BmVariant& key, uint64_t field,
                                    bool ignore_case, VariantArray* result);
// The same for fields whose text begins with prefix.
[[nodiscard]] int SelectBySortedKeyPrefix(BmObject* object, const BmStr& prefix, uint64_t field,
                                          bool ignore_case, VariantArray* result);

// The field of element index, an object replaced by its own value.
[[nodiscard]] int GetElemFieldValue(BmObject* object, uint64_t index, uint64_t field,
                                    BmVariant* out);
// The index of an element whose field equals key, or where one would stand.
[[nodiscard]] int FindSortedKeyPos(BmObject* object, uint64_t count, uint64_t field,
                                   const BmVariant& key, bool ignore_case, uint64_t* position);
