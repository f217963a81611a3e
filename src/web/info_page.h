// The status page's pieces that tests check on their own.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// Hours, two-digit minutes and seconds: 3723000 -> "1:02:03".
BmStr FormatLifeTime(uint64_t ms);
// The order of two start ticks as a signed 32-bit difference, so that it
// holds across a wrap of the low 32 bits.
int CompareTransStartTicks(uint64_t a, uint64_t b);
// The whole page for the current state of the process.
BmStr BuildInfoPage();
