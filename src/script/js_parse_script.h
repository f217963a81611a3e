// ParseScript: the entry point that turns script text into a syntax tree.
//
// Any thread may parse at any time; each call has its own parser.
#pragma once

#include "base/bm_str.h"
#include "base/js_source_pos.h"

class JsSyntaxNode;

// Parses text whose first line is position.line of the source
// position.source. 0 with *out, a tree the caller owns (an empty text gives
// an empty statement list). On failure 8 with "JavaScript syntax error.", a
// line feed and the position where parsing stopped raised as the current
// error; a specific message (such as "')' expected.") is its inner error.
[[nodiscard]] int ParseScript(const BmStr& text, JsSourcePos position, JsSyntaxNode** out);

// Whether scripts may assign to the names of the built-in functions of the
// Global environment. Off unless set; the settings reader sets it at
// start-up from "ALLOW-GLOBAL-NAMES-OVERRIDE".
void SetAllowGlobalNamesOverride(bool allow);
bool AllowGlobalNamesOverride();
