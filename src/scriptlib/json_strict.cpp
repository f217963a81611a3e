/*
 * Checks that a text is one strict JSON value, without building any values from it. One reader
 * moves a single position through the bytes: the value walk chooses a scanner by the first byte,
 * and each scanner moves past what it accepts. The first false ends the walk, and the stop
 * position then gives the line of the fault. Limits on the number of values and on nesting are
 * tested during the walk, so an oversized text is refused before the rest of it is read.
 */
#include "scriptlib/json_strict.h"

#include <vector>

namespace {

// Narrower than the tokenizer-style scanner, which also skips vertical tab and form feed.
bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class StrictReader {
 public:
  StrictReader(const char* text, uint64_t length, uint64_t max_values, uint32_t max_depth)
      : text_(text), end_(length), maxValues_(max_values), maxDepth_(max_depth) {}

  StrictJsonCheck Run();

 private:
  // Each answers false at the first fault, the position left on it.
  bool Value();
  bool String();
  bool Number();
  bool Word(const char* word, uint64_t n);
  bool Utf8Sequence();
  bool Escape();
  uint32_t Hex4();  // past "\u": the unit, or 0x110000 when malformed
  bool Count();
  // Leaves the position on the byte it returns, so a caller that accepts the byte must step over
  // it itself.
  char SkipBlanks() {
    while (at_ < end_ && IsJsonBlank(text_[at_])) ++at_;
    return at_ < end_ ? text_[at_] : 0;
  }
  // A message is kept only for a fault directly inside an outermost object. With "{" open alone
  // the stack size is 1; inside a nested container, in an outermost array or outside any container
  // the message stays null.
  bool Fail(const char* message = nullptr) {
    if (message != nullptr && stack_.size() == 1 && stack_[0] == '{') message_ = message;
    return false;
  }

  const char* text_;
  uint64_t end_;
  uint64_t at_ = 0;
  uint64_t maxValues_;
  uint32_t maxDepth_;
  uint64_t values_ = 0;
  bool tooMany_ = false;
  const char* message_ = nullptr;
  std::vector<char> stack_;  // the open containers, '{' or '['
};

StrictJsonCheck StrictReader::Run() {
  bool valid = Value();
  if (valid && SkipBlanks() != 0) valid = false;  // text after the value
  StrictJsonCheck check;
  // Set on failure too, where it includes the value at which the walk stopped.
  check.values = values_;
  if (!valid) {
    check.result = tooMany_ ? StrictJsonResult::kTooManyValues : StrictJsonResult::kMalformed;
    check.message = tooMany_ ? nullptr : message_;
    // Lines are counted only after a failure, by the line feeds before the stop position, so a
    // valid text needs no second pass.
    const uint64_t stop = at_ < end_ ? at_ : end_;
    for (uint64_t i = 0; i < stop; ++i) check.line += text_[i] == '\n' ? 1 : 0;
  }
  return check;
}

// Exactly maxValues_ values pass. [1,2] counts three, the array and its two elements; member names
// are not counted.
bool StrictReader::Count() {
  if (++values_ <= maxValues_) return true;
  tooMany_ = true;
  return false;
}

// Containers are walked with an explicit stack: a hostile depth costs no
// machine stack.
bool StrictReader::Value() {
  for (;;) {
    // At a value.
    const char c = SkipBlanks();
    // Counting comes before the kind of value is known, so at the limit the answer is too many
    // values even if the next byte is malformed. In [1,] the missing element counts as the third
    // value.
    if (!Count()) return false;
    if (c == '{' || c == '[') {
      // With maxDepth_ 2, [[1]] passes and a third open bracket is refused before it is pushed.
      if (stack_.size() >= maxDepth_) return Fail();
      stack_.push_back(c);
      ++at_;
      // Only here may a closer directly follow the opener. After a comma the walk demands another
      // name or value, which is how trailing commas are refused.
      const char first = SkipBlanks();
      if (c == '{' && first == '}') {
        stack_.pop_back();
        ++at_;
      } else if (c == '[' && first == ']') {
        stack_.pop_back();
        ++at_;
      } else if (c == '{') {
        if (first != '"') return Fail("Field name expected");
        if (!String()) return Fail();
        if (SkipBlanks() != ':') return Fail("':' expected");
        ++at_;
        continue;
      } else {
        continue;
      }
    } else if (c == '"') {
      if (!String()) return Fail();
    } else if (c == '-' || IsDigitByte(c)) {
      if (!Number()) return Fail();
    } else if (c == 't') {
      if (!Word("true", 4)) return Fail();
    } else if (c == 'f') {
      if (!Word("false", 5)) return Fail();
    } else if (c == 'n') {
      if (!Word("null", 4)) return Fail();
    } else {
      return Fail();
    }
    // After a complete value: close containers until one goes on.
    for (;;) {
      if (stack_.empty()) return true;
      const char open = stack_.back();
      const char next = SkipBlanks();
      if (next == ',') {
        ++at_;
        if (open == '[') break;
        const char name = SkipBlanks();
        if (name != '"') {
          // {"a":1,} answers "Field name expected", while {"a":1,b answers "'}' expected".
          return Fail(name == '}' || name == 0 ? "Field name expected" : "'}' expected");
        }
        if (!String()) return Fail();
        if (SkipBlanks() != ':') return Fail("':' expected");
        ++at_;
        break;
      }
      // Anything but a comma must be the closer matching the innermost container, so {"a":1] fails
      // here.
      if (next != (open == '{' ? '}' : ']')) return Fail(open == '{' ? "'}' expected" : nullptr);
      stack_.pop_back();
      ++at_;
    }
  }
}

bool StrictReader::String() {
  ++at_;  // the opening quote
  for (;;) {
    if (at_ >= end_) return false;
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') {
      ++at_;
      return true;
    }
    if (c < 0x20) return false;  // control characters only escaped
    if (c == '\\') {
      if (!Escape()) return false;
    } else if (c >= 0x80) {
      if (!Utf8Sequence()) return false;
    } else {
      ++at_;
    }
  }
}

bool StrictReader::Escape() {
  if (at_ + 1 >= end_) return false;
  const char e = text_[at_ + 1];
  at_ += 2;
  switch (e) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  const uint32_t unit = Hex4();
  if (unit > 0xFFFF) return false;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low half alone
  if (unit < 0xD800 || unit > 0xDBFF) return true;
  // A high half needs its low half next.
  if (at_ + 2 > end_ || text_[at_] != '\\' || text_[at_ + 1] != 'u') return false;
  at_ += 2;
  const uint32_t low = Hex4();
  // The malformed mark 0x110000 lies above this range, so bad digits fail here too.
  return low >= 0xDC00 && low <= 0xDFFF;
}

uint32_t StrictReader::Hex4() {
  if (end_ - at_ < 4) return 0x110000;
  uint32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = HexValue(text_[at_ + i]);
    if (digit < 0) return 0x110000;
    unit = unit * 16 + static_cast<uint32_t>(digit);
  }
  at_ += 4;
  return unit;
}

// One UTF-8 sequence as RFC 3629 allows it: shortest form, no surrogate,
// nothing past U+10FFFF.
bool StrictReader::Utf8Sequence() {
  const auto lead = static_cast<unsigned char>(text_[at_]);
  uint64_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 2;
    // The second byte carries the special limits: E0 80 would be overlong, ED A0 a surrogate, F4
    // 90 past U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return false;
  }
  // The lead and its n followers must all fit: E2 82 AC has n 2 and needs three bytes left.
  if (end_ - at_ <= n) return false;
  for (uint64_t i = 1; i <= n; ++i) {
    const auto c = static_cast<unsigned char>(text_[at_ + i]);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return false;
  }
  at_ += n + 1;
  return true;
}

bool StrictReader::Number() {
  if (text_[at_] == '-') ++at_;
  if (at_ >= end_ || !IsDigitByte(text_[at_])) return false;
  // For 01 this reads just the 0 and succeeds; the 1 left over is then refused by the caller as
  // neither comma, closer nor end.
  if (text_[at_] == '0') {
    ++at_;  // no leading zeros
  } else {
    while (at_ < end_ && IsDigitByte(text_[at_])) ++at_;
  }
  if (at_ < end_ && text_[at_] == '.') {
    ++at_;
    if (at_ >= end_ || !IsDigitByte(text_[at_])) return false;
    while (at_ < end_ && IsDigitByte(text_[at_])) ++at_;
  }
  if (at_ < end_ && (text_[at_] == 'e' || text_[at_] == 'E')) {
    ++at_;
    if (at_ < end_ && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    if (at_ >= end_ || !IsDigitByte(text_[at_])) return false;
    while (at_ < end_ && IsDigitByte(text_[at_])) ++at_;
  }
  return true;
}

// Does not look at the byte after the word: in truex the x is refused by whatever reads next.
bool StrictReader::Word(const char* word, uint64_t n) {
  if (end_ - at_ < n) return false;
  for (uint64_t i = 0; i < n; ++i) {
    if (text_[at_ + i] != word[i]) return false;
  }
  at_ += n;
  return true;
}

}  // namespace

// Reads stay within length, so the text needs no terminating zero. With max_depth 0 only values
// outside containers can pass.
StrictJsonCheck CheckStrictJson(const char* text, uint64_t length, uint64_t max_values,
                                uint32_t max_depth) {
  StrictReader reader(text, length, max_values, max_depth);
  return reader.Run();
}
