// Shared by the files of JsTextReader: the searches and group reads, and
// the text helpers they use.
#pragma once

#include "base/bm_str.h"
#include "script/js_member_tables.h"
#include "script/js_text_reader.h"
#include "util/html_text.h"

inline JsTextReader* TextReaderOf(BmObject* object) { return static_cast<JsTextReader*>(object); }

// Adds SkipToTag, SkipToTagInc, SkipToPlainText, ReadTextUntilTag,
// ReadHtmlUntilTag, ReadHtmlGroup and ReadTagGroupPlainText.
void AddTextReaderSearchMethods(JsMethodTable* methods);

// The plain text of HTML, trimmed of white space and zero bytes at both ends.
BmStr TrimmedPlainText(const BmStr& html, HtmlTextOptions options);
// The current token's characters as read (empty when memory runs out).
BmStr TokenRawText(const JsTextReaderHtml& html);
