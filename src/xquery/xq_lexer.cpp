/*
 * Cuts a query text into tokens one call at a time, with direct XML constructors read inside
 * ordinary expressions. NextToken chooses a reader by the mode on top of the stack, and that
 * reader moves pos_ past what it read, fills the public fields its token needs and sets kind.
 * ExpressionToken enters a constructor through ReadTag; from there the modes change as attributes,
 * content and end tags are read, and a '{' in content or an attribute value leads back to
 * ExpressionToken until its '}'. Fields a token does not use keep older values, so kind is read
 * first.
 */
#include "xquery/xq_lexer.h"

#include <cstdlib>
#include <cstring>

#include "base/bm_str.h"
#include "base/thread_error.h"
#include "util/html_entity.h"

namespace {

constexpr int kLexError = 13;
constexpr uint64_t kUtf8CodePage = 65001;

bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The letters of the upper half in the single-byte code pages; in UTF-8 mode
// every byte of a multi-byte sequence also belongs to a name, so that names
// in the process code page are read whole.
bool IsUpperLetter(char c) {
  auto b = static_cast<unsigned char>(c);
  return b == 0xA8 || b == 0xB8 || b >= 0xC0;
}
bool IsUpperNameByte(char c) {
  return IsUpperLetter(c) ||
         (ProcessCodePage == kUtf8CodePage && static_cast<unsigned char>(c) >= 0x80);
}
// In UTF-8 the lead byte of a multi-byte character is 0xC2 or above and so passes here, while the
// bytes after it need only satisfy IsTagByte.
bool IsNameStart(char c) { return IsAsciiLetter(c) || c == '_' || c == ':' || IsUpperLetter(c); }
bool IsTagByte(char c) {
  return IsDigit(c) || IsAsciiLetter(c) || c == '-' || c == '.' || c == ':' || c == '_' ||
         IsUpperNameByte(c);
}
bool IsNameByte(char c) { return IsTagByte(c) || c == '*'; }
// Leaves out ':' so that $x:=1 ends the name before the assignment; '-' does belong, so $a-1 is
// one variable named a-1.
bool IsVariableByte(char c) { return IsAsciiLetter(c) || IsDigit(c) || c == '_' || c == '-'; }

}  // namespace

// Keeps the pointer without copying, so the text has to outlive the lexer; a null text reads as an
// empty one whatever length says.
XqLexer::XqLexer(const char* text, uint64_t length)
    : text_(text != nullptr ? text : ""), length_(text != nullptr ? length : 0) {
  modes_.push_back(kXqModeExpression);
  // With zero bytes refused up front, the zero that At gives past the end cannot be mistaken for a
  // byte of the text.
  hasZero_ = length_ != 0 && memchr(text_, '\0', length_) != nullptr;
}

void XqLexer::PopMode() {
  if (modes_.size() > 1) modes_.pop_back();
}

int XqLexer::NextToken() {
  if (hasZero_) return kLexError;
  switch (Mode()) {
    case kXqModeElementContent:
      return ElementContentToken();
    case kXqModeStartTag:
      return ReadAttribute();
    case kXqModeAttributeValue:
      return AttributeValueToken();
    default:
      return ExpressionToken();
  }
}

int XqLexer::Symbol(char c) {
  kind = kXqTokSymbol;
  symbol = c;
  return 0;
}

int XqLexer::ExpressionToken() {
  while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
  if (AtEnd()) return Symbol(0);
  const char c = text_[pos_];
  const char next = At(pos_ + 1);
  if (c == '"' || c == '\'') return StringLiteral();
  if (c == '0' && next == 'x') return HexLiteral();
  if (IsDigit(c)) return NumberLiteral();
  // Immediately after '/' or at the very start a '*' opens a name pattern; elsewhere it is the
  // symbol, as in $a*2. A '*' directly after a name does not get here, since NameToken takes it
  // in: a*2 is one pattern.
  if (c == '*' && pos_ > 0 && text_[pos_ - 1] != '/') {
    ++pos_;
    return Symbol('*');
  }
  // Has to come before the name test, because ':' may itself start a name.
  if (c == ':' && next == '=') {
    pos_ += 2;
    kind = kXqTokAssign;
    return 0;
  }
  if (IsNameStart(c) || c == '*') return NameToken();
  switch (c) {
    case '!':
      if (next != '=') return kLexError;
      pos_ += 2;
      kind = kXqTokCompare;
      compareOp = 1;
      return 0;
    case '$':
      return VariableToken();
    case '/':
      ++pos_;
      kind = kXqTokSlash;
      return 0;
    case '<':
      // A name directly after '<' makes it a tag, so $a <b opens an element and $a < b compares.
      if (IsNameStart(next)) return ReadTag();
      kind = kXqTokCompare;
      compareOp = next == '<' ? 8 : next == '=' ? 3 : 2;
      pos_ += compareOp == 2 ? 1 : 2;
      return 0;
    case '=':
      ++pos_;
      kind = kXqTokCompare;
      compareOp = 0;
      return 0;
    case '>':
      kind = kXqTokCompare;
      compareOp = next == '>' ? 9 : next == '=' ? 5 : 4;
      pos_ += compareOp == 4 ? 1 : 2;
      return 0;
    case '{':
      ++pos_;
      modes_.push_back(kXqModeExpression);
      return Symbol('{');
    case '}':
      ++pos_;
      PopMode();
      return Symbol('}');
    case '(':
    case ')':
    case '+':
    case ',':
    case '-':
    case '@':
    case '[':
    case ']':
    case '|':
      ++pos_;
      return Symbol(c);
    default:
      return kLexError;
  }
}

int XqLexer::StringLiteral() {
  const char quote = text_[pos_++];
  std::string value;
  for (;;) {
    if (AtEnd()) return kLexError;
    const char c = text_[pos_++];
    if (c != quote) {
      value.push_back(c);
    } else if (At(pos_) == quote) {
      value.push_back(quote);
      ++pos_;
    } else {
      break;
    }
  }
  BmStr text;
  if (!value.empty() && text.AssignBytes(value.data(), value.size()) != 0) return 5;
  kind = kXqTokLiteral;
  literal.SetString(std::move(text));
  return 0;
}

// Accumulated in 64 bits: a longer run wraps, as the decimal integers do.
int XqLexer::HexLiteral() {
  pos_ += 2;
  if (!IsHexDigit(At(pos_))) return kLexError;
  uint64_t value = 0;
  while (IsHexDigit(At(pos_))) value = value * 16 + HexValue(text_[pos_++]);
  kind = kXqTokLiteral;
  literal.SetInteger(static_cast<int64_t>(value));
  return 0;
}

int XqLexer::NumberLiteral() {
  const uint64_t start = pos_;
  bool real = false;
  while (IsDigit(At(pos_)) || At(pos_) == '.') real |= text_[pos_++] == '.';
  kind = kXqTokLiteral;
  if (real) {
    // The run holds only digits and dots: "1.2.3" reads as 1.2, "1." as 1.
    const std::string run(text_ + start, pos_ - start);
    literal.SetReal(strtod(run.c_str(), nullptr));
    return 0;
  }
  uint64_t value = 0;
  for (uint64_t i = start; i < pos_; ++i) value = value * 10 + (text_[i] - '0');
  literal.SetInteger(static_cast<int64_t>(value));
  return 0;
}

int XqLexer::NameToken() {
  const uint64_t start = pos_;
  bool pattern = false;
  while (IsNameByte(At(pos_))) {
    // Tested before the byte is taken, since ':' is a name byte too: child::b ends here as the
    // axis child, while a:b stays one name.
    if (text_[pos_] == ':' && At(pos_ + 1) == ':') {
      nameText.assign(text_ + start, pos_ - start);
      pos_ += 2;
      if (pattern) return kLexError;
      kind = kXqTokAxis;
      return 0;
    }
    pattern |= text_[pos_++] == '*';
  }
  nameText.assign(text_ + start, pos_ - start);
  kind = pattern ? kXqTokNamePattern : kXqTokName;
  return 0;
}

int XqLexer::VariableToken() {
  ++pos_;
  const char first = At(pos_);
  if (!IsAsciiLetter(first) && first != '_') return kLexError;
  const uint64_t start = pos_;
  while (IsVariableByte(At(pos_))) ++pos_;
  nameText.assign(text_ + start, pos_ - start);
  kind = kXqTokVariable;
  return 0;
}

void XqLexer::ScanTagName() {
  const uint64_t start = pos_;
  while (IsTagByte(At(pos_))) ++pos_;
  nameText.assign(text_ + start, pos_ - start);
}

int XqLexer::ReadTag() {
  // Only element content gets here with "</", as ExpressionToken calls in just for a name after
  // '<'; the pop therefore removes that element's ElementContent entry. The name is left in
  // nameText and not compared with the start tag's here.
  if (At(pos_ + 1) == '/') {
    pos_ += 2;
    ScanTagName();
    while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
    if (At(pos_) != '>') return RaiseError("'>' expected.");
    ++pos_;
    PopMode();
    kind = kXqTokEndTag;
    return 0;
  }
  ++pos_;
  if (!IsNameStart(At(pos_))) return kLexError;  // "<" followed by no name in element content
  ScanTagName();
  // Pushed over the surrounding mode, which "/>" or the end tag uncovers again; '>' only swaps
  // this entry for ElementContent, so an open element takes up one stack entry.
  modes_.push_back(kXqModeStartTag);
  kind = kXqTokStartTagOpen;
  return 0;
}

int XqLexer::ReadAttribute() {
  while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
  const char c = At(pos_);
  if (c == '/') {
    if (At(pos_ + 1) != '>') return RaiseError("'>' expected after '/'");
    pos_ += 2;
    PopMode();
    kind = kXqTokEmptyTagEnd;
    return 0;
  }
  if (c == '>') {
    ++pos_;
    SetMode(kXqModeElementContent);
    kind = kXqTokStartTagEnd;
    return 0;
  }
  if (AtEnd() || !IsNameStart(c)) return RaiseError("Attribute name expected");
  ScanTagName();
  while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
  if (At(pos_) != '=') return RaiseError("'=' expected after attribute name.");
  ++pos_;
  while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
  if (At(pos_) != '"' && At(pos_) != '\'') return RaiseError("Quoted string expected.");
  quote_ = text_[pos_++];
  SetMode(kXqModeAttributeValue);
  // Name, '=' and opening quote make up one token; text tokens and '{' expressions follow, then
  // kXqTokAttrEnd, so an empty value gives just the start and the end.
  kind = kXqTokAttrStart;
  return 0;
}

int XqLexer::ElementContentToken() {
  bool read_any = false;
  // Text stops before '<' or '{' without taking it, so after a text token the next call finds that
  // byte at once, reads nothing and goes on to the tag or the expression.
  if (int status = ReadXmlText('<', &read_any)) return status;
  if (read_any) {
    kind = kXqTokElemText;
    return 0;
  }
  if (AtEnd()) return Symbol(0);
  if (text_[pos_] == '{') {
    ++pos_;
    modes_.push_back(kXqModeExpression);
    return Symbol('{');
  }
  return ReadTag();
}

int XqLexer::AttributeValueToken() {
  bool read_any = false;
  if (int status = ReadXmlText(quote_, &read_any)) return status;
  if (read_any) {
    kind = kXqTokAttrText;
    return 0;
  }
  // No end-of-text check is needed: ReadXmlText fails in this mode when the text runs out, so pos_
  // stands on '{' or the closing quote.
  if (text_[pos_] == '{') {
    ++pos_;
    modes_.push_back(kXqModeExpression);
    return Symbol('{');
  }
  ++pos_;  // the closing quote
  SetMode(kXqModeStartTag);
  kind = kXqTokAttrEnd;
  return 0;
}

void XqLexer::AppendEntity(const std::string& name, bool closed) {
  char bytes[kHtmlEntityMaxBytes];
  uint64_t length = 0;
  if (closed && LookupHtmlEntity(ProcessCodePage, name.c_str(), bytes, &length) == 0) {
    xmlText.append(bytes, length);
    return;
  }
  // A reference that is unknown or lacks its ';' is put back as it was written, so it is text and
  // not an error.
  xmlText.push_back('&');
  xmlText.append(name);
  if (closed) xmlText.push_back(';');
}

// A reference counts as text that is not white space (whatever it stands
// for), so the trimming the parser does with the counts never cuts into a
// decoded character.
int XqLexer::ReadXmlText(char terminator, bool* read_any) {
  xmlText.clear();
  leadingSpace = 0;
  trailingSpace = 0;
  bool seen_other = false;
  const uint64_t start = pos_;
  for (;;) {
    if (AtEnd()) {
      if (Mode() == kXqModeAttributeValue) return kLexError;
      break;
    }
    const char c = text_[pos_];
    if (c == terminator || c == '{') break;
    ++pos_;
    if (c == '&') {
      std::string name;
      while (!AtEnd() && text_[pos_] != ';' && text_[pos_] != terminator) name.push_back(text_[pos_++]);
      const bool closed = At(pos_) == ';';
      if (closed) ++pos_;
      AppendEntity(name, closed);
      seen_other = true;
      trailingSpace = 0;
      continue;
    }
    xmlText.push_back(c);
    if (!IsSpace(c)) {
      seen_other = true;
      trailingSpace = 0;
    } else if (!seen_other) {
      // Text of white space alone is counted here in full and leaves trailingSpace at 0, so the
      // two counts never overlap; two blanks, a letter and one blank give 2 and 1.
      ++leadingSpace;
    } else {
      ++trailingSpace;
    }
  }
  *read_any = pos_ != start;
  return 0;
}

bool IsXqAttributeName(const BmStr& text) {
  if (text.length == 0 || !IsNameStart(text.data[0])) return false;
  for (uint64_t i = 1; i < text.length; ++i) {
    if (!IsTagByte(text.data[i])) return false;
  }
  return true;
}
