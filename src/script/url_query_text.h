// The text of a URL query (or of a form-urlencoded body) built from the
// members of a script object.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

class JsObject;

// "name=value" for each member in member order, joined by '&'. The value
// is the member's text converted from the process code page to code_page;
// the name stays in the process code page. Both are percent-encoded byte by
// byte: ASCII letters, digits and '_' stay, every other byte (the blank
// included) becomes '%' and two upper-case hex digits. No members give the
// empty text. 0, or 5 when memory runs out.
[[nodiscard]] int BuildUrlQueryFromObject(BmStr* out, const JsObject& object, uint64_t code_page);
