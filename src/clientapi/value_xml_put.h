// Markup and text appended to a reply's value XML, shared by the writers of
// the client API's replies.
#pragma once

#include "base/bm_block.h"
#include "script/js_value_xml.h"

inline void Put(BmBlock* out, const char* text) { AppendValueXmlText(out, text); }
