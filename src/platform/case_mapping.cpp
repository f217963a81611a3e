#include "platform/case_mapping.h"

#include <algorithm>

#include "platform/case_mapping_tables.h"

namespace platform {
namespace {

char16_t Lookup(const CaseMappingPair* pairs, size_t count, char16_t unit) {
  const CaseMappingPair* end = pairs + count;
  const CaseMappingPair* it = std::lower_bound(
      pairs, end, unit, [](const CaseMappingPair& p, char16_t u) { return p.unit < u; });
  return it != end && it->unit == unit ? it->mapped : unit;
}

}  // namespace

char16_t ToUpperUnit(char16_t unit) {
  if (unit < 0x80) return unit >= 'a' && unit <= 'z' ? unit - 32 : unit;
  return Lookup(kUpperCasePairs, kUpperCasePairsCount, unit);
}

char16_t ToLowerUnit(char16_t unit) {
  if (unit < 0x80) return unit >= 'A' && unit <= 'Z' ? unit + 32 : unit;
  return Lookup(kLowerCasePairs, kLowerCasePairsCount, unit);
}

void UpperCaseWide(char16_t* text, size_t n) {
  for (size_t i = 0; i < n; ++i) text[i] = ToUpperUnit(text[i]);
}

void LowerCaseWide(char16_t* text, size_t n) {
  for (size_t i = 0; i < n; ++i) text[i] = ToLowerUnit(text[i]);
}

}  // namespace platform
