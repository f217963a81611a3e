// Splitting BmStr into OwnedStrArray pieces. Out of memory leaves fewer
// pieces; nothing is reported.
#include <cstring>
#include <utility>

#include "base/bm_str.h"
#include "base/char_tables.h"
#include "base/owned_str_array.h"
#include "base/str_edit.h"

namespace {

// Appends bytes [begin, end), optionally without leading and trailing white
// space and zero bytes.
void AppendPiece(OwnedStrArray* target, const char* begin, const char* end, bool trim) {
  if (trim) {
    while (begin < end && IsBlankOrZeroByte(static_cast<uint8_t>(*begin))) ++begin;
    while (end > begin && IsBlankOrZeroByte(static_cast<uint8_t>(end[-1]))) --end;
  }
  (void)AppendBytesCopy(target, begin, end - begin);  // out of memory: fewer pieces
}

// The position of the next byte equal to c in [p, end), or null.
const char* FindByte(const char* p, const char* end, char c) {
  return static_cast<const char*>(memchr(p, c, end - p));
}

}  // namespace

void SplitStr(const BmStr& text, char delimiter, OwnedStrArray* target, bool quotes) {
  (void)target->SetCount(0);  // shrinking cannot fail
  const char* rest = text.Text();
  const char* end = rest + text.length;
  for (;;) {
    if (quotes && rest < end && (*rest == '"' || *rest == '\'')) {
      const char* close = FindByte(rest + 1, end, *rest);
      if (close != nullptr) {
        AppendPiece(target, rest + 1, close, false);
        // The byte after the closing quote (normally the delimiter) goes too.
        rest = close + 1 < end ? close + 2 : end;
        if (rest >= end) return;
        continue;
      }
    }
    const char* at = FindByte(rest, end, delimiter);
    if (at == nullptr) {
      AppendPiece(target, rest, end, false);
      return;
    }
    AppendPiece(target, rest, at, false);
    rest = at + 1;
  }
}

void BmStr::SplitBySeparator(const char* separator, OwnedStrArray* target) const {
  size_t sn = strlen(separator);
  if (sn == 1) {
    SplitStr(*this, separator[0], target, false);
    return;
  }
  (void)target->SetCount(0);  // shrinking cannot fail
  if (length == 0 || sn == 0) {
    (void)AppendStringCopy(target, *this);  // out of memory: no piece
    return;
  }
  const char* from = data;
  for (const char* p = strstr(from, separator); p != nullptr; p = strstr(from, separator)) {
    AppendPiece(target, from, p, false);
    from = p + sn;
  }
  AppendPiece(target, from, data + length, false);
}

void BmStr::SplitQuotedList(OwnedStrArray* target) const {
  (void)target->SetCount(0);  // shrinking cannot fail
  if (length == 0) return;
  const char* start = data;
  const char* end = data + length;
  bool quoted = false;
  for (const char* p = data; p <= end; ++p) {
    if (p < end && *p == '"') quoted = !quoted;
    if (p == end || (*p == ' ' && !quoted)) {
      BmStr piece;
      if (piece.AssignBytes(start, p - start) == 0) {
        (void)AppendStringCopy(target, piece.Unquote());  // out of memory: fewer pieces
      }
      start = p + 1;
    }
  }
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
  if (at == nullptr) {
    before->Assign(*this);
    after->Free();
    return;
  }
  BmStr head, tail;
  (void)head.AssignBytes(data, at - data);  // out of memory: empty halves
  (void)tail.AssignBytes(at + 1, end - at - 1);
  *before = quotes ? head.Unquote() : std::move(head);
  *after = quotes ? tail.Unquote() : std::move(tail);
}

void BmStr::SplitEx(char delimiter, uint32_t options, OwnedStrArray* target) const {
  (void)target->SetCount(0);  // shrinking cannot fail
  bool trim = (options & kSplitTrim) != 0;
  const char* text = Text();
  const char* end = text + length;
  const char* start = text;
  for (const char* p = text; p < end; ++p) {
    if (*p == delimiter) {
      AppendPiece(target, start, p, trim);
      start = p + 1;
      continue;
    }
    if ((options & kSplitSkipQuotes) != 0 && (*p == '"' || *p == '\\')) {
      p = FindByte(p + 1, end, *p);
      if (p == nullptr) break;
    }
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
  AppendPiece(target, start, end, trim);
}
