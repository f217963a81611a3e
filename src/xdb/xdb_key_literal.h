// The key value of a logged key delete read back from its XQuery literal
// (the text ValueToXQueryLiteral writes): null(), true(), false(), an
// integer (digits wrap modulo 2^64, so a negative one may be its unsigned
// 64-bit pattern), a real, a negative number as (0 - <number>) or
// -<number>, a string in apostrophes or quotes (the quote doubled inside),
// xs:dateTime("...") and date("..."). The query engine sets its
// parser as XdbLiteralParseHook at start-up; a text it reads as no literal
// (reals in exponent form, as older logs may hold them) and programs
// without the engine use the reader of single literals below.
#pragma once

#include <string>

#include "base/bm_variant.h"

// 0 with the value; 3 when the text is not one literal.
[[nodiscard]] int ParseXQueryLiteral(const std::string& text, BmVariant* out);

// The query engine's literal reader: 0 with *is_literal and the value.
using XdbLiteralParseFn = int (*)(const BmStr& text, bool* is_literal, BmVariant* value);
XdbLiteralParseFn& XdbLiteralParseHook();
