/*
 * Converts bytes and numbers to text and back, checks and escapes strings, and sorts arrays of
 * untyped elements. The hex and quote builders size their result once, then fill it in place, and
 * return early when sizing fails. SortWithContext drives the file-local sort routines: MergeRuns
 * moves elements back and forth between the array and a heap buffer, while InsertionSort works in
 * place when that buffer cannot be allocated.
 */
#include "host/runtime_helpers.h"

#include <cstdint>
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

using SortCompare = int (*)(const void*, const void*, void*);

// Merges the sorted runs [lo, mid) and [mid, hi) of from into to. Every
// index stays inside its run whatever the comparison answers.
void MergeRuns(const char* from, char* to, size_t lo, size_t mid, size_t hi, size_t size,
               SortCompare compare, void* user) {
  size_t i = lo;
  size_t j = mid;
  for (size_t k = lo; k < hi; ++k) {
    // Equal elements come from the left run, which keeps the sort stable. Once a run is used up,
    // the other is copied without calling compare.
    const bool take_left =
        j >= hi || (i < mid && compare(from + i * size, from + j * size, user) <= 0);
    const size_t source = take_left ? i++ : j++;
    memcpy(to + k * size, from + source * size, size);
  }
}

void SwapBytes(char* a, char* b, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const char t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

// Without memory for a buffer: insertion by adjacent swaps, also in bounds.
void InsertionSort(char* data, size_t count, size_t size, SortCompare compare, void* user) {
  for (size_t i = 1; i < count; ++i) {
    // Stops at an equal neighbour, so this fallback is stable too.
    for (size_t j = i; j > 0 && compare(data + (j - 1) * size, data + j * size, user) > 0; --j) {
      SwapBytes(data + (j - 1) * size, data + j * size, size);
    }
  }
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
    // A lone last digit gives -1 here, so the function returns before p += 2 could step over the
    // terminating zero.
    int low = p[1] != 0 ? HexDigitValue(p[1]) : -1;
    if (high < 0 || low < 0) return 13;
    *out++ = static_cast<uint8_t>(high << 4 | low);
  }
  return 0;
}

void FormatUIntDecimal(uint64_t value, char* out) {
  char digits[21];
  int n = 0;
  // Digits come out lowest first and are reversed below: 405 is stored as 5, 0, 4. Testing after
  // the body makes 0 yield one digit.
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
  // Counting first gives the exact final length: "it's" needs 4 + 1 = 5.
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
  if (count < 2 || size == 0) return;
  char* items = static_cast<char*>(data);
  // Keeps count * size below from wrapping to a buffer that is too small.
  if (count > SIZE_MAX / size) return;
  char* buffer = static_cast<char*>(malloc(count * size));
  if (buffer == nullptr) {
    InsertionSort(items, count, size, compare, user);
    return;
  }
  char* from = items;
  char* to = buffer;
  // Sorted runs double each pass: 5 elements take widths 1, 2 and 4.
  for (size_t width = 1; width < count; width *= 2) {
    for (size_t lo = 0; lo < count; lo += 2 * width) {
      // Clamping to count leaves a short or empty right run at the end, whose left partner is
      // still copied across.
      const size_t mid = lo + width < count ? lo + width : count;
      const size_t hi = mid + width < count ? mid + width : count;
      MergeRuns(from, to, lo, mid, hi, size, compare, user);
    }
    char* swap = from;
    from = to;
    to = swap;
    // Leaves before doubling width could overflow.
    if (width > count / 2) break;
  }
  // After an odd number of passes the result lies in the buffer.
  if (from != items) memcpy(items, from, count * size);
  free(buffer);
}

BmStr GetProcessMemoryUsageText() {
  char text[64];
  FormatProcessMemoryUsage(text, sizeof(text));
  return BmStr::FromText(text);
}
