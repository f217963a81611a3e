// Splitting BmStr into OwnedStrArray pieces. Out of memory stops the split
// with status 5, the pieces made so far in the target.
#include <cstring>
#include <utility>

#include "base/bm_str.h"
#include "base/char_tables.h"
#include "base/owned_str_array.h"
#include "base/str_edit.h"

namespace {

// Appends bytes [begin, end), optionally without leading and trailing white
// space and zero bytes.
int AppendPiece(OwnedStrArray* target, const char* begin, const char* end, bool trim) {
  // An all-blank piece shrinks to zero bytes but is still passed on, so trimming does not change
  // the number of pieces.
  if (trim) {
    while (begin < end && IsBlankOrZeroByte(static_cast<uint8_t>(*begin))) ++begin;
    while (end > begin && IsBlankOrZeroByte(static_cast<uint8_t>(end[-1]))) --end;
  }
  return AppendBytesCopy(target, begin, end - begin);
}

// The position of the next byte equal to c in [p, end), or null.
const char* FindByte(const char* p, const char* end, char c) {
  return static_cast<const char*>(memchr(p, c, end - p));
}

}  // namespace

// Quotes count only at the start of a piece and are dropped with it: "a,b",c split at ',' with
// quotes on gives a,b and c. An opening quote without a partner is treated as ordinary text.
// Without quotes, n delimiters give n + 1 pieces, so an empty text gives one empty piece.
int SplitStr(const BmStr& text, char delimiter, OwnedStrArray* target, bool quotes) {
  (void)target->SetCount(0);  // shrinking cannot fail
  const char* rest = text.Text();
  const char* end = rest + text.length;
  for (;;) {
    if (quotes && rest < end && (*rest == '"' || *rest == '\'')) {
      const char* close = FindByte(rest + 1, end, *rest);
      if (close != nullptr) {
        if (int status = AppendPiece(target, rest + 1, close, false)) return status;
        // The byte after the closing quote (normally the delimiter) goes too.
        rest = close + 1 < end ? close + 2 : end;
        // Nothing is left after the quoted piece, so no empty piece follows it, unlike an unquoted
        // text that ends in the delimiter.
        if (rest >= end) return 0;
        continue;
      }
    }
    const char* at = FindByte(rest, end, delimiter);
    if (at == nullptr) return AppendPiece(target, rest, end, false);
    if (int status = AppendPiece(target, rest, at, false)) return status;
    rest = at + 1;
  }
}

int BmStr::SplitBySeparator(const char* separator, OwnedStrArray* target) const {
  size_t sn = strlen(separator);
  // One byte is searched by length and passes over zero bytes. Longer separators go through
  // strstr, which stops at the first zero byte and leaves the remainder in the last piece.
  if (sn == 1) return SplitStr(*this, separator[0], target, false);
  (void)target->SetCount(0);  // shrinking cannot fail
  if (length == 0 || sn == 0) return AppendStringCopy(target, *this);
  const char* from = data;
  for (const char* p = strstr(from, separator); p != nullptr; p = strstr(from, separator)) {
    if (int status = AppendPiece(target, from, p, false)) return status;
    from = p + sn;
  }
  return AppendPiece(target, from, data + length, false);
}

int BmStr::SplitQuotedList(OwnedStrArray* target) const {
  (void)target->SetCount(0);  // shrinking cannot fail
  if (length == 0) return 0;
  const char* start = data;
  const char* end = data + length;
  bool quoted = false;
  // The loop runs one step past the last byte so that the final item is added by the same code.
  // The tests for end come first, so that position is not read as text.
  for (const char* p = data; p <= end; ++p) {
    if (p < end && *p == '"') quoted = !quoted;
    if (p == end || (*p == ' ' && !quoted)) {
      BmStr piece;
      if (int status = piece.AssignBytes(start, p - start)) return status;
      // Quotes go only when they enclose the whole item: "b c" loses them, while x="b c" stays as
      // it is. Two blanks in a row produce an empty item.
      if (int status = AppendStringCopy(target, piece.Unquote())) return status;
      start = p + 1;
    }
  }
  return 0;
}

void BmStr::SplitAtChar(char c, BmStr* before, BmStr* after, bool quotes) const {
  const char* end = data + length;
  const char* at = nullptr;
  if (length != 0) {
    bool quoted = false;
    for (const char* p = data; p < end; ++p) {
      if (quotes && *p == '"') quoted = !quoted;
      if (*p == c && !quoted) {
        at = p;
        break;
      }
    }
  }
  // Without a split position the whole text goes to before, with its quotes left on even when
  // quotes is set.
  if (at == nullptr) {
    before->Assign(*this);
    after->Free();
    return;
  }
  // Both halves are copied before either target is written, so a target that is this very string
  // does not lose bytes that are still to be read.
  BmStr head, tail;
  (void)head.AssignBytes(data, at - data);  // out of memory: empty halves
  (void)tail.AssignBytes(at + 1, end - at - 1);
  *before = quotes ? head.Unquote() : std::move(head);
  *after = quotes ? tail.Unquote() : std::move(tail);
}

int BmStr::SplitEx(char delimiter, uint32_t options, OwnedStrArray* target) const {
  (void)target->SetCount(0);  // shrinking cannot fail
  bool trim = (options & kSplitTrim) != 0;
  const char* text = Text();
  const char* end = text + length;
  const char* start = text;
  for (const char* p = text; p < end; ++p) {
    if (*p == delimiter) {
      if (int status = AppendPiece(target, start, p, trim)) return status;
      start = p + 1;
      continue;
    }
    if ((options & kSplitSkipQuotes) != 0 && (*p == '"' || *p == '\\')) {
      p = FindByte(p + 1, end, *p);
      // Without a matching byte the scan ends, and everything from start on becomes the last
      // piece, delimiters included.
      if (p == nullptr) break;
    }
    // Jumps to the matching ')', so "f(a,b),c" split at ',' gives "f(a,b)" and "c". Parentheses
    // inside double quotes are not counted, whether or not kSplitSkipQuotes is set. If the group
    // is not closed, the rest of the text is one piece.
    if ((options & kSplitSkipParentheses) != 0 && *p == '(') {
      int depth = 0;
      bool quoted = false;
      const char* q = p;
      for (; q < end; ++q) {
        if (*q == '"') quoted = !quoted;
        if (quoted) continue;
        if (*q == '(') ++depth;
        if (*q == ')' && --depth == 0) break;
      }
      if (q == end) break;
      p = q;
    }
  }
  return AppendPiece(target, start, end, trim);
}
