/*
 * Converts between BmStr bytes and an owned, zero-terminated UTF-16 buffer. Both assignments turn
 * an empty source into a null pointer, and otherwise resize through a local pointer that is stored
 * back only at the end.
 */
#include "base/bm_wide_str.h"

#include <cstring>

#include "base/bm_alloc.h"
#include "platform/code_page.h"

size_t WideLength(const char16_t* text) {
  size_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) ++n;
  }
  return n;
}

BmWideStr::BmWideStr(const BmStr& source) { AssignStr(source); }

BmWideStr::~BmWideStr() { BmFreeBuffer(text); }

BmWideStr& BmWideStr::AssignStr(const BmStr& source) {
  if (source.length == 0) {
    BmFreeBuffer(text);
    text = nullptr;
    return *this;
  }
  // Taken by length, not by terminator: bytes after an embedded zero convert.
  uint64_t n = source.length;
  char16_t* buffer = text;
  if (ReallocBuffer(&buffer, (n + 1) * sizeof(char16_t)) != 0) return *this;
  // Room for n units is enough even for UTF-8, where a four-byte sequence gives only two units.
  size_t m = platform::MultiByteToWide(ProcessCodePage, source.data, n, buffer, n);
  buffer[m] = 0;
  if (Utf8Mode) (void)ReallocBuffer(&buffer, (m + 1) * sizeof(char16_t));  // shrinks
  text = buffer;
  return *this;
}

BmWideStr& BmWideStr::Assign(const BmWideStr& source) {
  // Self-assignment stops here, since resizing the buffer could move the text that is then copied
  // from.
  if (this == &source) return *this;
  size_t n = source.Length();
  if (n == 0) {
    BmFreeBuffer(text);
    text = nullptr;
    return *this;
  }
  char16_t* buffer = text;
  if (ReallocBuffer(&buffer, (n + 1) * sizeof(char16_t)) != 0) return *this;
  memcpy(buffer, source.text, (n + 1) * sizeof(char16_t));
  text = buffer;
  return *this;
}

BmStr BmWideStr::ToStr() const {
  if (Length() == 0) return BmStr();
  return BmStr::FromWide(text);
}

size_t BmWideStr::Length() const { return WideLength(text); }
