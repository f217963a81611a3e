// Text pieces that several SQL storage files build their statements and
// log lines from.
#pragma once

#include "base/bm_str.h"
#include "base/runtime_hooks.h"

inline BmStr Text(const char* text) { return BmStr::FromText(text); }

// a + b + c.
inline BmStr Concat(const char* a, const BmStr& b, const char* c) {
  return StrConcat(StrConcatText(a, b), BmStr::FromText(c));
}

// One line of the main log.
inline void LogLine(const BmStr& text) { WriteLogLine("", text.Text(), 255); }
