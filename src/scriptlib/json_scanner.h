// The tokens the JSON reader reads, from the script tokenizer's rules
// without its costs.
//
// Over a whole text, the scanner reads the tokens that plain JSON is made
// of itself, straight from the caller's bytes: blanks, the six structural
// characters, strings in double or single quotes, decimal numbers, true,
// false, null and the minus sign. A string's bytes are handed out in place
// when it has no escape, else decoded into a buffer the scanner reuses, so
// a member name costs no allocation and a string value exactly one. At the
// first token it does not read itself (a comment, a name without quotes, a
// template literal, any other word or character, anything malformed) it
// hands the rest of the text to a JsParser in JSON mode, starting at that
// token with the line count reached, and takes every later token from it:
// whatever the tokenizer would read from there on, and every error it
// would report, stays exactly the same. Both read the same tokens the same
// way, so the offsets and lines of messages do not depend on who read.
//
// Over a caller's JsParser (the typed readings), every token comes from
// that parser.
//
// Token data stays valid until the next call of Next. One thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/js_source_pos.h"
#include "script/js_array.h"
#include "script/js_token.h"

class JsParser;

class JsonScanner {
 public:
  // Over length bytes of text, which must stay unchanged while the scanner
  // reads them; position names the source and the line of the first byte.
  // Next reads a zero byte as the end of the text, so a text given to it
  // must hold none; the direct road refuses at one (a string's scan does
  // not pass it, and no other step takes it), so that a caller need only
  // look for one in what that road left unread.
  JsonScanner(const char* text, uint64_t length, const JsSourcePos& position);
  // Over the parser's tokens, starting at its current token.
  explicit JsonScanner(JsParser* parser);
  JsonScanner(const JsonScanner&) = delete;
  JsonScanner& operator=(const JsonScanner&) = delete;
  ~JsonScanner();

  // The next token: 0, or the tokenizer's status (13 for a lexical error).
  [[nodiscard]] int Next();

  bool IsPunct(char c) const { return tokenKind_ == kTokenPunctuation && punct_ == c; }
  bool IsLiteral() const { return tokenKind_ == kTokenLiteral; }
  bool IsString() const { return tokenKind_ == kTokenLiteral && LiteralKind() == kKindString; }
  bool IsIdentifier() const { return tokenKind_ == kTokenIdentifier; }
  bool IsMinus() const;
  int32_t LiteralKind() const { return parser_ != nullptr ? ParserLiteralKind() : value_.kind; }
  // The decoded text of a string literal, or an identifier's name.
  const char* Text() const { return parser_ != nullptr ? ParserText() : str_; }
  uint64_t Length() const { return parser_ != nullptr ? ParserLength() : strLength_; }
  bool TextEquals(const char* text, uint64_t n) const;
  // The member-name atom of Text, interned (kNoAtom when memory runs out).
  // Short names are remembered for the rest of the reading, so that a list
  // of records does not take the name table's lock for every member.
  uint64_t InternText();
  // A copy of Text, for messages and lookups that take a string.
  BmStr TextStr() const;
  // Moves the literal's value into *out (a string gets a buffer of its own,
  // an empty text when memory runs out, as the tokenizer gives).
  void TakeLiteral(BmVariant* out) {
    // Inline for the numbers and words the scanner read itself.
    if (parser_ == nullptr && value_.kind != kKindString) {
      out->Assign(value_);
      return;
    }
    TakeOtherLiteral(out);
  }

  // The direct road, for a reader that takes plain JSON straight from the
  // text without tokens and starts over on the token road at anything
  // else. Only over a whole text, before any token was handed to the
  // tokenizer. Each step reads exactly what Next would read as one token
  // (blanks and line feeds counted the same way) or answers false, having
  // read nothing of it.
  // Skips blanks; the byte there, 0 at the end (the text holds no zero).
  char SkipBlanks() {
    // Compact text has no blank between tokens: one test for that case.
    if (at_ != end_ && static_cast<unsigned char>(text_[at_]) > ' ') return text_[at_];
    for (; at_ != end_; ++at_) {
      const char c = text_[at_];
      if (c == '\n') {
        ++pos_.line;
      } else if (c != ' ' && (c < '\t' || c > '\r')) {
        return c;
      }
    }
    return 0;
  }
  // Steps over a byte SkipBlanks answered.
  void Step() { ++at_; }
  // Steps over n bytes when the text there is exactly bytes (n at least 1;
  // 8 bytes of bytes readable); false leaves the scanner where it was.
  bool SkipExact(const char* bytes, uint64_t n) {
    const uint64_t left = end_ - at_;
    if (left < n) return false;
    if (n <= 8 && left >= 8) {
      // One word (little-endian: the first byte lowest), the bytes past n
      // masked off.
      uint64_t want = 0;
      uint64_t have = 0;
      memcpy(&want, bytes, 8);
      memcpy(&have, text_ + at_, 8);
      const uint64_t mask = n == 8 ? ~uint64_t{0} : (uint64_t{1} << (n * 8)) - 1;
      if (((want ^ have) & mask) != 0) return false;
    } else if (memcmp(text_ + at_, bytes, n) != 0) {
      return false;
    }
    at_ += n;
    return true;
  }
  // At a quote: the string, as the current literal.
  bool ScanString(char quote) {
    // Inline for a string that ends within the next eight bytes without an
    // escape or a line feed: most names, codes and words are one.
    const uint64_t start = at_ + 1;
    if (end_ - at_ > 8) {
      uint64_t word = 0;
      memcpy(&word, text_ + start, 8);  // little-endian: the first byte is the lowest
      const uint64_t found = PlainEnd(word, quote);
      if (found != 0) {
        const uint64_t n = static_cast<uint64_t>(std::countr_zero(found)) / 8;
        if (text_[start + n] == quote) {
          str_ = text_ + start;
          strLength_ = n;
          strOwned_ = false;
          value_.kind = kKindString;
          tokenKind_ = kTokenLiteral;
          at_ = start + n + 1;
          return true;
        }
      }
    }
    return ScanOtherString(quote);
  }
  // At a digit: the number, as the current literal.
  bool ScanNumber() { return ReadPlainNumber() || ScanOtherNumber(); }
  // At its first letter: true, false or null, as the current literal.
  bool ScanWord(const char* word, uint64_t n) {
    if (end_ - at_ < n) return false;
    for (uint64_t i = 0; i < n; ++i) {
      if (text_[at_ + i] != word[i]) return false;
    }
    if (at_ + n < end_) {
      const char next = text_[at_ + n];
      if ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') ||
          (next >= '0' && next <= '9') || next == '_') {
        return false;  // a longer word
      }
    }
    tokenKind_ = kTokenLiteral;
    if (word[0] == 'n') {
      value_.SetNull();
    } else {
      value_.SetBool(word[0] == 't');
    }
    at_ += n;
    return true;
  }
  // Copies the n bytes before the reading position into out.
  void CopyBefore(char* out, uint64_t n) const { memcpy(out, text_ + at_ - n, n); }
  // The current string literal moved into *out; false when memory runs out
  // (then the token road reads it again and answers as it does).
  bool TakeStringValue(BmVariant* out) {
    if (strOwned_) return TakeOwnedString(out);
    auto* bytes = static_cast<char*>(BmAlloc(strLength_ + 1));
    if (bytes == nullptr) return false;
    CopyBytes(bytes, str_, strLength_);
    bytes[strLength_] = 0;
    out->kind = kKindString;
    out->text.Free();
    out->text.data = bytes;
    out->text.length = strLength_;
    return true;
  }
  // The current string literal copied into a new array element of its
  // own, as AppendHeld would hold it; false when memory runs out.
  bool TakeStringElem(JsArrayElem* out) {
    if (strOwned_) return TakeOwnedElem(out);
    char* bytes = JsArrayElem::NewText(strLength_, out);
    if (bytes == nullptr) return false;
    CopyBytes(bytes, str_, strLength_);
    return true;
  }

  // Where the reading stands, as the tokenizer would: the source, the line
  // reached and the offset past the current token.
  uint64_t Source() const;
  int64_t Line() const;
  uint64_t Offset() const;

 private:
  int32_t ParserLiteralKind() const;
  const char* ParserText() const;
  uint64_t ParserLength() const;
  void TakeOtherLiteral(BmVariant* out);  // a string, or any token of the parser
  [[nodiscard]] int HandOver();
  [[nodiscard]] int FromParser();
  void TakeToken();  // the parser's current token kind
  bool ReserveDecoded(uint64_t n);
  bool ScanOtherString(char quote);
  bool TakeOwnedString(BmVariant* out);
  bool TakeOwnedElem(JsArrayElem* out);
  // memcpy without a call for the short runs strings are mostly made of:
  // two overlapping words up to 16 bytes.
  static void CopyBytes(char* to, const char* from, uint64_t n) {
    if (n >= 8 && n <= 16) {
      uint64_t head = 0;
      uint64_t tail = 0;
      memcpy(&head, from, 8);
      memcpy(&tail, from + n - 8, 8);
      memcpy(to, &head, 8);
      memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t head = 0;
      uint32_t tail = 0;
      memcpy(&head, from, 4);
      memcpy(&tail, from + n - 4, 4);
      memcpy(to, &head, 4);
      memcpy(to + n - 4, &tail, 4);
    } else if (n < 4) {
      for (uint64_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
      memcpy(to, from, n);
    }
  }

  // Flags the bytes of word that are the quote, a backslash, a line feed or
  // zero; the lowest flag is exact (only flags above a true match can be
  // false).
  static uint64_t PlainEnd(uint64_t word, char quote) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    const auto zero_bytes = [](uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    return zero_bytes(word ^ (kOnes * static_cast<uint8_t>(quote))) |
           zero_bytes(word ^ (kOnes * static_cast<uint8_t>('\\'))) |
           zero_bytes(word ^ (kOnes * static_cast<uint8_t>('\n'))) | zero_bytes(word);
  }
  // The first position from i on (or end) whose byte is the quote, a
  // backslash, a line feed or zero, stepping eight bytes at a time past the
  // rest.
  static uint64_t SkipPlainBytes(const char* text, uint64_t i, uint64_t end, char quote) {
    while (end - i >= 8) {
      uint64_t word = 0;
      memcpy(&word, text + i, 8);  // little-endian: the first byte is the lowest
      const uint64_t found = PlainEnd(word, quote);
      if (found != 0) return i + static_cast<uint64_t>(std::countr_zero(found)) / 8;
      i += 8;
    }
    while (i < end && text[i] != quote && text[i] != '\\' && text[i] != '\n' && text[i] != 0) ++i;
    return i;
  }
  // The common number in one pass, inline: digits, perhaps a point and
  // more digits, at most 15 digits in all, then neither a point nor an
  // exponent. The digits and the power of ten are exact doubles, so one
  // division rounds as from_chars does. Anything else is left to
  // ScanOtherNumber.
  bool ReadPlainNumber() {
    const char* const first = text_ + at_;
    const char* const stop = text_ + end_;
    const char* p = first;
    uint64_t digits = 0;  // wraps harmlessly past 15 digits, which are refused
    auto read_digits = [&] {
      for (; p != stop; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (digit > 9) break;
        digits = digits * 10 + digit;
      }
    };
    read_digits();
    uint64_t count = static_cast<uint64_t>(p - first);
    uint64_t fraction = 0;
    if (p != stop && *p == '.') {
      const char* const point = ++p;
      read_digits();
      fraction = static_cast<uint64_t>(p - point);
      if (fraction == 0) return false;
      count += fraction;
    }
    if (count > 15) return false;
    // 'e' and 'E' alone turn into 'e' with the case bit set.
    if (p != stop && (*p == '.' || (*p | 0x20) == 'e')) return false;
    static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (fraction == 0) {
      value_.SetInteger(static_cast<int64_t>(digits));
    } else {
      value_.SetReal(static_cast<double>(digits) / kTens[fraction]);
    }
    tokenKind_ = kTokenLiteral;
    at_ = static_cast<uint64_t>(p - text_);
    return true;
  }
  // Any other number the tokenizer reads in JSON mode.
  bool ScanOtherNumber();

  // The tokenizer that reads from the hand-over on, and the one of these
  // that is in use (null while the scanner reads itself).
  JsParser* own_ = nullptr;
  JsParser* parser_ = nullptr;
  // The text read by the scanner itself.
  const char* text_ = nullptr;
  uint64_t end_ = 0;
  uint64_t at_ = 0;
  uint64_t base_ = 0;  // the hand-over offset, added to the parser's
  JsSourcePos pos_;
  // The current token when the scanner read it.
  int32_t tokenKind_ = kTokenEnd;
  char punct_ = 0;
  int32_t opCode_ = 0;
  BmVariant value_;            // a literal that is not a string
  const char* str_ = nullptr;  // a string literal's decoded bytes
  uint64_t strLength_ = 0;
  struct KnownName {
    uint64_t atom;  // kNoAtom: unused
    uint32_t length;
    char text[20];
  };
  static constexpr uint32_t kKnownNames = 64;
  KnownName* known_ = nullptr;  // kKnownNames, made at the first name

  char* decoded_ = nullptr;  // the reused buffer of escaped strings
  uint64_t decodedCapacity_ = 0;
  BmStr unicode_;          // a string with \u escapes, decoded by the tokenizer's rules
  bool strOwned_ = false;  // str_ is unicode_
};
