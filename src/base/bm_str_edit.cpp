// Substrings, replacement, trimming, quotes, blanks and line breaks of BmStr.
#include <cstring>
#include <string>

#include "base/bm_str.h"
#include "base/bm_wide_str.h"
#include "base/char_tables.h"
#include "base/str_edit.h"
#include "base/str_view.h"
#include "base/utf8_char.h"

namespace {

BmStr FromString(const std::string& s) { return FromBytes(s.data(), s.size()); }

// The text up to its first zero byte.
uint64_t TextLength(const BmStr& s) { return strlen(s.Text()); }

}  // namespace

// The limit n counts characters in UTF-8 mode and bytes otherwise; the first test serves both, as
// a text has no more characters than bytes. With "éab" (4 bytes) and n = 2 the loop adds 2 + 1 and
// keeps 3 bytes.
void BmStr::Truncate(uint32_t n) {
  if (length <= n) return;
  uint64_t keep = n;
  if (Utf8Mode) {
    keep = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t cp;
      int count;
      (void)Utf8DecodeChar(data + keep, &cp, &count);  // malformed bytes count as one character
      if (cp == 0) break;
      keep += count;
    }
    if (keep >= length) return;
  }
  (void)SetLength(keep);  // shrinking cannot fail
}

// Takes the range [a, b), counted in bytes or, in UTF-8 mode, in elements of the wide text. An end
// past the text is pulled back to it; an empty or reversed range gives an empty string.
BmStr BmStr::CharRange(uint64_t a, uint64_t b) const {
  if (!Utf8Mode) {
    if (b > length) b = length;
    if (a >= b) return BmStr();
    return FromBytes(data + a, b - a);
  }
  BmWideStr wide(*this);
  size_t n = wide.Length();
  if (b > n) b = n;
  if (a >= b) return BmStr();
  // The wide copy is local to this call, so it can be cut in place. The tests above leave b
  // greater than 0 and at most n.
  wide.text[b] = 0;
  return BmStr::FromWide(wide.text + a);
}

BmStr BmStr::LeftChars(uint64_t n) const { return CharRange(0, n); }

// The index counts bytes in both modes, and one past the text returns an unchanged copy. For "abc"
// and i = 1, "a" is copied first and "c" is placed behind it.
BmStr BmStr::RemoveAt(uint64_t i) const {
  if (i >= length) return *this;
  BmStr s;
  if (s.SetLength(length - 1) != 0) return BmStr();
  memcpy(s.data, data, i);
  memcpy(s.data + i, data + i + 1, length - i - 1);
  return s;
}

BmStr BmStr::Replace(const char* search, const char* replacement) const {
  size_t sn = strlen(search);
  if (length == 0 || sn == 0) return *this;
  size_t rn = strlen(replacement);
  // Counting first gives the exact size, so the text is built in one buffer.
  uint64_t hits = 0;
  // Both passes step on by sn after a match, so they find the same matches without overlap ("aa"
  // occurs once in "aaa"). The buffer size depends on this agreement.
  for (const char* p = strstr(Text(), search); p != nullptr; p = strstr(p + sn, search)) ++hits;
  if (hits == 0) return *this;
  BmStr s;
  // Replacing "X" by "yz" in "aXbX" gives 4 - 2 + 4 = 6 bytes.
  if (s.SetLength(length - hits * sn + hits * rn) != 0) return BmStr();
  char* w = s.data;
  const char* from = data;
  for (const char* p = strstr(from, search); p != nullptr; p = strstr(from, search)) {
    memcpy(w, from, p - from);
    w += p - from;
    memcpy(w, replacement, rn);
    w += rn;
    from = p + sn;
  }
  // The search ends at the first zero byte, but this copy runs to length, so bytes behind a zero
  // byte are carried over unchanged.
  memcpy(w, from, data + length - from);
  return s;
}

BmStr BmStr::ReplaceOne(const char* search, const char* replacement) const {
  size_t sn = strlen(search);
  if (length == 0 || sn == 0) return *this;
  const char* p = strstr(Text(), search);
  if (p == nullptr) return *this;
  size_t rn = strlen(replacement);
  BmStr s;
  if (s.SetLength(length - sn + rn) != 0) return BmStr();
  uint64_t at = p - data;
  memcpy(s.data, data, at);
  memcpy(s.data + at, replacement, rn);
  memcpy(s.data + at + rn, p + sn, length - at - sn);
  return s;
}

BmStr BmStr::ReplaceSuffix(const char* suffix, const char* replacement) const {
  if (!EndsWith(suffix)) return *this;
  // EndsWith has shown that the suffix fits, so the subtraction cannot wrap.
  BmStr head = FromBytes(Text(), length - strlen(suffix));
  return StrConcat(head, BmStr::FromText(replacement));
}

BmStr BmStr::TrimLeft(char c) const {
  const auto* p = reinterpret_cast<const uint8_t*>(Text());
  uint64_t i = 0;
  while (i < length && (c == 0 ? IsBlankOrZeroByte(p[i]) : p[i] == static_cast<uint8_t>(c))) ++i;
  return i == 0 ? *this : FromBytes(Text() + i, length - i);
}

BmStr BmStr::TrimRight(char c) const {
  const auto* p = reinterpret_cast<const uint8_t*>(Text());
  uint64_t n = length;
  while (n > 0 && (c == 0 ? IsBlankOrZeroByte(p[n - 1]) : p[n - 1] == static_cast<uint8_t>(c))) --n;
  return n == length ? *this : FromBytes(Text(), n);
}

BmStr BmStr::Unquote() const {
  if (length == 0 || data[0] != '"' || data[length - 1] != '"') return *this;
  // A lone quote is both the first and the last byte. Catching it here keeps length - 2 from
  // wrapping.
  if (length <= 2) return BmStr();
  return FromBytes(data + 1, length - 2);
}

BmStr BmStr::UnquoteLeading() const {
  if (length == 0 || (data[0] != '"' && data[0] != '\'')) return *this;
  char q = data[0];
  uint64_t quotes = 0;
  uint64_t close = 0;
  for (uint64_t i = 0; i < length; ++i) {
    if (data[i] != q) continue;
    ++quotes;
    if (i > 0 && close == 0) close = i;
  }
  // With a single quote close is still 0, and close - 1 below would wrap. With three, only the
  // leading quote goes and the other two stay in the text.
  if (quotes == 1 || quotes == 3) return FromBytes(data + 1, length - 1).TrimLeft();
  // The parts are trimmed separately and joined with nothing between them: for "a" b in quotes of
  // either sort, close is 2 and the result is ab.
  BmStr inner = FromBytes(data + 1, close - 1).TrimLeft().TrimRight();
  BmStr rest = FromBytes(data + close + 1, length - close - 1).TrimLeft();
  return StrConcat(inner, rest);
}

BmStr BmStr::UnifySpaces() const {
  std::string out;
  bool in_space = false;
  for (const char* p = Text(); *p != 0; ++p) {
    if (IsSpaceByte(static_cast<uint8_t>(*p))) {
      // Only the first byte of a run writes a blank, so leading and trailing runs shrink to one
      // blank but do not vanish.
      if (!in_space) out += ' ';
      in_space = true;
    } else {
      out += *p;
      in_space = false;
    }
  }
  return FromString(out);
}

BmStr BmStr::RemoveSemicolons() const {
  std::string out;
  for (uint64_t i = 0; i < length; ++i) {
    if (data[i] != ';') {
      out += data[i];
    } else if (i + 1 < length) {
      // Of two semicolons in a row the second survives: "a;;b" becomes "a;b".
      out += data[++i];  // the byte that moves into the gap is kept as it is
    }
  }
  return FromString(out);
}

BmStr BmStr::ToLf() const {
  std::string out;
  for (const char* p = Text(); *p != 0; ++p) {
    if (*p != '\r') {
      out += *p;
    } else {
      out += '\n';
      // Reading p[1] stays inside the text, because *p is not the terminating zero. Without the
      // skip a CR LF pair would give two line breaks.
      if (p[1] == '\n') ++p;
    }
  }
  return FromString(out);
}

BmStr BmStr::ToCrLf() const {
  std::string out;
  for (const char* p = Text(); *p != 0; ++p) {
    if (*p == '\r') {
      out += "\r\n";
      // The LF of a pair is consumed here, so text that already has CR LF comes out unchanged.
      if (p[1] == '\n') ++p;
    } else if (*p == '\n') {
      out += "\r\n";
    } else {
      out += *p;
    }
  }
  return FromString(out);
}

BmStr NormalizeNameSpacing(const BmStr& text) {
  std::string s(text.Text(), TextLength(text));
  // Each pass scans left to right; after a removal the byte that moves into
  // the gap is not examined, after an insertion the scan steps past it.
  for (size_t i = 2; i < s.size(); ++i) {
    if (s[i] == ' ' && s[i - 1] == '"' && s[i - 2] == ' ') s.erase(i, 1);
  }
  // Starting at 1 keeps a leading blank. "a - b" loses the blank before the dash first, then the
  // one after it, and ends as "a-b".
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] != ' ') continue;
    char next = i + 1 < s.size() ? s[i + 1] : 0;
    if (s[i - 1] == '-' || s[i - 1] == '(' || next == '-' || next == ')') s.erase(i, 1);
  }
  // This must follow the removals, which would take out again a blank inserted between '-' and
  // '('.
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '(' && s[i - 1] != ' ') s.insert(i++, 1, ' ');
  }
  // The bound leaves out the last byte, so a closing ')' or ',' gets no trailing blank.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if ((s[i] == ')' || s[i] == ',') && s[i + 1] != ' ') s.insert(++i, 1, ' ');
  }
  return FromString(s);
}
