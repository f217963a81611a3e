// The bytes of blocks and strings as standard strings, and strings from
// text, for the base tests' comparisons.
#pragma once

#include <string>

#include "base/bm_block.h"
#include "base/bm_str.h"

inline std::string Bytes(const BmBlock& b) {
  return std::string(reinterpret_cast<char*>(b.data), b.size);
}
inline std::string Bytes(const BmStr& s) { return std::string(s.Text(), s.length); }

inline BmStr S(const char* text) { return BmStr::FromText(text); }
