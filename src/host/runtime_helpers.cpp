#include "host/runtime_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runtime_hooks.h"

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct SortContext {
  int (*compare)(const void*, const void*, void*);
  void* user;
};

thread_local SortContext* sort_context = nullptr;

int SortCompareThunk(const void* a, const void* b) {
  return sort_context->compare(a, b, sort_context->user);
}

}  // namespace

BmStr BinaryToHexText(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  BmStr text;
  if (n == 0 || text.SetLength(n * 2) != 0) return text;
  for (size_t i = 0; i < n; ++i) {
    text.data[2 * i] = kDigits[bytes[i] >> 4];
    text.data[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

int HexTextToBinary(const char* text, uint8_t* out) {
  for (const char* p = text; *p != 0; p += 2) {
    int high = HexDigitValue(p[0]);
    int low = p[1] != 0 ? HexDigitValue(p[1]) : -1;
    if (high < 0 || low < 0) return 13;
    *out++ = static_cast<uint8_t>(high << 4 | low);
  }
  return 0;
}

void FormatUIntDecimal(uint64_t value, char* out) {
  char digits[21];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  *out = 0;
}

bool IsValidEmailAddress(const char* text) {
  int ats = 0;
  bool dot_after_at = false;
  for (const char* p = text; *p != 0; ++p) {
    char c = *p;
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-' || c == '.' || c == '@';
    if (!allowed) return false;
    if (c == '@') {
      if (p == text) return false;
      ++ats;
    } else if (c == '.' && ats > 0) {
      dot_after_at = true;
    }
  }
  return ats == 1 && dot_after_at;
}

BmStr EscapeSqlQuotes(const BmStr& text) {
  uint64_t quotes = 0;
  for (uint64_t i = 0; i < text.length; ++i) quotes += text.data[i] == '\'';
  if (quotes == 0) return text;
  BmStr out;
  if (out.SetLength(text.length + quotes) != 0) return out;
  char* w = out.data;
  for (uint64_t i = 0; i < text.length; ++i) {
    *w++ = text.data[i];
    if (text.data[i] == '\'') *w++ = '\'';
  }
  return out;
}

void SortWithContext(void* data, size_t count, size_t size,
                     int (*compare)(const void* a, const void* b, void* user), void* user) {
  SortContext context{compare, user};
  SortContext* saved = sort_context;
  sort_context = &context;
  qsort(data, count, size, &SortCompareThunk);
  sort_context = saved;
}

BmStr GetProcessMemoryUsageText() {
  char text[64];
  FormatProcessMemoryUsage(text, sizeof(text));
  return BmStr::FromText(text);
}
