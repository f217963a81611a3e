// The console shell and the script shell of the console run mode.
//
// Console shell commands, one per line (at most 255 bytes; a longer line is
// handled in pieces), trailing white space and zero bytes removed, empty
// lines ignored; the first rule that applies wins:
//   "info"                 (any case)  the system id of every listed thread,
//                                      one per line
//   "rctg", "rctg,a,b"     (as written) RunRebuildCatalogsCommand
//   "eval..."              (any case)  EvalConsoleExpr of the fixed text
//                                      "forum_messages.CheckSync()"
//   "x-shell <arg>"        (any case)  the "X-SHELL-COMMAND" function called
//                                      with <arg> as one string value
//   "quit", "exit"         (any case)  ends the shell
//   anything else                      "Unknown command"
// A failing command is written as a host message and the shell goes on.
//
// Scripts are reached through ConsoleHooks, set by the script engine and the
// application at start-up; without them the calls fail with a message.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "base/bm_str.h"

struct ConsoleHooks {
  // Parses and runs a script text in a standard global environment.
  int (*eval_console_expr)(const char* text) = nullptr;
  // Calls the script function named name with one argument, the text
  // argument as a string value (never spliced into script text).
  int (*call_script_function)(const char* name, const char* argument) = nullptr;
  // Marks every catalog of every database for rebuilding (a rebuild in
  // progress is cancelled first) and rebuilds them with the two numbers.
  int (*rebuild_catalogs)(uint64_t first, uint64_t second) = nullptr;
};
ConsoleHooks& GetConsoleHooks();

// Through the hooks; without one, a raised message and 8.
[[nodiscard]] int EvalConsoleExpr(const char* text);
[[nodiscard]] int CallConsoleScriptFunction(const char* name, const char* argument);

// "rctg" rebuilds with 0 and 0; "rctg,<a>,<b>" with the two unsigned
// numbers; 13 unless both are there.
[[nodiscard]] int RunRebuildCatalogsCommand(const BmStr& line);

// Reads commands from in_fd and answers on out while serving is set (tested
// before the first line and after each). Ends on "quit", "exit", the end of
// input, a stop signal or a quit event (platform/stop_control.h).
void RunConsoleShell(int in_fd, FILE* out, const std::atomic<bool>& serving);

// True when "X-SHELL-START" is present and empty, "1" or exactly "true".
bool IsScriptShellRequested();
// Calls the "X-SHELL-COMMAND" function with an empty text until it succeeds,
// retrying after each failure (see DaemonHostTimings); after the last try
// the failure is written as a host message. A stop signal ends the retries.
void RunScriptShell();
