// Binary searches over arrays sorted ascending, with values compared by
// BmVariant::Compare.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_variant.h"

// Reads the value of element index; a failure ends the search with its status.
using SortedElementReader = int (*)(const void* array, uint64_t index, void* context,
                                    BmVariant* out);

// The index of an element whose value equals key: 0 and *index, or 4 when
// there is none (also for an empty array or a key outside the first and last
// values).
[[nodiscard]] int FindSortedKeyPosByFunc(const void* array, uint64_t count,
                                         SortedElementReader reader, void* context,
                                         const BmVariant& key, uint64_t* index);

// The position of key among the elements of an array object sorted by the
// member key_atom of each element: the index of an equal element, or where
// key would be inserted to keep the order (count after the last). An element
// that is not an object raises "Value is not an object"; one without the
// member raises "Unknown object property: <name>". mode 0 compares texts
// byte by byte, any other mode without case.
[[nodiscard]] int FindSortedKeyPos(BmObject* array, uint64_t count, uint64_t key_atom,
                                   const BmVariant& key, int mode, uint64_t* position);
