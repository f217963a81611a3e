// Locale case mapping of UTF-16 text.
//
// Stands in for the system's locale string mapping with the system default
// locale and the upper-case or lower-case flag. It applies Unicode's simple
// one-to-one mappings of the Basic Multilingual Plane, so the text keeps its
// length; surrogates, characters outside that plane and language-specific
// rules (Turkish dotted i and the like) are left as they are. Independent of
// the C library's locale.
#pragma once

#include <cstddef>

namespace platform {

char16_t ToUpperUnit(char16_t unit);
char16_t ToLowerUnit(char16_t unit);

// Maps n units in place.
void UpperCaseWide(char16_t* text, size_t n);
void LowerCaseWide(char16_t* text, size_t n);

}  // namespace platform
