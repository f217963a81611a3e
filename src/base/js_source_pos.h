// JsSourcePos: where a script call or statement stands.
#pragma once

#include <cstdint>

struct JsSourcePos {
  uint64_t source = 0;  // atom of the source URL in the URL table; 0 = none
  int64_t line = 0;     // counted from 0
};
