// The process command line: arguments and the run mode.
//
// Each word becomes an argument {name, value}: a word starting with '-' is
// split at its first '=' outside double quotes, each side losing one pair of
// surrounding quotes; any other word ("/s", "/u") is a name with an empty
// value. Names are looked up without case; the first match wins.
#pragma once

#include <string_view>
#include <vector>

#include "base/bm_str.h"

struct CommandLineArg {
  BmStr name;
  BmStr value;
};

enum class RunMode { kService, kWindowless, kConsole };

class CommandLineArgs {
 public:
  // argv[1..argc-1] are the words; the shell has already split them.
  void Parse(int argc, const char* const* argv);
  void ParseWord(std::string_view word);

  // The first argument named name (case-insensitive), or null.
  const CommandLineArg* Find(std::string_view name) const;
  // "/s" wins over "/u"; neither is the console mode.
  RunMode GetRunMode() const;

  const std::vector<CommandLineArg>& args() const { return args_; }

 private:
  std::vector<CommandLineArg> args_;
};
