// XqLexer: the tokens of a query text for the recursive-descent parser.
//
// The text is read as single bytes (a name may hold any byte of the upper
// half, so names in the process code page pass whole). Besides expression
// tokens the lexer reads direct XML constructors, switching between four
// modes kept on a stack: Expression, ElementContent (between a start tag's
// '>' and the next tag), StartTag (reading attributes) and AttributeValue
// (between an attribute's quotes). Every '{' pushes Expression and its '}'
// pops it again, so the stack stays balanced.
//
// After each NextToken the parser reads the public fields of the token; one
// lexer serves one parse on one thread. Lexical errors answer 13 without a
// message; the constructor errors raise their message and answer 8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bm_variant.h"

enum XqTokenKind : uint32_t {
  kXqTokName = 0,
  kXqTokNamePattern = 1,  // a name holding '*'
  kXqTokVariable = 2,     // nameText without the '$'
  kXqTokAxis = 3,         // nameText without the "::"
  kXqTokCompare = 4,      // compareOp
  kXqTokAssign = 5,       // ":="
  kXqTokStartTagOpen = 6,
  kXqTokEmptyTagEnd = 7,
  kXqTokStartTagEnd = 8,
  kXqTokAttrStart = 9,
  kXqTokAttrText = 10,
  kXqTokAttrEnd = 11,
  kXqTokElemText = 12,
  kXqTokEndTag = 13,
  kXqTokSymbol = 14,      // symbol; 0 at the end of the text
  kXqTokSlash = 15,
  kXqTokLiteral = 18,     // literal: string, integer or real
};

enum XqLexMode : int32_t {
  kXqModeExpression = 0,
  kXqModeElementContent = 1,
  kXqModeStartTag = 2,
  kXqModeAttributeValue = 3,
};

class XqLexer {
 public:
  // text need not be zero-terminated; a zero byte inside it is an error.
  XqLexer(const char* text, uint64_t length);

  [[nodiscard]] int NextToken();

  uint32_t kind = kXqTokSymbol;
  std::string nameText;     // name, pattern, variable, axis, tag or attribute name
  BmVariant literal;        // string, integer or real
  std::string xmlText;      // decoded element or attribute text
  uint64_t leadingSpace = 0;   // white space before the first other byte of xmlText
  uint64_t trailingSpace = 0;  // white space after the last other byte of xmlText
  uint32_t compareOp = 0;
  char symbol = 0;

 private:
  char At(uint64_t i) const { return i < length_ ? text_[i] : '\0'; }
  bool AtEnd() const { return pos_ >= length_; }
  int32_t Mode() const { return modes_.back(); }
  void SetMode(int32_t mode) { modes_.back() = mode; }
  void PopMode();

  int ExpressionToken();
  int StringLiteral();
  int HexLiteral();
  int NumberLiteral();
  int NameToken();
  int VariableToken();
  int ReadTag();
  int ReadAttribute();
  int ElementContentToken();
  int AttributeValueToken();
  int ReadXmlText(char terminator, bool* read_any);
  void AppendEntity(const std::string& name, bool closed);
  void ScanTagName();
  int Symbol(char c);

  const char* text_;
  uint64_t length_;
  uint64_t pos_ = 0;
  std::vector<int32_t> modes_;
  char quote_ = 0;
  bool hasZero_ = false;
};

// Whether text is one name of the language without '*': a name-start byte
// and then name bytes.
bool IsXqAttributeName(const BmStr& text);
