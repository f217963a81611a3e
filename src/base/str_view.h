// Plain conversions between BmStr and the standard string types, for the
// text routines that work on std::string and std::string_view. A copy that
// cannot be allocated gives the null form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bm_str.h"

inline std::string_view View(const BmStr& s) { return {s.Text(), s.length}; }

inline BmStr FromBytes(const char* bytes, uint64_t n) {
  BmStr s;
  if (s.AssignBytes(bytes, n) != 0) return BmStr();
  return s;
}

inline BmStr ToStr(std::string_view s) { return FromBytes(s.data(), s.size()); }

inline void Append(std::string* out, const BmStr& s) { out->append(s.Text(), s.length); }
