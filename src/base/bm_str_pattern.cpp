// Wildcard patterns: '*' stands for any run of bytes, empty included; there
// is no escape and no other special character.
#include <cstring>

#include "base/bm_str.h"
#include "base/owned_str_array.h"
#include "base/str_edit.h"

namespace {

// Finds needle in [from, end); the position after the match, or null.
const char* FindIn(const char* from, const char* end, const BmStr& needle) {
  if (needle.length == 0) return from;
  for (const char* p = from; p + needle.length <= end; ++p) {
    if (memcmp(p, needle.data, needle.length) == 0) return p + needle.length;
  }
  return nullptr;
}

// The text against the pieces of a pattern split at '*'. The text must hold
// the first and the last piece without their overlapping, so "a*a" does not
// match "a".
bool MatchPieces(const BmStr& text, const OwnedStrArray& pieces) {
  const BmStr& first = pieces.At(0);
  const BmStr& last = pieces.At(pieces.count - 1);
  if (text.length < first.length + last.length) return false;
  if (memcmp(text.Text(), first.Text(), first.length) != 0) return false;
  if (!text.EndsWith(last.Text())) return false;
  const char* at = text.Text() + first.length;
  const char* end = text.Text() + text.length - last.length;
  for (uint64_t i = 1; i + 1 < pieces.count; ++i) {
    at = FindIn(at, end, pieces.At(i));
    if (at == nullptr) return false;
  }
  return true;
}

bool Matches(const BmStr& text, const char* pattern, bool no_case) {
  BmStr pat = BmStr::FromText(pattern);
  if (strchr(pattern, '*') == nullptr) {
    if (no_case) return text.EqualsNoCase(pat);
    return text.length == pat.length && memcmp(text.Text(), pat.Text(), pat.length) == 0;
  }
  OwnedStrArray pieces;
  if (no_case) {
    SplitStr(pat.ToLower(), '*', &pieces, false);
    return pieces.count >= 2 && MatchPieces(text.ToLower(), pieces);
  }
  SplitStr(pat, '*', &pieces, false);
  return pieces.count >= 2 && MatchPieces(text, pieces);
}

}  // namespace

bool BmStr::MatchesPattern(const char* pattern) const { return Matches(*this, pattern, false); }

bool BmStr::MatchesPatternNoCase(const char* pattern) const {
  return Matches(*this, pattern, true);
}

bool BmStr::ExtractBySimplePattern(const char* pattern, BmStr* out) const {
  BmStr prefix, suffix;
  BmStr::FromText(pattern).SplitAtChar('*', &prefix, &suffix, false);
  uint64_t head = prefix.length < length ? prefix.length : length;
  uint64_t tail = suffix.length < length ? suffix.length : length;
  BmStr text_head, text_tail;
  if (text_head.AssignBytes(Text(), head) != 0 ||
      text_tail.AssignBytes(Text() + length - tail, tail) != 0) {
    return false;
  }
  if (!text_head.EqualsNoCase(prefix) || !text_tail.EqualsNoCase(suffix)) return false;
  if (out != nullptr) {
    if (prefix.length + suffix.length >= length) {
      out->Free();
    } else {
      (void)out->AssignBytes(Text() + prefix.length, length - prefix.length - suffix.length);
    }
  }
  return true;
}
