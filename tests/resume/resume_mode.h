// The text mode this test process runs in, chosen by its first argument.
#pragma once

struct ResumeTestMode {
  bool cyrillic = true;
  bool utf8 = true;
};

const ResumeTestMode& CurrentResumeMode();
