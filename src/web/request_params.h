// The parameters of a request as members of a plain script object: the
// query string and the fields of a form body.
#pragma once

#include "base/bm_str.h"

class JsObject;

// "a=1&A=2&x=a+b": one string member per '&' piece in order, split at the
// first '=' (no '=': the whole piece is the name, the value empty). Names are
// URL-decoded and lower-cased, values have '+' read as a blank before
// decoding, so "%2B" stays '+'. A name given twice gives two members. An
// empty text gives no members. The object's members are replaced. Always 0
// unless memory runs out (5).
[[nodiscard]] int ParseUrlEncodedParams(const BmStr& text, JsObject* target);
// The same split for the client APIs: names keep their case and '+' stays
// a '+' in values.
[[nodiscard]] int ParseQueryString(const BmStr& text, JsObject* target);
