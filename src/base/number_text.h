// Numbers, network addresses and colours as text and back.
//
// Digits are recognised through `CharClassTable`; values accumulate modulo
// 2^64 without an overflow check. Parsers return 0 or 13 (invalid format).
// Colours are red in bits 0-7, green 8-15, blue 16-23.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// Default decimals of `FormatReal`; set once at start-up from
// "REAL-PRECISION".
extern int32_t RealPrecision;
// Replaces `RealPrecision` when the setting is made of decimal digits only.
void SetRealPrecisionSetting(const char* value);

// Inserts a blank before every group of three digits of the integer part
// (after one leading '-', before the first '.'), counted from the right.
// text must have room for one more byte per three digits.
void GroupThousandsWithSpaces(char* text);

// Decimal, left-padded with '0' to min_width; grouped by three with blanks.
BmStr FormatUInt(uint64_t value, uint32_t min_width = 0, bool group = false);
BmStr UIntToStr(uint64_t value, uint32_t min_width = 0, bool group = false);
BmStr Int64ToStr(int64_t value);
BmStr FormatHex32(uint32_t value);
BmStr FormatHex64(uint64_t value);
// "%.*f" with precision decimals (-1: `RealPrecision`), trailing zeros and
// a bare '.' removed, optionally grouped; at most 511 bytes.
BmStr FormatReal(double value, int32_t precision = -1, bool group = false);
BmStr FormatIPv4(uint32_t address);
BmStr FormatHexColor(uint32_t color);
BmStr FormatRgbColor(uint32_t color);

// Digits only. Stores the value of the leading digits unless the text is
// empty; 0 only when every byte is a digit.
[[nodiscard]] int ParseUInt64(const BmStr& text, uint64_t* value);
// "#rrggbb", "black", "white", "sys-bk-ctrl", "sys-bk-panel" or
// "r, g, b". Another "sys-" name raises "Invalid system color" (8).
[[nodiscard]] int ParseColor(const BmStr& text, uint32_t* color);
