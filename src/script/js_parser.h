// JsParser: the tokenizer state of script text.
//
// The owner gives the text with SetText (the parser keeps its own copy,
// because template literals are rewritten in place), sets `pos` to the
// source and first line, optionally a hook, then calls NextToken once for
// the first token and again to move on. The current token stays valid until
// the next call. One parser is used by one thread.
//
// Template literals: inside a backtick literal "${" ends the current string
// part; the working text is rewritten so that `a${x}b` reads as the tokens
// 'a' + ( x ) + 'b'. The bytes 1 and 2 are the markers of that rewrite
// wherever they stand in the text.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/js_source_pos.h"
#include "script/js_token.h"

class JsSyntaxNode;

class JsParser {
 public:
  // Reads one token from page text instead of the text scanner (code pages).
  // It must fill `tokenKind` and that kind's data as NextToken would and keep
  // `pos` current.
  using TokenHook = int (*)(JsParser* parser, void* data);

  int32_t tokenKind = kTokenEnd;
  BmStr name;           // Identifier and word tokens; tag name of tag tokens
  BmVariant value;      // Literal
  int32_t opCode = 0;   // Operator, CompoundAssign
  int32_t cmpCode = 0;  // Comparison
  int32_t keyword = 0;  // Keyword
  char punct = 0;       // Punctuation; kept until the next Punctuation token
  JsSyntaxNode* preparedNode = nullptr;  // PreparedNode (code pages)
  JsSourcePos pos;
  char* text = nullptr;  // the parser's own zero-terminated copy
  uint64_t offset = 0;
  TokenHook hook = nullptr;
  void* hookData = nullptr;

  JsParser() = default;
  JsParser(const JsParser&) = delete;
  JsParser& operator=(const JsParser&) = delete;
  ~JsParser();

  // Copies n bytes of text (read up to the first zero byte) and rewinds.
  // 0, or 5 when the copy cannot be allocated.
  [[nodiscard]] int SetText(const char* source, uint64_t n);
  [[nodiscard]] int SetText(const BmStr& source) { return SetText(source.Text(), source.length); }

  // Reads the next token into the fields: 0, or 13 for a lexical error, with
  // `pos.line` at the line where it was found. With a hook, the hook's status.
  [[nodiscard]] int NextToken();

 private:
  [[nodiscard]] int SkipBlanksAndComments();
  [[nodiscard]] int ReadString();
  [[nodiscard]] int ReadNumber();
  [[nodiscard]] int ReadWord();
  [[nodiscard]] int ReadOperator(char c);
};
