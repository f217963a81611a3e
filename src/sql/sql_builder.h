// SqlBuilder: statement text appended piece by piece. The storage builds
// every statement by concatenation; this keeps the long DDL texts readable.
#pragma once

#include <cstdint>
#include <string>

#include "base/bm_str.h"

class SqlBuilder {
 public:
  SqlBuilder& operator<<(const char* text) {
    text_.append(text);
    return *this;
  }
  SqlBuilder& operator<<(const BmStr& text) {
    text_.append(text.Text(), text.length);
    return *this;
  }
  SqlBuilder& operator<<(uint64_t number) {
    text_.append(std::to_string(number));
    return *this;
  }
  bool empty() const { return text_.empty(); }
  BmStr Str() const { return BmStr::FromText(text_.c_str()); }

 private:
  std::string text_;
};
