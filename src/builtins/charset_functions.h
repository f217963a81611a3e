// Content types by suffix, text escaped for XML and HTML, HTML to plain
// text, and text moved between the program's code page and other character
// sets or repaired after a wrong one. Native functions (js_environment.h).
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(UrlStdContentTypeFunction);
TARVO_BUILTIN(ContentTypeToFileNameSuffixFunction);
TARVO_BUILTIN(XmlEscapeFunction);
TARVO_BUILTIN(HtmlEncodeFunction);
TARVO_BUILTIN(HtmlEncodeDocFunction);
TARVO_BUILTIN(HtmlToPlainTextFunction);
// A KOI8-R page (named before its body) recoded for "windows-1251"; any
// other page or target comes back unchanged.
TARVO_BUILTIN(HtmlNewCharsetFunction);
TARVO_BUILTIN(EncodeCharsetFunction);
TARVO_BUILTIN(DecodeCharsetFunction);
TARVO_BUILTIN(AdjustUtf8Function);
TARVO_BUILTIN(RestoreBrokenCharsetEncodingFunction);
TARVO_BUILTIN(Utf16ToUtf8Function);
