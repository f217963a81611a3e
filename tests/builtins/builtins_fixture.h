// The program's start-up road, run once per test process: the hooks the
// program sets and the runtime its daemon thread builds.
#pragma once

#include <gtest/gtest.h>

#include "server/program_install.h"
#include "util/file_url_scheme.h"

inline void StartProgramOnce() {
  static bool started = false;
  if (started) return;
  InstallProgram();
  ASSERT_EQ(RegisterFileUrlScheme(), 0);  // as the program's configuration does
  ASSERT_EQ(StartProgramRuntime(), 0);
  started = true;
}
