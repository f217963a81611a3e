// The one form of a request's path. The request reading puts it into the
// transaction's URL, so routing, the fixed paths, URL handlers,
// OnWebRequest, Request.UrlPath, the private query paths and the file
// mapping all see the same text: a check on one spelling of a path holds
// for every spelling of it.
//
// Escapes of the characters a path segment holds literally (letters,
// digits, "-._~!$&'()*+,;=@") are decoded, every other byte is written as
// an escape with upper-case digits, repeated slashes become one, and "."
// and ".." segments are resolved (a ".." above the root is dropped).
// Escaped "/", "\" and NUL, a literal "\" or control byte, and "%u"
// escapes of ASCII characters are refused: no client needs them, and each
// could name one thing to a check and another to the file mapping.
#pragma once

#include "base/bm_str.h"

// 0, or 3 with the error raised; raw begins with '/'.
[[nodiscard]] int CanonicalizeRequestPath(const BmStr& raw, BmStr* out);
