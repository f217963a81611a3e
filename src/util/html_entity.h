// Character references of HTML and XML: the name between "&" and ";" to the
// bytes of its character in a code page.
//
// Numeric names are "#" with decimal digits or "#x" (lower-case x only) with
// hexadecimal digits; the named ones are a fixed short list. No allocation,
// no state, any thread. The callers decide where a reference ends and what
// is written when a name is not known.
#pragma once

#include <cstdint>

// Room the output buffer of LookupHtmlEntity must have.
inline constexpr uint64_t kHtmlEntityMaxBytes = 4;

// name is the zero-terminated text between "&" and ";". Returns 0 with the
// character's bytes in out, 3 for a name not in the table, 13 for a numeric
// name without digits or with a byte that is not a digit. A character that
// the code page lacks comes out as its default character. A number that
// names no character (0, a surrogate, beyond U+10FFFF in UTF-8) gives U+FFFD
// in the code page; in a single-byte code page a number whose low 16 bits
// are 0 gives nothing (length 0).
[[nodiscard]] int LookupHtmlEntity(uint64_t code_page, const char* name, char* out,
                                   uint64_t* length);
