// Measures of screen, print and combo forms: a number with a unit, or a
// keyword size.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

enum FaMeasureKind : uint32_t {
  kMeasureAuto = 0,
  kMeasurePercent = 2,
  kMeasurePixels = 3,  // "px", "epx", "vpx", "0", "custom"
  kMeasureDevicePixels = 4,
  kMeasurePoints = 5,
  kMeasureEm = 6,
  kMeasurePlain = 7,  // a number alone
  kMeasureZr = 8,
  kMeasureZrc = 9,
  kMeasureGr = 10,
  kMeasureNumber = 11,
  kMeasureDate = 12,
  kMeasureEdit = 13,
  kMeasureButton = 14,
};

struct FaMeasure {
  uint32_t kind = kMeasureAuto;
  float value = 0;
};

// 0 with the measure; 8 with "Invalid measure: <text>" or "Invalid measure
// unit: <unit>". The sign is the caller's to judge.
[[nodiscard]] int ParseMeasure(const BmStr& text, FaMeasure* out);
