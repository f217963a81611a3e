/*
 * Runs typed commands from a file descriptor, and separately retries a configured script function
 * until it succeeds. In the shell loop, bytes pass through ConsoleLineReader, are trimmed and
 * reach HandleLine, which picks the command. Script and catalog work goes through the function
 * table of GetConsoleHooks, so the hooks have to be set before a command needs them. A command's
 * status comes back to ReportFailure, and a failure does not end the loop.
 */
#include "host/console_shell.h"

#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <string>

#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "host/bm_thread.h"
#include "host/daemon_host.h"
#include "platform/stop_control.h"
#include "util/global_settings.h"

namespace {

constexpr size_t kMaxLine = 255;
constexpr char kEvalText[] = "forum_messages.CheckSync()";

void ReportFailure(int status) {
  if (status != 0) WriteHostMessage(GetFailureText(status).Text());
}

// Splits the bytes read from the console into lines of at most kMaxLine
// bytes, the line feed included.
class ConsoleLineReader {
 public:
  explicit ConsoleLineReader(int fd) : fd_(fd) {}

  // Reads what is there; false at the end of input.
  bool Fill() {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      // A signal that interrupts read is not the end of input, so the read is repeated.
      if (n < 0 && errno == EINTR) continue;
      // A read error counts as the end of input, just like 0 bytes.
      if (n <= 0) return false;
      pending_.append(buf, static_cast<size_t>(n));
      return true;
    }
  }

  // The next whole line or piece; the rest of the input at its end.
  bool Next(std::string* line, bool at_end) {
    // A line feed counts only within the first 255 bytes. With 254 characters before it, the feed
    // is at index 254 and the line goes out whole as 255 bytes; a 300-character line comes out as
    // 255 bytes, then 45 and the feed.
    size_t end = pending_.find('\n');
    size_t take = 0;
    if (end != std::string::npos && end < kMaxLine) {
      take = end + 1;
    } else if (pending_.size() >= kMaxLine) {
      take = kMaxLine;
    } else if (at_end) {
      take = pending_.size();
    }
    // Nothing taken means that more input is needed, or at the end that the buffer is empty.
    if (take == 0) return false;
    line->assign(pending_, 0, take);
    pending_.erase(0, take);
    return true;
  }

 private:
  int fd_;
  std::string pending_;
};

BmStr TrimTrailing(const std::string& line) {
  size_t n = line.size();
  while (n > 0 && (line[n - 1] == 0 || strchr(" \t\n\v\f\r", line[n - 1]) != nullptr)) --n;
  BmStr text;
  (void)text.AssignBytes(line.data(), n);  // out of memory: an empty line, ignored
  return text;
}

bool BeginsWithLowered(const BmStr& lowered, const char* word) {
  size_t n = strlen(word);
  // The length test keeps memcmp from reading past a line shorter than the word.
  return lowered.length >= n && memcmp(lowered.data, word, n) == 0;
}

// The text of the setting, "" when absent.
const char* SettingText(const char* key) {
  const char* value = GlobalSettings.GetValue(key);
  return value != nullptr ? value : "";
}

int RunXShellCommand(const BmStr& line) {
  BmStr argument;
  // 7 is the length of "x-shell": "x-shell Abc" leaves " Abc", and the bare command leaves an
  // empty argument. The original line is cut, not the lowered copy, so the argument keeps its
  // case.
  if (line.length > 7) (void)argument.AssignBytes(line.data + 7, line.length - 7);
  argument = argument.Unquote().RemoveSemicolons().TrimLeft().TrimRight();
  return CallConsoleScriptFunction(SettingText("X-SHELL-COMMAND"), argument.Text());
}

void PrintThreadIds(FILE* out) {
  // The lock is held through the whole walk so that the list and its threads stay put while they
  // are printed.
  std::lock_guard<std::recursive_mutex> guard(ThreadListLock());
  for (BmThread* thread : ThreadList()) fprintf(out, "%" PRIu64 "\n", thread->thread_id.load());
}

// Handles one line; false when the shell is to end.
bool HandleLine(const BmStr& line, FILE* out) {
  if (line.IsEmpty()) return true;
  BmStr lowered = line.ToLower();
  if (line.EqualsNoCase(BmStr::FromText("info"))) {
    PrintThreadIds(out);
  } else if (strcmp(line.Text(), "rctg") == 0 || strncmp(line.Text(), "rctg,", 5) == 0) {
    ReportFailure(RunRebuildCatalogsCommand(line));
  } else if (BeginsWithLowered(lowered, "eval")) {
    ReportFailure(EvalConsoleExpr(kEvalText));
  } else if (BeginsWithLowered(lowered, "x-shell")) {
    ReportFailure(RunXShellCommand(line));
  } else if (line.EqualsNoCase(BmStr::FromText("quit")) ||
             line.EqualsNoCase(BmStr::FromText("exit"))) {
    return false;
  } else {
    fprintf(out, "Unknown command\n");
  }
  // Without the flush, an answer could sit in the buffer while the shell waits for the next
  // command.
  fflush(out);
  return true;
}

}  // namespace

ConsoleHooks& GetConsoleHooks() {
  static ConsoleHooks hooks;
  return hooks;
}

int EvalConsoleExpr(const char* text) {
  if (auto fn = GetConsoleHooks().eval_console_expr) return fn(text);
  return RaiseError(StrConcatText("No script engine to evaluate: ", BmStr::FromText(text)));
}

int CallConsoleScriptFunction(const char* name, const char* argument) {
  if (auto fn = GetConsoleHooks().call_script_function) return fn(name, argument);
  return RaiseError(StrConcatText("No script engine to call: ", BmStr::FromText(name)));
}

int RunRebuildCatalogsCommand(const BmStr& line) {
  unsigned long long first = 0;
  unsigned long long second = 0;
  // Plain "rctg" skips the scan and keeps both zeros. "rctg,5" stores one number, so sscanf
  // returns 1 and the command is refused.
  if (strncmp(line.Text(), "rctg,", 5) == 0 &&
      sscanf(line.Text(), "rctg,%llu,%llu", &first, &second) != 2) {
    return 13;
  }
  if (auto fn = GetConsoleHooks().rebuild_catalogs) return fn(first, second);
  return RaiseError("No application whose catalogs could be rebuilt");
}

void RunConsoleShell(int in_fd, FILE* out, const std::atomic<bool>& serving) {
  ConsoleLineReader reader(in_fd);
  bool at_end = false;
  std::string piece;
  while (serving.load()) {
    // Buffered lines are used up before waiting: one read may bring several commands, and the
    // descriptor need not become ready again for those already read.
    if (reader.Next(&piece, at_end)) {
      if (!HandleLine(TrimTrailing(piece), out)) return;
      continue;
    }
    if (at_end) return;  // the end of input ends the shell as "quit" does
    switch (platform::WaitForMainThreadEvent(-1, in_fd)) {
      case platform::MainThreadEvent::kStopSignal:
        return;
      case platform::MainThreadEvent::kInputReady:
        // The end is only noted here, so the next turn can still hand out a last line that has no
        // line feed.
        at_end = !reader.Fill();
        break;
      default:
        break;  // a quit event: serving tells whether to go on
    }
  }
}

bool IsScriptShellRequested() { return IsGlobalSettingOn("X-SHELL-START"); }

void RunScriptShell() {
  const DaemonHostTimings& timings = GetDaemonHostTimings();
  const char* name = SettingText("X-SHELL-COMMAND");
  for (int tries = 1;; ++tries) {
    int status = CallConsoleScriptFunction(name, "");
    if (status == 0) return;
    // The count starts at 1, so the default 600 tries make 599 waits of 1000 ms, about ten minutes
    // plus the calls themselves. Only the last failure is reported.
    if (tries >= timings.script_shell_tries) {
      ReportFailure(status);
      return;
    }
    if (platform::WaitForMainThreadEvent(timings.script_shell_retry_ms, -1) ==
        platform::MainThreadEvent::kStopSignal) {
      return;
    }
  }
}
