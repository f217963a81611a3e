// The array functions of scripts: aggregates, sorting, search and selection,
// and combination. They work on any object that can be walked (script
// arrays, document elements, catalogs, query results); field expressions
// run per element with the element's fields as bare names (array_walk.h).
#pragma once

#include "builtins/builtin_constructors.h"

// Access and aggregates.
TARVO_BUILTIN(IsArrayFunction);
TARVO_BUILTIN(ArrayFirstElemFunction);
TARVO_BUILTIN(ArrayOptFirstElemFunction);
TARVO_BUILTIN(ArrayMinFunction);
TARVO_BUILTIN(ArrayOptMinFunction);
TARVO_BUILTIN(ArrayMaxFunction);
TARVO_BUILTIN(ArrayOptMaxFunction);
TARVO_BUILTIN(ArraySumFunction);
TARVO_BUILTIN(ArrayCountFunction);
TARVO_BUILTIN(ArrayOptSizeFunction);

// Sorting.
TARVO_BUILTIN(ArraySortFunction);

// Search and selection.
TARVO_BUILTIN(ArrayFindFunction);
TARVO_BUILTIN(ArrayOptFindFunction);
TARVO_BUILTIN(ArraySelectFunction);
TARVO_BUILTIN(ArraySelectAllFunction);
TARVO_BUILTIN(ArrayDirectFunction);
TARVO_BUILTIN(ArrayOptFindByKeyFunction);
TARVO_BUILTIN(ArraySelectByKeyFunction);
TARVO_BUILTIN(ArraySelectHierSubsetFunction);
TARVO_BUILTIN(ArrayOptFindBySortedKeyFunction);
TARVO_BUILTIN(ArraySelectBySortedKeyFunction);
TARVO_BUILTIN(ArraySelectBySortedKeyPrefixFunction);

// Combination and extraction.
TARVO_BUILTIN(ArrayExtractFunction);
TARVO_BUILTIN(ArrayExtractKeysFunction);
TARVO_BUILTIN(ArrayRangeFunction);
TARVO_BUILTIN(ArrayUnionFunction);
TARVO_BUILTIN(ArrayExpandFunction);
TARVO_BUILTIN(ArrayIntersectFunction);
TARVO_BUILTIN(ArrayMergeFunction);
TARVO_BUILTIN(ArraySelectDistinctFunction);
TARVO_BUILTIN(ArraySelectDistinctKeysFunction);
