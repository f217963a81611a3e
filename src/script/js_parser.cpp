/*
 * Splits script text into tokens, one per NextToken call: blanks and comments are skipped, then
 * the first character selects the reader that fills the token fields and advances offset. The
 * readers work on a private copy and depend on its final zero byte to stop scanning and looking
 * ahead. ReadString also writes into that copy, which makes a template literal come out as plain
 * strings, operators and parentheses over several calls. When a hook is set, none of this runs and
 * the hook supplies the tokens.
 */
#include "script/js_parser.h"

#include <charconv>
#include <cstring>

#include "base/bm_alloc.h"
#include "js_parse_helpers.h"
#include "script/js_syntax_node.h"
#include "script/script_string_escape.h"

namespace {

// Bytes that stand for the parts of a rewritten template literal.
constexpr char kTemplateCloseMarker = 1;  // reads as ')'
constexpr char kTemplatePlusMarker = 2;   // reads as '+'

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool IsSourceBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsWordChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }
// strchr also finds the terminating zero of its list, so a zero byte has to be excluded first.
bool IsPunctuation(char c) { return c != 0 && strchr("(),.:;?[]{}", c) != nullptr; }

struct WordCode {
  const char* word;
  int32_t code;
};

// Words listed in none of the tables, such as class and this, reach the parser as identifiers.
constexpr WordCode kKeywords[] = {
    {"break", kKeywordBreak},
    {"case", kKeywordCase},
    {"catch", kKeywordCatch},
    {"continue", kKeywordContinue},
    {"debugger", kKeywordDebugger},
    {"default", kKeywordDefault},
    {"do", kKeywordDo},
    {"for", kKeywordFor},
    {"function", kKeywordFunction},
    {"if", kKeywordIf},
    {"in", kKeywordIn},
    {"else", kKeywordElse},
    {"finally", kKeywordFinally},
    {"return", kKeywordReturn},
    {"switch", kKeywordSwitch},
    {"throw", kKeywordThrow},
    {"try", kKeywordTry},
    {"var", kKeywordVar},
    {"while", kKeywordWhile},
    {"with", kKeywordWith},
};

constexpr WordCode kWordOperators[] = {
    {"new", kOpNew}, {"delete", kOpDelete}, {"typeof", kOpTypeof}, {"void", kOpVoid}};

// Integer constants that name value kinds, of this runtime and of hosted
// .NET values.
constexpr WordCode kTypeConstants[] = {
    {"TypeUndefined", 0},      {"TypeNull", 1},           {"TypeStr", 2},
    {"TypeInteger", 3},        {"TypeReal", 4},           {"TypeBool", 5},
    {"TypeDate", 6},           {"TypeObject", 7},         {"TypeDotNetArray", 100},
    {"TypeDotNetObject", 101}, {"TypeDotNetBinary", 102}, {"TypeDotNetBinaryRef", 103},
    {"TypeDotNetStr", 104},
};

template <size_t N>
const WordCode* FindWord(const WordCode (&table)[N], const BmStr& word) {
  for (const WordCode& entry : table) {
    if (strcmp(entry.word, word.Text()) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace

JsParser::~JsParser() {
  BmFreeBuffer(text);
  // Frees only a node nobody has taken; whoever takes it must clear the field.
  delete preparedNode;
}

int JsParser::SetText(const char* source, uint64_t n) {
  uint64_t used = strnlen(source, n);
  // strnlen stops at the first zero byte, so a shorter result means that one lies inside the text.
  if (used != n) return kSyntaxError;
  // The new copy is complete before the old one is freed, so a failure leaves the former text and
  // offset in place. The extra byte holds the final zero. Neither pos nor the current token is
  // reset here.
  char* copy = static_cast<char*>(BmRealloc(nullptr, used + 1));
  if (copy == nullptr) return 5;
  memcpy(copy, source, used);
  copy[used] = 0;
  BmFreeBuffer(text);
  text = copy;
  offset = 0;
  return 0;
}

int JsParser::NextToken() {
  if (hook != nullptr) return hook(this, hookData);
  if (text == nullptr) {
    tokenKind = kTokenEnd;
    return 0;
  }
  if (int status = SkipBlanksAndComments()) return status;
  char c = text[offset];
  // The offset stays on the zero byte, so further calls keep returning End.
  if (c == 0) {
    tokenKind = kTokenEnd;
    return 0;
  }
  if (IsQuote(c)) return ReadString();
  if (IsDigit(c)) return ReadNumber();
  if (IsLetter(c) || c == '_') return ReadWord();
  if (IsPunctuation(c)) {
    tokenKind = kTokenPunctuation;
    punct = c;
    ++offset;
    return 0;
  }
  // One byte serves three calls. In `a${x}b` the closing brace has become the close marker: it
  // first reads as ')' and turns into the plus marker, then reads as '+' and turns into a
  // backtick, which finally opens the string part b. The offset must not move in the first two
  // steps.
  if (c == kTemplateCloseMarker) {
    tokenKind = kTokenPunctuation;
    punct = ')';
    text[offset] = kTemplatePlusMarker;
    return 0;
  }
  if (c == kTemplatePlusMarker) {
    tokenKind = kTokenOperator;
    opCode = kOpAdd;
    text[offset] = '`';
    return 0;
  }
  return ReadOperator(c);
}

int JsParser::SkipBlanksAndComments() {
  for (;;) {
    char c = text[offset];
    if (IsSourceBlank(c)) {
      if (c == '\n') ++pos.line;
      ++offset;
    } else if (c == '/' && text[offset + 1] == '/') {
      offset += 2;
      while (text[offset] != 0 && text[offset] != '\n') ++offset;
      if (text[offset] == '\n') {
        ++pos.line;
        ++offset;
      }
    } else if (c == '/' && text[offset + 1] == '*') {
      offset += 2;  // the opening asterisk cannot close the comment
      for (;;) {
        char d = text[offset];
        // A block comment must be closed, whereas a line comment may simply end with the text.
        if (d == 0) return kSyntaxError;
        if (d == '*' && text[offset + 1] == '/') {
          offset += 2;
          break;
        }
        if (d == '\n') ++pos.line;
        ++offset;
      }
    } else {
      return 0;
    }
  }
}

int JsParser::ReadString() {
  const char quote = text[offset];
  const uint64_t start = offset + 1;
  for (uint64_t i = start;; ++i) {
    char c = text[i];
    if (c == 0) return kSyntaxError;
    // A backslash and the character after it are passed as a pair, so an escaped quote does not
    // end the string and an escaped '$' starts no expression. The check for a zero keeps the scan
    // from stepping over the end of the text.
    if (c == '\\') {
      if (text[i + 1] == 0) return kSyntaxError;
      if (text[i + 1] == '\n') ++pos.line;
      ++i;
      continue;
    }
    if (c == '\n') ++pos.line;
    if (c == quote) {
      value.SetString(jsonText ? UnescapeJsonString(text + start, i - start)
                               : UnescapeScriptString(text + start, i - start));
      // An empty literal holds no buffer, so its copies (`var s = ''`) make
      // none either.
      if (value.text.length == 0) value.text.Free();
      tokenKind = kTokenLiteral;
      offset = i + 1;
      return 0;
    }
    if (quote == '`' && c == '$' && text[i + 1] == '{') {
      // Find the brace that closes the embedded expression; braces inside
      // quoted runs do not count.
      uint64_t j = i + 1;
      // The scan starts on the opening brace itself, which brings depth to 1; for `${ {a:1} }` it
      // goes 1, 2, 1, 0. Line feeds are not counted here, because the expression is read again as
      // tokens and they count then.
      int64_t depth = 0;
      for (;; ++j) {
        char d = text[j];
        if (d == 0) return kSyntaxError;
        if (IsQuote(d)) {
          for (++j; text[j] != d; ++j) {
            if (text[j] == 0) return kSyntaxError;
            if (text[j] == '\\' && text[j + 1] != 0) ++j;
          }
        } else if (d == '{') {
          ++depth;
        } else if (d == '}' && --depth == 0) {
          break;
        }
      }
      value.SetString(UnescapeScriptString(text + start, i - start));
      tokenKind = kTokenLiteral;
      // Each replacement is one byte for one byte, so offsets stay valid. The next token is '+',
      // and the '(' behind it keeps it from being read as '++' or '+='. An empty first part still
      // gives a token: `${x}` reads as '' + ( x ) + ''.
      text[i] = '+';
      text[i + 1] = '(';
      text[j] = kTemplateCloseMarker;
      offset = i;
      return 0;
    }
  }
}

int JsParser::ReadNumber() {
  const char* start = text + offset;
  uint64_t i = offset;
  bool real = false;
  // Takes in every dot, so `1.2.3` is gathered whole and then refused, because the conversion
  // stops before the second dot. A sign is never part of the number; it is an operator token.
  while (IsDigit(text[i]) || text[i] == '.') {
    if (text[i] == '.') real = true;
    ++i;
  }
  if (text[i] == 'e' || text[i] == 'E') {
    real = true;
    ++i;
    if (text[i] == '-' || (jsonText && text[i] == '+')) ++i;
    if (!IsDigit(text[i])) return kSyntaxError;
    while (IsDigit(text[i])) ++i;
  }
  const char* end = text + i;
  if (real) {
    double number = 0;
    auto [stop, error] = std::from_chars(start, end, number);
    // A real beyond the range of double, such as 1e999, is an error too.
    if (error != std::errc() || stop != end) return kSyntaxError;
    value.SetReal(number);
  } else {
    // An integer that does not fit 64 bits is refused rather than wrapped;
    // JSON has no such limit, so there it reads as the nearest real.
    int64_t number = 0;
    auto [stop, error] = std::from_chars(start, end, number);
    // 9223372036854775808 is one more than the largest 64-bit integer: an error in script, a real
    // in JSON.
    if (jsonText && error == std::errc::result_out_of_range) {
      double approximate = 0;
      auto [real_stop, real_error] = std::from_chars(start, end, approximate);
      if (real_error != std::errc() || real_stop != end) return kSyntaxError;
      value.SetReal(approximate);
    } else {
      if (error != std::errc() || stop != end) return kSyntaxError;
      value.SetInteger(number);
    }
  }
  tokenKind = kTokenLiteral;
  offset = i;
  return 0;
}

int JsParser::ReadWord() {
  uint64_t end = offset;
  while (IsWordChar(text[end])) ++end;
  // name is filled for reserved words as well, so their spelling stays available whatever kind is
  // set below.
  if (int status = name.AssignBytes(text + offset, end - offset)) return status;
  offset = end;

  tokenKind = kTokenLiteral;
  if (strcmp(name.Text(), "true") == 0 || strcmp(name.Text(), "false") == 0) {
    value.SetBool(name.Text()[0] == 't');
    return 0;
  }
  if (strcmp(name.Text(), "null") == 0) {
    value.SetNull();
    return 0;
  }
  if (strcmp(name.Text(), "undefined") == 0) {
    value.SetUndefined();
    return 0;
  }
  if (const WordCode* constant = FindWord(kTypeConstants, name)) {
    value.SetInteger(constant->code);
    return 0;
  }
  if (strcmp(name.Text(), "instanceof") == 0) {
    tokenKind = kTokenComparison;
    cmpCode = kCmpInstanceof;
    return 0;
  }
  if (const WordCode* op = FindWord(kWordOperators, name)) {
    tokenKind = kTokenOperator;
    opCode = op->code;
    return 0;
  }
  if (const WordCode* word = FindWord(kKeywords, name)) {
    tokenKind = kTokenKeyword;
    keyword = word->code;
    return 0;
  }
  tokenKind = kTokenIdentifier;
  return 0;
}

int JsParser::ReadOperator(char c) {
  const char* p = text + offset;
  // Moves past the operator before testing for '=': for `<<=` it takes two bytes, sees the '=',
  // and gives a compound assignment with opCode kOpShl. The range test depends on the numeric
  // order of the operator codes, so a new code must be placed with that in mind.
  auto take = [&](int32_t kind, int32_t code, uint64_t n) {
    tokenKind = kind;
    if (kind == kTokenComparison) {
      cmpCode = code;
    } else {
      opCode = code;
    }
    offset += n;
    // Binary operators from | to % take a directly following '='.
    if (kind == kTokenOperator && code >= kOpBitOr && code <= kOpMod && text[offset] == '=') {
      tokenKind = kTokenCompoundAssign;
      ++offset;
    }
    return 0;
  };
  // Longer operators are tried before their prefixes, `>>>` before `>>` before `>`. p[2] is looked
  // at only after p[1] matched a character, so the look-ahead does not pass the final zero.
  switch (c) {
    case '=':
      if (p[1] == '=')
        return take(kTokenComparison, p[2] == '=' ? kCmpStrictEq : kCmpEq, p[2] == '=' ? 3 : 2);
      tokenKind = kTokenAssign;
      ++offset;
      return 0;
    case '!':
      if (p[1] == '=')
        return take(kTokenComparison, p[2] == '=' ? kCmpStrictNe : kCmpNe, p[2] == '=' ? 3 : 2);
      return take(kTokenOperator, kOpNot, 1);
    case '<':
      if (p[1] == '<') return take(kTokenOperator, kOpShl, 2);
      if (p[1] == '=') return take(kTokenComparison, kCmpLe, 2);
      return take(kTokenComparison, kCmpLt, 1);
    case '>':
      if (p[1] == '>' && p[2] == '>') return take(kTokenOperator, kOpUShr, 3);
      if (p[1] == '>') return take(kTokenOperator, kOpShr, 2);
      if (p[1] == '=') return take(kTokenComparison, kCmpGe, 2);
      return take(kTokenComparison, kCmpGt, 1);
    case '|':
      return p[1] == '|' ? take(kTokenOperator, kOpOr, 2) : take(kTokenOperator, kOpBitOr, 1);
    case '&':
      return p[1] == '&' ? take(kTokenOperator, kOpAnd, 2) : take(kTokenOperator, kOpBitAnd, 1);
    case '^':
      return take(kTokenOperator, kOpBitXor, 1);
    case '+':
      // Whether `++` stands before or after its operand is not known here, so both give the same
      // code.
      return p[1] == '+' ? take(kTokenOperator, kOpPreInc, 2) : take(kTokenOperator, kOpAdd, 1);
    case '-':
      return p[1] == '-' ? take(kTokenOperator, kOpPreDec, 2) : take(kTokenOperator, kOpSub, 1);
    case '*':
      return take(kTokenOperator, kOpMul, 1);
    case '/':
      // Comments were skipped before this point, so a slash here is a division.
      return take(kTokenOperator, kOpDiv, 1);
    case '%':
      return take(kTokenOperator, kOpMod, 1);
    case '~':
      return take(kTokenOperator, kOpNot, 1);
    default:
      return kSyntaxError;
  }
}
