// Credentials of the "Authorization" header.
#pragma once

#include "base/bm_str.h"

// Base64 text as browsers send it: bytes outside the alphabet are skipped
// and '=' ends the text. 13 when the last group holds a single character.
[[nodiscard]] int DecodeBasicCredentials(const char* text, BmStr* out);
// Splits at the first ':'; without one the whole text is the login.
void SplitLoginPassword(const BmStr& text, BmStr* login, BmStr* password);
