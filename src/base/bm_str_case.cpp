// Case mapping and comparison without case of BmStr.
#include <cstring>

#include "base/bm_alloc.h"
#include "base/bm_str.h"
#include "base/bm_wide_str.h"
#include "base/char_tables.h"
#include "base/owned_str_array.h"
#include "base/str_edit.h"
#include "base/utf8_char.h"
#include "base/wide_lower_case_map.h"
#include "platform/case_mapping.h"

namespace {

enum class WideCase { kUpper, kLower, kCapitalize, kLowerFirst };

// Maps the UTF-16 form of text and converts it back; the number of units
// stays the same.
BmStr MapThroughWide(const BmStr& text, WideCase mode) {
  if (text.IsEmpty()) return text;
  BmWideStr wide(text);
  size_t n = wide.Length();
  if (n == 0) return BmStr();  // the conversion failed
  switch (mode) {
    case WideCase::kUpper:
      platform::UpperCaseWide(wide.text, n);
      break;
    case WideCase::kLower:
      platform::LowerCaseWide(wide.text, n);
      break;
    case WideCase::kCapitalize:
      platform::UpperCaseWide(wide.text, 1);
      // n is at least 1 here, so n - 1 cannot wrap; a text of one unit passes a count of 0.
      // "hELLO" becomes "Hello".
      platform::LowerCaseWide(wide.text + 1, n - 1);
      break;
    case WideCase::kLowerFirst:
      platform::LowerCaseWide(wide.text, 1);
      break;
  }
  return wide.ToStr();
}

// Adds 32 to the bytes 65 to 90 only, so 'Q' (81) gives 'q' (113); bytes above 127 pass unchanged,
// whatever the code page.
inline uint8_t AnsiLower(uint8_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

}  // namespace

BmStr BmStr::ToUpper() const { return MapThroughWide(*this, WideCase::kUpper); }
BmStr BmStr::CapitalizeFirst() const { return MapThroughWide(*this, WideCase::kCapitalize); }
BmStr BmStr::LowerFirst() const { return MapThroughWide(*this, WideCase::kLowerFirst); }

BmStr BmStr::ToLower() const {
  if (IsEmpty()) return *this;
  if (!Utf8Mode) return MapThroughWide(*this, WideCase::kLower);
  // A lower-case form can take more bytes than its capital (U+023A takes 2,
  // U+2C65 takes 3), so the work area allows 3 bytes for each input byte
  // rather than cutting the text short.
  BmStr out;
  uint64_t room = 3 * length + 1;
  if (out.SetLength(room - 1) != 0) return BmStr();
  const char* p = data;
  const char* end = data + length;
  uint64_t used = 0;
  // The terminator at end is read too: it decodes to 0 and ends the loop. An embedded zero does so
  // earlier, dropping what follows. For U+023A alone, length is 2, room 7 and used ends at 3.
  while (p <= end) {
    uint32_t cp;
    int n;
    (void)Utf8DecodeChar(p, &cp, &n);  // malformed bytes read as '?'
    if (cp == 0) break;
    used += Utf8EncodeChar(out.data + used, FoldCodePoint(cp), room - used);
    p += n;
  }
  (void)out.SetLength(used);  // shrinking cannot fail
  return out;
}

bool BmStr::EqualsNoCase(const BmStr& other) const {
  // Byte lengths are compared before any folding, so U+023A (2 bytes) and its lower-case form
  // U+2C65 (3 bytes) are unequal here.
  if (length != other.length) return false;
  if (Utf8Mode) return Utf8EqualNoCase(Text(), other.Text());
  const auto* a = reinterpret_cast<const uint8_t*>(Text());
  const auto* b = reinterpret_cast<const uint8_t*>(other.Text());
  for (uint64_t i = 0; i < length; ++i) {
    if (a[i] != b[i] && LowerCaseTable[a[i]] != LowerCaseTable[b[i]]) return false;
  }
  return true;
}

bool BmStr::BeginsWithNoCaseAnsi(const char* prefix, uint64_t* count) const {
  const auto* t = reinterpret_cast<const uint8_t*>(Text());
  const auto* p = reinterpret_cast<const uint8_t*>(prefix);
  uint64_t i = 0;
  for (; p[i] != 0; ++i) {
    if (AnsiLower(t[i]) != AnsiLower(p[i])) return false;  // t's terminator stops it
  }
  // Written only on a match; after a mismatch the caller's value stays as it was.
  if (count != nullptr) *count = i;
  return true;
}

bool BmStr::EndsWith(const char* suffix) const {
  size_t n = strlen(suffix);
  // The length test comes first because length - n is unsigned and would wrap for a longer suffix.
  return n <= length && memcmp(Text() + length - n, suffix, n) == 0;
}

bool BmStr::EndsWithNoCaseByTable(const char* suffix) const {
  size_t n = strlen(suffix);
  if (n > length) return false;
  const auto* t = reinterpret_cast<const uint8_t*>(Text() + length - n);
  const auto* s = reinterpret_cast<const uint8_t*>(suffix);
  for (size_t i = 0; i < n; ++i) {
    if (t[i] != s[i] && LowerCaseTable[t[i]] != LowerCaseTable[s[i]]) return false;
  }
  return true;
}

bool BmStr::EndsWithDomain(const char* domain) const {
  if (!EndsWith(domain)) return false;
  size_t n = strlen(domain);
  // The last test needs a byte before the suffix; n == length is ruled out first, or the index
  // would wrap. "x.ab" matches "ab" since its byte 4 - 2 - 1 = 1 is '.'; "xab" fails on its byte
  // 0.
  return n == length || domain[0] == '.' || Text()[length - n - 1] == '.';
}

bool BmStr::FindNoCase(const char* part, uint64_t* position) const {
  if (part[0] == 0) {
    if (position != nullptr) *position = 0;
    return true;
  }
  const auto* t = reinterpret_cast<const uint8_t*>(Text());
  const auto* p = reinterpret_cast<const uint8_t*>(part);
  // Stops at the first zero byte, so text after an embedded zero is not searched.
  for (uint64_t start = 0; t[start] != 0; ++start) {
    uint64_t i = 0;
    while (p[i] != 0 && AnsiLower(t[start + i]) == AnsiLower(p[i])) ++i;
    if (p[i] == 0) {
      if (position != nullptr) *position = start;
      return true;
    }
    if (t[start + i] == 0) return false;  // the rest is shorter than the part
  }
  return false;
}

bool BmStr::FindLast(const char* part, uint64_t p, uint64_t* position) const {
  size_t n = strlen(part);
  if (n == 0) {
    *position = p;
    return true;
  }
  if (p > length) p = length;
  if (n > p) return false;
  // Tries p - n first, then downwards; the decrement inside the condition lets the unsigned
  // counter reach 0 and still stop. In "abcab" with part "ab", p = 5 matches at 3, while p = 4
  // tries 2, 1 and then matches at 0.
  for (uint64_t start = p - n + 1; start-- > 0;) {
    if (memcmp(Text() + start, part, n) == 0) {
      *position = start;
      return true;
    }
  }
  return false;
}

bool BmStr::IsOneOf(OwnedStrArray list) const {
  for (const BmStr* entry : list) {
    // The equal lengths keep memcmp inside both texts, and bytes after an embedded zero count too.
    if (entry->length == length && memcmp(entry->Text(), Text(), length) == 0) return true;
  }
  return false;
}

bool BmStr::IsOneOfNoCase(OwnedStrArray list) const {
  for (const BmStr* entry : list) {
    if (EqualsNoCase(*entry)) return true;
  }
  return false;
}

bool BeginsWithNoCase(const BmStr& text, const char* prefix, uint64_t* count) {
  BmStr folded_prefix = BmStr::FromText(prefix).ToLower();
  BmStr folded_text = text.ToLower();
  uint64_t n = folded_prefix.length;
  // Set before the comparison, so also when the answer is false. It counts bytes of the folded
  // prefix, not of the original: U+023A gives 3, not 2.
  if (count != nullptr) *count = n;
  return n <= folded_text.length && memcmp(folded_text.Text(), folded_prefix.Text(), n) == 0;
}

bool EndsWithNoCase(const BmStr& text, const char* suffix) {
  BmStr folded_suffix = BmStr::FromText(suffix).ToLower();
  return text.ToLower().EndsWith(folded_suffix.Text());
}
