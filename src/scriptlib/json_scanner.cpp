#include "scriptlib/json_scanner.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <new>

#include "base/bm_alloc.h"
#include "base/name_atom_table.h"
#include "script/js_parser.h"
#include "script/script_string_escape.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Short texts compared without a call.
bool SameBytes(const char* a, const char* b, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

JsonScanner::JsonScanner(const char* text, uint64_t length, const JsSourcePos& position)
    : text_(text), end_(length), pos_(position) {}

JsonScanner::JsonScanner(JsParser* parser) : parser_(parser) { TakeToken(); }

JsonScanner::~JsonScanner() {
  delete own_;
  BmFreeBuffer(decoded_);
  BmFreeBuffer(known_);
}

int JsonScanner::Next() {
  if (parser_ != nullptr) return FromParser();
  const char c = SkipBlanks();
  switch (c) {
    case 0:
      tokenKind_ = kTokenEnd;
      return 0;
    case '{':
    case '}':
    case '[':
    case ']':
    case ',':
    case ':':
      tokenKind_ = kTokenPunctuation;
      punct_ = c;
      ++at_;
      return 0;
    case '"':
    case '\'':
      return ScanString(c) ? 0 : HandOver();
    case '-':
      // "--" and "-=" are other operators.
      if (at_ + 1 < end_ && (text_[at_ + 1] == '-' || text_[at_ + 1] == '=')) return HandOver();
      tokenKind_ = kTokenOperator;
      opCode_ = kOpSub;
      ++at_;
      return 0;
    case 't':
      return ScanWord("true", 4) ? 0 : HandOver();
    case 'f':
      return ScanWord("false", 5) ? 0 : HandOver();
    case 'n':
      return ScanWord("null", 4) ? 0 : HandOver();
    default:
      if (IsDigit(c)) return ScanNumber() ? 0 : HandOver();
      return HandOver();
  }
}

// The tokenizer takes over at the current token, which it reads again
// from its first byte.
int JsonScanner::HandOver() {
  own_ = new (std::nothrow) JsParser();
  if (own_ == nullptr) return 5;
  own_->jsonText = true;
  own_->pos = pos_;
  if (int status = own_->SetText(text_ + at_, end_ - at_)) return status;
  base_ = at_;
  parser_ = own_;
  return FromParser();
}

int JsonScanner::FromParser() {
  const int status = parser_->NextToken();
  TakeToken();
  return status;
}

void JsonScanner::TakeToken() {
  tokenKind_ = parser_->tokenKind;
  punct_ = parser_->punct;
  opCode_ = parser_->opCode;
}

// Numbers as the tokenizer reads them in JSON mode; anything it would
// refuse is left to it, so that it reports the failure itself.
namespace {

// Digits with at most one inner point, at most 15 digits in all: the
// digits and the power of ten are exact doubles, so one division rounds
// as from_chars does, and an integer cannot overflow. False leaves the
// text to from_chars.
bool ShortNumber(const char* start, const char* stop, BmVariant* out) {
  constexpr int kMaxDigits = 15;
  static constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4,  1e5,  1e6, 1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  int64_t digits = 0;
  int count = 0;
  const char* point = nullptr;
  for (const char* p = start; p != stop; ++p) {
    if (*p == '.') {
      if (point != nullptr || p == start || p + 1 == stop) return false;
      point = p;
      continue;
    }
    if (*p < '0' || *p > '9' || ++count > kMaxDigits) return false;
    digits = digits * 10 + (*p - '0');
  }
  if (count == 0) return false;
  if (point == nullptr) {
    out->SetInteger(digits);
  } else {
    out->SetReal(static_cast<double>(digits) / kTens[stop - point - 1]);
  }
  return true;
}

}  // namespace

bool JsonScanner::ScanOtherNumber() {
  uint64_t i = at_;
  bool real = false;
  while (i < end_ && (IsDigit(text_[i]) || text_[i] == '.')) {
    if (text_[i] == '.') real = true;
    ++i;
  }
  if (i < end_ && (text_[i] == 'e' || text_[i] == 'E')) {
    real = true;
    ++i;
    if (i < end_ && (text_[i] == '-' || text_[i] == '+')) ++i;
    if (i == end_ || !IsDigit(text_[i])) return false;
    while (i < end_ && IsDigit(text_[i])) ++i;
  }
  const char* start = text_ + at_;
  const char* stop = text_ + i;
  if (ShortNumber(start, stop, &value_)) {
    tokenKind_ = kTokenLiteral;
    at_ = i;
    return true;
  }
  if (!real) {
    int64_t number = 0;
    auto [end, error] = std::from_chars(start, stop, number);
    if (error != std::errc() || end != stop) return false;  // beyond 64 bits too
    value_.SetInteger(number);
  } else {
    double number = 0;
    auto [end, error] = std::from_chars(start, stop, number);
    if (error != std::errc() || end != stop) return false;
    value_.SetReal(number);
  }
  tokenKind_ = kTokenLiteral;
  at_ = i;
  return true;
}

namespace {

// The byte an escape gives in the scanner's own decoding (\u aside).
char EscapedByte(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    default:
      return c;
  }
}

}  // namespace

// A quoted string. Escapes take JSON's meanings; \u escapes, whose
// surrogate pairs and code page conversion the tokenizer's decoder owns,
// are decoded by it. Other escapes are decoded while the string is
// scanned: the plain run before each escape is copied as a block.
bool JsonScanner::ScanOtherString(char quote) {
  const uint64_t start = at_ + 1;
  uint64_t i = start;
  uint64_t lines = 0;
  bool escaped = false;
  bool unicode = false;
  bool decoding = true;  // decoded_ holds the text before copied, decoded
  uint64_t copied = start;
  uint64_t length = 0;
  for (;; ++i) {
    i = SkipPlainBytes(text_, i, end_, quote);  // at the next byte that matters
    if (i == end_) return false;                // unterminated
    const char c = text_[i];
    if (c == quote) break;
    if (c == '\n') {
      ++lines;
      continue;
    }
    if (c == 0 || i + 1 == end_) return false;  // a zero byte, or an escape of nothing
    escaped = true;
    const char e = text_[i + 1];
    if (e == 0) return false;
    if (e == '\n') ++lines;
    if (e == 'u') unicode = true;
    if (decoding && !unicode) {
      const uint64_t run = i - copied;
      decoding = ReserveDecoded(length + run + 1);
      if (decoding) {
        CopyBytes(decoded_ + length, text_ + copied, run);
        length += run;
        decoded_[length++] = EscapedByte(e);
        copied = i + 2;
      }
    }
    ++i;
  }
  const char* raw = text_ + start;
  const uint64_t n = i - start;
  strOwned_ = false;
  if (escaped && !unicode && decoding) decoding = ReserveDecoded(length + (i - copied));
  if (!escaped) {
    str_ = raw;
    strLength_ = n;
  } else if (unicode || !decoding) {
    unicode_ = UnescapeJsonString(raw, n);
    strOwned_ = true;
    str_ = unicode_.Text();
    strLength_ = unicode_.length;
  } else {
    CopyBytes(decoded_ + length, text_ + copied, i - copied);
    str_ = decoded_;
    strLength_ = length + (i - copied);
  }
  value_.kind = kKindString;
  tokenKind_ = kTokenLiteral;
  pos_.line += static_cast<int64_t>(lines);
  at_ = i + 1;
  return true;
}

// Room for n decoded bytes, grown by halves at least, as a string is
// decoded in steps; false when memory runs out (the tokenizer's decoder
// then does the work, with its own answer to a lack of memory).
bool JsonScanner::ReserveDecoded(uint64_t n) {
  if (n <= decodedCapacity_) return true;
  uint64_t capacity = decodedCapacity_ + decodedCapacity_ / 2;
  if (capacity < 64) capacity = 64;
  if (capacity < n) capacity = n;
  if (ReallocBuffer(reinterpret_cast<void**>(&decoded_), capacity) != 0) return false;
  decodedCapacity_ = capacity;
  return true;
}

bool JsonScanner::IsMinus() const { return tokenKind_ == kTokenOperator && opCode_ == kOpSub; }

int32_t JsonScanner::ParserLiteralKind() const { return parser_->value.kind; }

const char* JsonScanner::ParserText() const {
  return parser_->tokenKind == kTokenIdentifier ? parser_->name.Text() : parser_->value.text.Text();
}

uint64_t JsonScanner::ParserLength() const {
  return parser_->tokenKind == kTokenIdentifier ? parser_->name.length : parser_->value.text.length;
}

bool JsonScanner::TextEquals(const char* text, uint64_t n) const {
  return Length() == n && memcmp(Text(), text, n) == 0;
}

uint64_t JsonScanner::InternText() {
  const char* text = Text();
  const uint64_t length = Length();
  if (length > sizeof known_->text) return MemberNameTable().InternBytes(text, length);
  if (known_ == nullptr) {
    known_ = static_cast<KnownName*>(BmAllocArray(kKnownNames * sizeof(KnownName)));
    if (known_ == nullptr) return MemberNameTable().InternBytes(text, length);
    for (uint32_t i = 0; i < kKnownNames; ++i) known_[i].atom = NameAtomTable::kNoAtom;
  }
  // Any mix will do: a collision only costs a lookup in the table.
  uint32_t mix = static_cast<uint32_t>(length) * 0x9E3779B1u;
  if (length > 0) mix ^= static_cast<uint8_t>(text[0]) * 0x85EBCA6Bu;
  if (length > 1) mix ^= static_cast<uint8_t>(text[length - 1]) * 0xC2B2AE35u;
  if (length > 2) mix ^= static_cast<uint8_t>(text[length / 2]) * 0x27D4EB2Fu;
  // Two places per mix, the newer name first: two names of one document
  // that share a mix do not keep pushing each other out.
  const uint32_t slot = (mix >> 16) % kKnownNames;
  KnownName& first = known_[slot];
  KnownName& second = known_[slot ^ 1];
  auto holds = [&](const KnownName& entry) {
    return entry.atom != NameAtomTable::kNoAtom && entry.length == length &&
           SameBytes(entry.text, text, length);
  };
  if (holds(first)) return first.atom;
  if (holds(second)) return second.atom;
  const uint64_t atom = MemberNameTable().InternBytes(text, length);
  if (atom != NameAtomTable::kNoAtom) {
    second = first;
    first.atom = atom;
    first.length = static_cast<uint32_t>(length);
    memcpy(first.text, text, length);
  }
  return atom;
}

bool JsonScanner::TakeOwnedString(BmVariant* out) {
  out->SetString(std::move(unicode_));
  return true;
}

bool JsonScanner::TakeOwnedElem(JsArrayElem* out) {
  // Rare (\u escapes): the decoded string keeps its own buffer.
  BmVariant value;
  return TakeOwnedString(&value) && JsArrayElem::MakeHeld(std::move(value), out) == 0;
}

BmStr JsonScanner::TextStr() const {
  BmStr copy;
  (void)copy.AssignBytes(Text(), Length());  // an empty text when memory runs out
  return copy;
}

void JsonScanner::TakeOtherLiteral(BmVariant* out) {
  if (parser_ != nullptr) {
    *out = std::move(parser_->value);
    return;
  }
  if (strOwned_) {
    out->SetString(std::move(unicode_));
    return;
  }
  BmStr text;
  (void)text.AssignBytes(str_, strLength_);  // an empty text when memory runs out
  out->SetString(std::move(text));
}

uint64_t JsonScanner::Source() const {
  return parser_ != nullptr ? parser_->pos.source : pos_.source;
}

int64_t JsonScanner::Line() const { return parser_ != nullptr ? parser_->pos.line : pos_.line; }

uint64_t JsonScanner::Offset() const { return parser_ != nullptr ? base_ + parser_->offset : at_; }
