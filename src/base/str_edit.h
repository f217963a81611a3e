// Case-aware prefix and suffix tests, list splitting and name spacing on
// BmStr (the member operations are declared in bm_str.h).
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/owned_str_array.h"

// text.ToLower() begins with prefix's lower-case form; *count gets that
// form's byte length.
bool BeginsWithNoCase(const BmStr& text, const char* prefix, uint64_t* count = nullptr);
// text.ToLower() ends with suffix's lower-case form.
bool EndsWithNoCase(const BmStr& text, const char* suffix);

// Splits text at every delimiter into target (emptied first). With quotes,
// a piece that begins with '"' or '\'' and has its closing quote loses the
// quotes and the byte after the closing quote. An empty text gives one
// empty piece; a trailing delimiter gives an empty last piece. Answers 0,
// or 5 when memory ran out (the pieces made so far kept).
int SplitStr(const BmStr& text, char delimiter, OwnedStrArray* target, bool quotes = false);

// Tidies blanks around quotes, hyphens, parentheses and commas of a
// person's or organisation's name.
BmStr NormalizeNameSpacing(const BmStr& text);
