// Simple case mappings of the Basic Multilingual Plane, generated at build
// time from Unicode data by scripts/gen_case_data.py. Sorted by unit.
#pragma once

#include <cstddef>

namespace platform {

struct CaseMappingPair {
  char16_t unit;
  char16_t mapped;
};

extern const CaseMappingPair kUpperCasePairs[];
extern const size_t kUpperCasePairsCount;
extern const CaseMappingPair kLowerCasePairs[];
extern const size_t kLowerCasePairsCount;

}  // namespace platform
