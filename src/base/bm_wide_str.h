// BmWideStr: zero-terminated UTF-16 text, the companion of BmStr at every
// boundary to wide-character interfaces. Converts in the process code page.
#pragma once

#include <cstddef>

#include "base/bm_str.h"

class BmWideStr {
 public:
  char16_t* text = nullptr;  // null for the empty text

  BmWideStr() = default;
  explicit BmWideStr(const BmStr& source);
  BmWideStr(const BmWideStr&) = delete;
  BmWideStr& operator=(const BmWideStr&) = delete;
  BmWideStr(BmWideStr&& other) noexcept : text(other.text) { other.text = nullptr; }
  ~BmWideStr();

  BmWideStr& AssignStr(const BmStr& source);
  BmWideStr& Assign(const BmWideStr& source);
  BmStr ToStr() const;

  size_t Length() const;
};

// Units before the terminator of a zero-terminated UTF-16 text.
size_t WideLength(const char16_t* text);
