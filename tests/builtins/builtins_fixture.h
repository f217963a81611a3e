// The program's start-up road, run once per test process: the hooks the
// program sets and the runtime its daemon thread builds.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/wide_lower_case_map.h"
#include "host/bm_thread.h"
#include "script/script_harness.h"
#include "server/program_install.h"
#include "util/file_url_scheme.h"

// A script and what it prints, for tables of script cases.
struct Case {
  std::string script;
  std::string expected;  // the whole output, or its beginning for a failure
};

inline void StartProgramOnce() {
  static bool started = false;
  if (started) return;
  InstallProgram();
  ASSERT_EQ(RegisterFileUrlScheme(), 0);  // as the program's configuration does
  ASSERT_EQ(LoadLowerCaseMapping(), 0);   // the case tables beside the program
  ASSERT_EQ(StartProgramRuntime(), 0);
  started = true;
}

// A BmThread that runs one script in a harness of its own, optionally only
// after its stop was requested.
class ScriptThread : public BmThread {
 public:
  explicit ScriptThread(std::string script, bool after_stop = false)
      : script_(std::move(script)), after_stop_(after_stop) {}
  void Run() override {
    while (after_stop_ && IsRunFlagSet()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ScriptHarness harness;
    out = harness.Run(script_);
    done.store(true);
  }
  std::string out;
  std::atomic<bool> done{false};

 private:
  std::string script_;
  bool after_stop_;
};

inline bool WaitDone(const ScriptThread& thread) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!thread.done.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
