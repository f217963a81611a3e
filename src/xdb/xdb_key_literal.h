// The key value of a logged key delete read back from its XQuery literal
// (the text ValueToXQueryLiteral writes): null(), true(), false(), an
// integer, a real, a string in apostrophes or quotes (the quote doubled
// inside), xs:dateTime("...") and date("..."). The query engine's parser
// takes this over when it exists; until then only single literals are read.
#pragma once

#include <string>

#include "base/bm_variant.h"

// 0 with the value; 3 when the text is not one literal.
[[nodiscard]] int ParseXQueryLiteral(const std::string& text, BmVariant* out);
