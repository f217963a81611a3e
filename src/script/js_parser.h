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
//
// The parse operations build the syntax tree by recursive descent. Each
// starts at the current token, leaves the parser at the first token after
// what it read, and gives the caller the new node (the caller owns it).
// Statuses: 0; 13, a syntax error without message; 8, an error raised with
// its message; 5 when memory runs out; or a hook's status. On failure the
// operation frees what it built and *out is untouched. ParseScript
// (js_parse_script.h) is the entry point that turns a failure into the
// reported syntax error.
//
// Nesting is bounded: statements, assignment expressions and each operator
// of a binary chain count one level each, and a text deeper than
// kMaxSyntaxNesting levels is a syntax error, so neither the parser nor
// whoever walks the tree afterwards recurses without limit.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/js_source_pos.h"
#include "base/t_array.h"
#include "script/js_token.h"
#include "script/js_type_decl.h"
#include "util/name_value_list.h"

class JsSyntaxNode;

inline constexpr uint32_t kMaxSyntaxNesting = 500;

class JsParser {
 public:
  // Reads one token from page text instead of the text scanner (code pages).
  // It must fill `tokenKind` and that kind's data as NextToken would and keep
  // `pos` current.
  using TokenHook = int (*)(JsParser* parser, void* data);

  int32_t tokenKind = kTokenEnd;
  BmStr name;                            // Identifier and word tokens; tag name of tag tokens
  BmVariant value;                       // Literal
  int32_t opCode = 0;                    // Operator, CompoundAssign
  int32_t cmpCode = 0;                   // Comparison
  int32_t keyword = 0;                   // Keyword
  char punct = 0;                        // Punctuation; kept until the next Punctuation token
  JsSyntaxNode* preparedNode = nullptr;  // PreparedNode (code pages); owned until taken
  NameValueList tagAttributes;           // OpenTag (code pages)
  JsSourcePos pos;
  char* text = nullptr;  // the parser's own zero-terminated copy
  uint64_t offset = 0;
  TokenHook hook = nullptr;
  void* hookData = nullptr;
  // The text is JSON, not script: string escapes take JSON's meanings, an
  // exponent may carry "+", and an integer beyond 64 bits reads as a real.
  bool jsonText = false;

  JsParser() = default;
  JsParser(const JsParser&) = delete;
  JsParser& operator=(const JsParser&) = delete;
  ~JsParser();

  // Copies n bytes of text and rewinds. 0; 13 when the text holds a zero
  // byte (it would end the text unseen); 5 when the copy cannot be
  // allocated.
  [[nodiscard]] int SetText(const char* source, uint64_t n);
  [[nodiscard]] int SetText(const BmStr& source) { return SetText(source.Text(), source.length); }

  // Reads the next token into the fields: 0, or 13 for a lexical error, with
  // `pos.line` at the line where it was found. With a hook, the hook's status.
  [[nodiscard]] int NextToken();

  // Programs and statements.
  [[nodiscard]] int ParseProgram(JsSyntaxNode** out);  // up to End
  [[nodiscard]] int ParseStatement(JsSyntaxNode** out);
  [[nodiscard]] int ParseBlock(JsSyntaxNode** out);  // at the opening brace
  [[nodiscard]] int ParseVar(JsSyntaxNode** out);
  [[nodiscard]] int ParseIf(JsSyntaxNode** out);
  [[nodiscard]] int ParseSwitch(JsSyntaxNode** out);
  [[nodiscard]] int ParseFor(JsSyntaxNode** out);
  [[nodiscard]] int ParseWhile(JsSyntaxNode** out);
  [[nodiscard]] int ParseDo(JsSyntaxNode** out);
  [[nodiscard]] int ParseWith(JsSyntaxNode** out);
  [[nodiscard]] int ParseTry(JsSyntaxNode** out);
  // One item of a statement list: a stray ';' is passed over, else the
  // statement is appended to list's items.
  [[nodiscard]] int ParseListItem(JsSyntaxNode* list);
  // "(expression)" at the opening parenthesis; past the closing one.
  [[nodiscard]] int ParseParenExpression(JsSyntaxNode** out);
  // At the OpenTag of a code-page LOOP tag: a for-in node over the EXPR
  // attribute with the VAR attribute as variable, up to the CloseTag of the
  // same name.
  [[nodiscard]] int ParseLoopTag(JsSyntaxNode** out);

  // Expressions: a comma list, one assignment expression, one primary.
  [[nodiscard]] int ParseExpression(JsSyntaxNode** out);
  [[nodiscard]] int ParseAssignment(JsSyntaxNode** out);
  [[nodiscard]] int ParsePrimary(JsSyntaxNode** out);

  // Class statements and declared types (js_parse_class.cpp). ParseParams
  // starts at the opening parenthesis and appends to *out; ParseTypeDecl
  // reads an optional ": type" annotation into *out (left as it is without
  // one).
  [[nodiscard]] int ParseClassDeclaration(JsSyntaxNode** out);
  [[nodiscard]] int ParseParams(TArray<JsParamDecl*>* out);
  [[nodiscard]] int ParseTypeDecl(JsTypeDecl* out);

 private:
  friend class JsNestingLevel;

  // Expression levels, lowest precedence first. ParseLogicalOr reads the
  // binary operators from || down to * / %, each level left-associative;
  // ParseBinaryLevel reads the operators of min_level and above (the level
  // table in js_parse_expression.cpp).
  [[nodiscard]] int ParseConditional(JsSyntaxNode** out);
  [[nodiscard]] int ParseLogicalOr(JsSyntaxNode** out);
  [[nodiscard]] int ParseBinaryLevel(int min_level, JsSyntaxNode** out);
  [[nodiscard]] int ParseUnary(JsSyntaxNode** out);
  [[nodiscard]] int ParseNew(JsSyntaxNode** out);
  [[nodiscard]] int ParseArrayLiteral(JsSyntaxNode** out);
  [[nodiscard]] int ParseObjectLiteral(JsSyntaxNode** out);
  [[nodiscard]] int ParseFunction(JsSyntaxNode** out);
  [[nodiscard]] int ParsePath(JsSyntaxNode** out);
  [[nodiscard]] int ParseCallArgs(TArray<JsSyntaxNode*>* out);

  uint32_t nesting_ = 0;  // levels entered (see kMaxSyntaxNesting)

  [[nodiscard]] int SkipBlanksAndComments();
  [[nodiscard]] int ReadString();
  [[nodiscard]] int ReadNumber();
  [[nodiscard]] int ReadWord();
  [[nodiscard]] int ReadOperator(char c);
};
