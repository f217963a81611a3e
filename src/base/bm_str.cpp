#include "base/bm_str.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/bm_alloc.h"
#include "base/bm_block.h"
#include "base/bm_wide_str.h"
#include "platform/code_page.h"

uint64_t ProcessCodePage = platform::kCodePageUtf8;
bool Utf8Mode = true;

void SetProcessCodePage(uint64_t code_page) {
  ProcessCodePage = code_page;
  Utf8Mode = platform::ResolveCodePage(code_page) == platform::kCodePageUtf8;
}

const char BmStr::kEmptyText[1] = {0};

namespace {

// A new exact buffer holding n bytes from src and a terminator; null when
// memory runs out.
char* NewBuffer(const char* src, uint64_t n) {
  auto* buffer = static_cast<char*>(BmAlloc(n + 1));
  if (buffer == nullptr) return nullptr;
  memcpy(buffer, src, n);
  buffer[n] = 0;
  return buffer;
}

}  // namespace

BmStr::BmStr(const BmStr& other) {
  if (other.data == nullptr) return;
  // Copies length + 1 bytes, so bytes after an embedded zero survive.
  data = NewBuffer(other.data, other.length);
  if (data != nullptr) length = other.length;
}

BmStr BmStr::FromText(const char* text) {
  BmStr s;
  size_t n = strlen(text);
  if (n == 0) return s;
  s.data = NewBuffer(text, n);
  if (s.data != nullptr) s.length = n;
  return s;
}

BmStr BmStr::FromWide(const char16_t* text) {
  BmStr s;
  s.AssignWide(text);  // an empty text keeps a one-byte buffer
  return s;
}

BmStr& BmStr::Assign(const BmStr& source) {
  if (this == &source) return *this;
  if (source.data == nullptr) {
    Free();
    return *this;
  }
  (void)AssignBytes(source.data, source.length);  // unchanged on failure
  return *this;
}

BmStr& BmStr::AssignText(const char* text) {
  (void)AssignBytes(text, strlen(text));  // unchanged on failure
  return *this;
}

int BmStr::AssignBytes(const void* bytes, uint64_t n) {
  if (n >= kMaxBufferBytes) return 5;  // n + 1 must neither wrap nor pass the bound
  const char* src = static_cast<const char*>(bytes);
  // The source may lie inside this very buffer, which the resize can move.
  bool inside = data != nullptr && src >= data && src <= data + length;
  if (inside) {
    memmove(data, src, n);
    return SetLength(n);
  }
  // Nearly every copy lands in an empty string (a script's values are copied
  // into fresh ones): its block comes straight from the allocator's entry.
  // A failure there, a fault injector or the thread's bound takes the
  // resizing road, which reports.
  bool fresh = false;
  if (data == nullptr && n < ThreadBufferLimit()) {
    if (auto entry = FastAllocEntry.load(std::memory_order_relaxed)) {
      data = static_cast<char*>(entry(n + 1));
      fresh = data != nullptr;
    }
  }
  if (!fresh) {
    if (int status = ReallocBuffer(&data, n + 1)) return status;
  }
  if (n != 0) memcpy(data, src, n);  // an empty view may carry no pointer
  data[n] = 0;
  length = n;
  return 0;
}

// A text that grows by appends (to at most twice its length) gets its buffer
// in power-of-two sizes past 4 KiB: the allocator then moves it through a
// few size classes instead of every one (each class leaves a touched block
// behind, a quarter of a megabyte for a text growing to 100 KB), and the
// bytes copied in all stay O(n). Readers see only `length` + 1 bytes.
uint64_t BmStr::BufferSizeFor(uint64_t n) const {
  const uint64_t exact = n + 1;
  if (n <= length || exact <= 4096 || n > 2 * length) return exact;
  // Never past the thread's buffer limit for room the text does not need.
  return std::max(exact, std::min(std::bit_ceil(exact), ThreadBufferLimit()));
}

namespace {

// Whether a text of length now holding block can take length n (of size
// bytes) there: a small growth (a padded name) or a shrink mostly fits the
// block, and then only its size is asked, not a realloc; a larger growth
// seldom fits, so it goes to the realloc at once. Out of line, so that a
// new text's road (no block yet) stays as short.
[[gnu::noinline]] bool FitsBlock(const char* block, uint64_t length, uint64_t n, uint64_t size) {
  return n <= length + std::max<uint64_t>(8, length / 8) && BufferHolds(block, size);
}

}  // namespace

int BmStr::SetLength(uint64_t n) {
  if (n >= kMaxBufferBytes) return 5;
  const uint64_t size = BufferSizeFor(n);
  if (data == nullptr || !FitsBlock(data, length, n, size)) {
    if (int status = ReallocBuffer(&data, size)) return status;
  }
  data[n] = 0;
  length = n;
  return 0;
}

void BmStr::TakeBlock(BmBlock* block) { block->DetachStr(this); }

BmStr& BmStr::AssignWide(const char16_t* text) {
  size_t n = WideLength(text);
  uint64_t cap = Utf8Mode ? 4 * n + 1 : n + 1;
  char* buffer = data;
  if (ReallocBuffer(&buffer, cap) != 0) return *this;
  data = buffer;
  size_t produced = platform::WideToMultiByte(ProcessCodePage, text, n, data, cap - 1);
  if (Utf8Mode) (void)ReallocBuffer(&data, produced + 1);  // shrinking cannot fail
  data[produced] = 0;
  length = produced;
  return *this;
}

BmStr StrConcat(const BmStr& a, const BmStr& b) {
  if (b.length == 0) return a;
  BmStr s;
  uint64_t n = a.length + b.length;
  if (n >= kMaxBufferBytes) return s;
  auto* buffer = static_cast<char*>(BmAlloc(n + 1));
  if (buffer == nullptr) return s;
  if (a.length != 0) memcpy(buffer, a.data, a.length);
  memcpy(buffer + a.length, b.data, b.length + 1);
  s.data = buffer;
  s.length = n;
  return s;
}

BmStr StrConcatText(const char* t, const BmStr& b) {
  if (b.length == 0) return BmStr::FromText(t);
  BmStr s;
  size_t tn = strlen(t);
  uint64_t n = tn + b.length;
  if (n >= kMaxBufferBytes) return s;
  auto* buffer = static_cast<char*>(BmAlloc(n + 1));
  if (buffer == nullptr) return s;
  memcpy(buffer, t, tn);
  memcpy(buffer + tn, b.data, b.length + 1);
  s.data = buffer;
  s.length = n;
  return s;
}
