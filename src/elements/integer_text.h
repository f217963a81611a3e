// Integer texts of element values: the strict XML form and the lenient
// form that scripts may assign.
//
// Both refuse a value that does not fit 64 bits with 13, where the plain
// digit readers of the base would wrap.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// "0x" and hexadecimal digits, decimal digits, or "-" and decimal digits
// down to -2^63 (the value's two's complement); nothing else (no blanks,
// "+" or separators). So every form the writer ever used reads back: -5 as
// "-5", "0xFFFFFFFFFFFFFFFB" and "18446744073709551611". FORCE-DECIMAL
// adjusts a hexadecimal value with its top bit set (ParseXmlIntegerText).
// 0 or 13.
[[nodiscard]] int ParseElemIntegerText(const BmStr& text, uint64_t* value);

// The XML text of an integer element's value. A negative value that is no
// id is written in signed decimal, so that any reader of the XML (a schema
// reader too) sees the same number. Ids (is_id) and values from 0 up keep
// FormatXmlInteger's forms: decimal with force_decimal, else decimal up to
// 4294967295 and "0x" with sixteen hexadecimal digits above.
BmStr FormatElemIntegerText(int64_t value, bool is_id, bool force_decimal);

// Text from scripts: 13 for a leading "-"; blanks dropped, the text cut at
// the first "," or "." and after 31 characters; the rest read as above.
[[nodiscard]] int ParseLenientIntegerText(const BmStr& text, uint64_t* value);
