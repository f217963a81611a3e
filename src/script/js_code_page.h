// Code pages: text (usually HTML) with embedded script, parsed into an
// ordinary syntax tree.
//
// A tokenizer hook turns the page into one stream of script tokens: each
// piece of literal text and each embedded expression becomes a prepared
// call statement outputObject.outputMethod(...), and embedded code pieces
// deliver their own tokens, each piece ending as if with a semicolon. So a
// block opened in one piece may close in a later one, with literal text in
// between. Embedding styles:
//   asp       "<%" code "%>", "<%=" expression "%>", "<%LOOP VAR=i EXPR=list%>"
//             ... "<%/LOOP%>" (a for-in over list)
//   bracket   "[[" expression "]]" (the expression is HTML, made plain first)
//   webbinder "::" followed by a dotted name, which is output
// A marker whose closing part never comes is literal text.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/js_source_pos.h"
#include "script/js_parser.h"

class JsSyntaxNode;

struct JsCodePageOptions {
  uint8_t aspStyle = 1;
  uint8_t bracketStyle = 0;
  uint8_t webbinderStyle = 0;
  uint64_t outputObject = 0;  // name atom; callers set "Response"
  uint64_t outputMethod = 0;  // name atom; callers set "Write"
  // Wrap each expression output in a try whose catch part writes the error.
  uint8_t guardOutput = 0;
  // Read from option texts for the callers; the parser does not use them.
  uint8_t strictErrors = 0;
  uint8_t callerEnv = 0;
};

// The callers' starting point: asp style on, bracket style as
// "CODE-PAGE-BRACKETS-STYLE", output through Response.Write, the rest off.
JsCodePageOptions DefaultCodePageOptions();
// The process-wide default of the bracket style; set once at start-up by the
// settings reader.
void SetCodePageBracketsStyle(bool on);

// The state of the tokenizer hook over one page.
struct JsCodePageReader {
  const char* text = nullptr;  // borrowed for the parse
  uint64_t length = 0;
  JsCodePageOptions options;
  uint64_t position = 0;
  uint8_t innerMode = 0;  // tokens come from the inner parser
  uint8_t pendingSemicolon = 0;
  BmStr code;       // the current embedded code piece
  JsParser inner;   // over code
};

// Reads "name=value;..." (for instance "asp-style=1;bracket-style=true"):
// each of asp-style, bracket-style, webbinder-style, strict-errors and
// caller-env is on when its first pair (name without case) has an empty
// value, "1" or "true"; a flag without a pair is off, except asp-style.
// Raises "Invalid load options." for text that is not a list of pairs.
[[nodiscard]] int ParseCodePageOptions(JsCodePageOptions* options, const BmStr& text);

// Parses a page whose first line is position's. 0 with a tree the caller
// owns, or 8 with "JavaScript syntax error." and the position raised.
[[nodiscard]] int ParseCodePageText(const char* text, uint64_t length, JsSourcePos position,
                                    const JsCodePageOptions& options, JsSyntaxNode** out);
// The same with a reader already prepared (its text, length and options).
[[nodiscard]] int ParseCodePage(JsCodePageReader* reader, JsSourcePos position,
                                JsSyntaxNode** out);
// The tokenizer hook; data is the JsCodePageReader.
[[nodiscard]] int CodePageNextToken(JsParser* parser, void* data);
// Sets the OpenTag (a LOOP tag, with its attributes) or CloseTag ("/name")
// token of a code piece and answers 0; 4 for plain code; 3 for a LOOP tag
// followed by more markup.
[[nodiscard]] int ClassifyCodeBlock(const BmStr& code, JsParser* parser);
// Removes rich-text markup inside the "<%" ... "%>" pieces of a page stored
// as RTF; text outside the pieces is copied unchanged.
BmStr StripRtfFromCodeBlocks(const BmStr& text);
