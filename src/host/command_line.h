// The process command line: arguments and the run mode.
//
// ParseCommandLine splits a command-line text into words: words are
// separated by single blanks, a blank between double quotes belongs to the
// word, a word that starts and ends with a double quote loses that pair, and
// empty words (two blanks in a row) are skipped. Each word becomes an
// argument {name, value}: a word starting with '-' is split at its first '='
// outside double quotes, each side losing one pair of surrounding quotes;
// any other word ("/s", "/u") is a name with an empty value. Names are
// looked up without case; the first match wins.
//
// The text comes whole from a service definition, or is composed from the
// words the shell already split (CommandLineFromArgv).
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
  // Appends the arguments of the text. 0, or 13 when a name cannot be
  // stored (memory ran out); the arguments before it stay.
  [[nodiscard]] int Parse(const BmStr& command_line);

  // The first argument named name (case-insensitive), or null.
  const CommandLineArg* Find(std::string_view name) const;
  // "/s" wins over "/u"; neither is the console mode.
  RunMode GetRunMode() const;

  const std::vector<CommandLineArg>& args() const { return args_; }

 private:
  [[nodiscard]] int ParseWord(const BmStr& word);

  std::vector<CommandLineArg> args_;
};

// The command-line text of argv[1..argc-1]: the words joined by one blank.
// A word that holds a blank or tab and no double quote was one argument the
// shell unquoted, so it is wrapped in double quotes to stay one word; a word
// with double quotes passes as written, so a whole command line given as one
// argument (-ini="a b" /s) splits as it would from a service definition.
BmStr CommandLineFromArgv(int argc, const char* const* argv);

// The process-wide command line and its arguments, written by the process
// entry before other threads run and only read afterwards.
BmStr& ProcessCommandLine();
CommandLineArgs& ProcessArgs();

// Fills ProcessArgs() from ProcessCommandLine(): 0, or 13 (see Parse).
[[nodiscard]] int ParseCommandLine();
