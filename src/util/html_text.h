// HTML crossing into and out of plain text: the plain text of an HTML body,
// the base URL and charset an HTML text declares, a charset meta written in
// or changed, and plain text escaped as HTML.
//
// Every routine reads through its own HtmlTagReader, keeps no state and
// never fails: an empty input gives an empty result (or the bare document
// frame), and a failed write of the output leaves whatever was written.
// Tag and attribute names compare without case. Any thread.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "util/bm_url.h"

struct HtmlTextOptions {
  // A table cell writes a tab instead of a pending blank.
  uint8_t cells_as_tabs = 0;
  // A list item writes the bullet U+2022 and a blank after its line break.
  uint8_t item_bullets = 0;
};

// The text of the body: line breaks for br, p, h1-h4, tr, li and the ends
// of div and h1-h4 blocks; blanks for cells and between runs; references
// decoded; no-break spaces as blanks; script, comments, the head and select
// lists left out. Reading stops at the first compound-attc element. The
// result is in the process code page and is not trimmed.
BmStr ConvertHtmlToPlainText(const BmStr& html, HtmlTextOptions options);

// The href of the first base tag before the body, parsed on its own; the
// empty URL without one.
BmUrl FindHtmlBaseHref(const BmStr& html);

// The charset that the first charset-declaring meta tag before the body
// names, lower-cased; empty without one.
BmStr GetHtmlCharsetText(const char* html, uint64_t length);

// The text with a Content-Type meta naming charset after each html start
// tag; a text without one is wrapped in html and body tags with the meta.
BmStr SetHtmlCharsetMeta(const BmStr& html, const BmStr& charset);
// The same, taking the text (left empty): the page is written into the
// text's own buffer as it is read, so a long text is held once, not twice.
BmStr SetHtmlCharsetMeta(BmStr&& html, const BmStr& charset);

// The text with the first declared charset changed to charset, or a meta
// added before the body tag; a text with neither comes back as read.
BmStr ChangeHtmlCharset(const BmStr& html, const BmStr& charset);

// Appends the text up to its first zero byte with tab, line ends, '"', '&'
// and '<' escaped ("&#09;", "<br/>", "&quot;", "&amp;", "&lt;"); CR LF is
// one line end.
void HtmlEscapeText(const BmStr& text, BmBlock* block);
BmStr HtmlEncodeText(const BmStr& text);
// "<html>", a charset meta when the process has a charset name, "<body>",
// the escaped text and "</body></html>".
BmStr HtmlEncodeDocument(const BmStr& text);
