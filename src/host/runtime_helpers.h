// Small shared helpers: hexadecimal text, decimal digits, e-mail syntax,
// SQL quoting, a sort with user data, the process memory text. None keeps
// state between calls; all may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bm_str.h"

// Two upper-case hexadecimal digits per byte, high half first.
BmStr BinaryToHexText(const uint8_t* bytes, size_t n);

// Pairs of hexadecimal digits (either case) into out, high half first; out
// must hold half the text's length. 13 at the first character that is not a
// digit, or for a last digit without its partner; the bytes before it are
// already written.
[[nodiscard]] int HexTextToBinary(const char* text, uint8_t* out);

// The decimal digits of value and a terminating zero (at most 21 bytes).
void FormatUIntDecimal(uint64_t value, char* out);

// Only ASCII letters, digits, '_', '-', '.' and '@'; exactly one '@', not the
// first character; a '.' somewhere after the '@'.
bool IsValidEmailAddress(const char* text);

// Every single quote doubled.
BmStr EscapeSqlQuotes(const BmStr& text);

// A stable merge sort whose comparison receives user data. It reads and
// writes only inside the array whatever the comparison answers, even one
// that is no strict weak ordering; a comparison may sort again.
void SortWithContext(void* data, size_t count, size_t size,
                     int (*compare)(const void* a, const void* b, void* user), void* user);

// "Process memory usage: <MB> Mb" (0 when the size cannot be read).
BmStr GetProcessMemoryUsageText();
