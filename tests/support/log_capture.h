// Captures the lines written through the runtime's log hook.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/runtime_hooks.h"

// Collects log lines in a static list, because the hook is a plain function pointer without a
// context. Constructing a capture empties the list and installs the hook; destroying it removes
// the hook. Captures share the list, so use one at a time.
struct CapturedLogLine {
  std::string log;
  std::string text;
  int level;
};

class ScopedLogCapture {
 public:
  ScopedLogCapture() {
    Lines().clear();
    GetRuntimeHooks().write_log_line = &Write;
  }
  ~ScopedLogCapture() { GetRuntimeHooks().write_log_line = nullptr; }

  // The texts written to one log, in order.
  std::vector<std::string> TextsOf(const std::string& log) const {
    // Lines may arrive from other threads, so readers take the writers' lock and return copies.
    std::lock_guard<std::mutex> guard(Lock());
    std::vector<std::string> texts;
    for (const auto& line : Lines()) {
      if (line.log == log) texts.push_back(line.text);
    }
    return texts;
  }
  std::vector<CapturedLogLine> All() const {
    std::lock_guard<std::mutex> guard(Lock());
    return Lines();
  }

 private:
  static void Write(const char* log, const char* text, int level) {
    std::lock_guard<std::mutex> guard(Lock());
    Lines().push_back({log, text, level});
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<CapturedLogLine>& Lines() {
    static std::vector<CapturedLogLine> lines;
    return lines;
  }
};
