// Reading the application's description documents (configuration,
// specification, modules): child texts and flags of an element, and URLs
// resolved against the document.
#pragma once

#include "base/bm_str.h"
#include "util/bm_url.h"

class XmElem;

// The text of parent's child of that name; empty without the child or a
// value.
BmStr ElemChildText(XmElem* parent, const char* name);
// The child of that name, or null.
XmElem* ElemChild(XmElem* parent, const char* name);
// The child's value read as a boolean ("1" or "true"); false when missing
// or not a boolean.
bool ElemChildFlag(XmElem* parent, const char* name);
// The child's text parsed against base.
[[nodiscard]] int ElemChildUrl(XmElem* parent, const char* name, const BmUrl& base, BmUrl* out);
