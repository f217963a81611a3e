// Escapes of string literals in script text.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// Decodes the content of a string literal: \n, \r and \t give the control
// characters, \u and four hexadecimal digits a UTF-16 unit in the process
// code page (two adjacent escapes that form a surrogate pair give the one
// character they encode), and a backslash before any other character stands
// for that character. A backslash at the very end is dropped.
BmStr UnescapeScriptString(const char* raw, uint64_t n);
inline BmStr UnescapeScriptString(const BmStr& raw) {
  return UnescapeScriptString(raw.Text(), raw.length);
}
// The same with JSON's meanings where they differ: \b and \f give backspace
// and form feed, and \u0000 a zero byte inside the text.
BmStr UnescapeJsonString(const char* raw, uint64_t n);

// Encodes text for use inside a literal delimited by quote ('"' or '\'';
// any other quote character escapes no quote): tab, line feed and carriage
// return as \t, \n and \r, the backslash doubled, the quote escaped.
BmStr EscapeScriptString(const BmStr& text, char quote);
