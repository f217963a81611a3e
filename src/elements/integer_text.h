// Integer texts of element values: the strict XML form and the lenient
// form that scripts may assign.
//
// Both refuse a value that does not fit 64 bits with 13, where the plain
// digit readers of the base would wrap.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// "0x" and hexadecimal digits, or decimal digits; nothing else (no blanks,
// signs or separators). FORCE-DECIMAL adjusts a hexadecimal value with its
// top bit set (ParseXmlIntegerText). 0 or 13.
[[nodiscard]] int ParseElemIntegerText(const BmStr& text, uint64_t* value);

// Text from scripts: 13 for a leading "-"; blanks dropped, the text cut at
// the first "," or "." and after 31 characters; the rest read as above.
[[nodiscard]] int ParseLenientIntegerText(const BmStr& text, uint64_t* value);
