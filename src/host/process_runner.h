// Running other programs: ExecuteProcess and its options.
//
// A program runs from an argument vector (platform/child_process.h), never
// through a shell. The vector comes from the command text the way a program
// of the system these options were made for splits its own command line:
// blanks and tabs separate words; double quotes group (a "" inside quotes is
// one literal quote); 2n backslashes before a quote give n backslashes and
// the quote groups, 2n+1 give n backslashes and a literal quote; other
// backslashes are literal. The first word (the program's name) ends at the
// next blank, or at the closing quote when it starts with one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bm_str.h"
#include "util/name_value_list.h"

struct ProcessRunOptions {
  BmStr arguments;  // appended to the command text after one blank
  BmStr workDir;    // empty keeps the server's current folder
  // Not empty: the complete environment of the program, plus "SystemRoot"
  // (added when no pair names it, any case; an empty value is filled from
  // the server's own SystemRoot). Empty: the server's environment.
  NameValueList environment;
  // The first word of the command text names the program, found through
  // PATH; otherwise the program path is run and its last component is the
  // command text's first word.
  bool useCommandLineOnly = false;
  bool hidden = false;  // no meaning here: programs run without windows
  // The program's standard error goes into a pipe read into stdErrText; its
  // standard input and output are /dev/null. Requires wait.
  bool captureStdErr = false;
  bool wait = false;
  int32_t exitCode = 0;  // out: with wait, the exit code (128 + signal when killed)
  BmStr stdErrText;      // out: the captured text in the process code page
};

// Runs the program. "Reading stderr requires 'wait' flag" (8) for capture
// without wait, with nothing started. A start failure maps the system's
// error (20 for a missing program) with FilePath = the program path. Without
// wait the program runs on independently and 0 is returned at once.
[[nodiscard]] int ExecuteProcess(const BmStr& program_path, ProcessRunOptions* options);

// Reads fd to its end (a read error ends it too) into options->stdErrText,
// the raw bytes. Always 0.
int ReadPipeToBlock(ProcessRunOptions* options, int fd);

// The command text as an argument vector (the rules above).
std::vector<std::string> SplitProgramCommandLine(const std::string& text);
