// Word documents and compound HTML for scripts: LoadWordHtml, PutWordHtml,
// BuildCompoundHtml, ExtractCompoundHtml, GetCompoundHtmlAttc, AdjustHtml,
// BuildWebHtml and GetHtmlCharset. The text work is util's (compound_html.h,
// web_html.h, html_text.h) and Word's (host/word_automation.h); these check
// the caller, resolve URLs against the calling script and apply the path
// rule to "file" URLs.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(LoadWordHtmlFunction);
TARVO_BUILTIN(PutWordHtmlFunction);
TARVO_BUILTIN(BuildCompoundHtmlFunction);
TARVO_BUILTIN(ExtractCompoundHtmlFunction);
TARVO_BUILTIN(GetCompoundHtmlAttcFunction);
TARVO_BUILTIN(AdjustHtmlFunction);
TARVO_BUILTIN(BuildWebHtmlFunction);
TARVO_BUILTIN(GetHtmlCharsetFunction);
