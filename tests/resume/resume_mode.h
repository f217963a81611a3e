// The text mode this test process runs in, chosen by its first argument.
#pragma once

#include <string>

#include "base/bm_str.h"

struct ResumeTestMode {
  bool cyrillic = true;
  bool utf8 = true;
};

const ResumeTestMode& CurrentResumeMode();
// True when the process runs in the Cyrillic language mode.
inline bool Cyrillic() { return CurrentResumeMode().cyrillic; }

// A UTF-8 text in the process's code page.
BmStr ProcessText(const std::string& utf8);
// A UTF-8 text as windows-1251 bytes (the name packages' form).
std::string Win1251(const char* utf8);
