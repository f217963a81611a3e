// Texts taken apart by a scan pattern: literal pieces that must stand in
// the text and '%s' captures ('%*s' matched but not kept) that take the
// text between them; '%%' is a literal '%'. Native functions
// (js_environment.h), bound in the Global and the Safe environment.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/t_array.h"
#include "builtins/builtin_constructors.h"

struct ScanPatternItem {
  uint8_t isCapture = 0;
  uint8_t skip = 0;  // a capture matched but not kept
  BmStr literal;     // literal items only; never empty
};

// The items of pattern, appended to items (the caller frees them with
// FreeScanPatternItems). 0, 3 for an invalid pattern, or 5.
[[nodiscard]] int ParseScanPattern(const BmStr& pattern, TArray<ScanPatternItem*>* items);
void FreeScanPatternItems(TArray<ScanPatternItem*>* items);
// Empties values, then appends the kept captures of text in pattern order.
// 0; the pattern's status; 3 when a literal does not stand where the scan
// is; 13 when the literal after a capture is missing from the rest.
[[nodiscard]] int ScanTextByPattern(const BmStr& text, const BmStr& pattern, VariantArray* values);

TARVO_BUILTIN(StrScanFunction);
TARVO_BUILTIN(StrOptScanFunction);  // undefined where StrScan fails
