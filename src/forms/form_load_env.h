// The environment in which form files run their load-time scripts, and the
// "##" code segments of form texts.
//
// The form-load environment is a fresh environment under the Global
// environment whose scope objects are the application-level object
// (DocDefObject(), when set) and the global scope objects. FORM-ELEM-EXIST-REQ,
// FORM-DATA-EXPR, URL-EXPR and "##" segments run there.
#pragma once

#include "base/bm_str.h"
#include "base/js_source_pos.h"

class JsEnvironment;

// Starts env as the form-load environment. 0 or 5.
[[nodiscard]] int InitFormLoadEnvironment(JsEnvironment* env);

// Replaces each segment between two "##" marks by the text value of the
// script between them, compiled at position and run in the form-load
// environment. A text without "##" comes back unchanged, and so does a text
// with an unpaired "##" anywhere (segments before it still ran). The first failing compilation or
// run is returned (*out is then undefined).
[[nodiscard]] int ExpandHashCodeExprs(const BmStr& text, JsSourcePos position, BmStr* out);
