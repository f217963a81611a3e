// Conversions between the text types and standard strings for the util
// tests' inputs and comparisons.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/bm_block.h"
#include "base/bm_str.h"

// A string holding exactly the bytes of text, zero bytes included.
inline BmStr Bytes(const std::string& text) {
  BmStr s;
  EXPECT_EQ(s.AssignBytes(text.data(), text.size()), 0);
  return s;
}

inline std::string Str(const BmStr& s) { return std::string(s.Text(), s.length); }

inline std::string BlockText(const BmBlock& block) {
  return std::string(reinterpret_cast<const char*>(block.data), block.size);
}
