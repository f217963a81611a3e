/*
 * Runs a child program and, on request, collects its standard error and exit code. ExecuteProcess
 * joins the path's last component and the arguments into one command text, splits that into an
 * argument vector and spawns the child, then either releases it or drains its pipe and waits for
 * it. Results go back through the options object.
 */
#include "host/process_runner.h"

#include <unistd.h>

#include "base/thread_error.h"
#include "host/console.h"
#include "host/env_variables.h"
#include "host/system_text.h"
#include "platform/child_process.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The text after the last separator of the path.
BmStr LastComponent(const BmStr& path) {
  const char* text = path.Text();
  const char* last = text;
  // Both separators count, so "C:\bin/tool" gives "tool"; a path that ends in a separator gives
  // the empty text.
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '\\' || *p == '/') last = p + 1;
  }
  return BmStr::FromText(last);
}

int StartFailure(int error, const BmStr& path) {
  int status = StatusFromErrno(error);
  return AddErrorParamText(status, "FilePath", path.Text());
}

// The "NAME=value" entries of the given environment, SystemRoot completed.
int BuildEnvironment(ProcessRunOptions* options, std::vector<std::string>* entries) {
  // The pair is added to the caller's own list, so SystemRoot stays in the options after the call.
  NameValuePair* root = options->environment.Find("SystemRoot");
  if (root == nullptr && (root = options->environment.Obtain("SystemRoot")) == nullptr) return 5;
  if (root->value.IsEmpty()) root->value = GetEnvVariable("SystemRoot");
  for (NameValuePair* pair : options->environment.pairs) {
    entries->push_back(std::string(pair->name.Text()) + "=" + pair->value.Text());
  }
  return 0;
}

}  // namespace

std::vector<std::string> SplitProgramCommandLine(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  if (i == n) return words;
  // The program's name: quotes only, backslashes as they are.
  std::string word;
  // Without a closing quote the name takes the rest of the text. Text right after the closing
  // quote still belongs to the name: "a b"c d gives the words a bc and d.
  if (text[i] == '"') {
    size_t close = text.find('"', i + 1);
    word = text.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
    i = close == std::string::npos ? n : close + 1;
  }
  while (i < n && !IsBlank(text[i])) word += text[i++];
  words.push_back(word);

  for (;;) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i == n) break;
    word.clear();
    bool quoted = false;
    // A blank ends the word only outside quotes; an unclosed quote therefore runs to the end of
    // the text.
    while (i < n && (quoted || !IsBlank(text[i]))) {
      if (text[i] == '\\') {
        size_t run = 0;
        while (i < n && text[i] == '\\') ++run, ++i;
        if (i < n && text[i] == '"') {
          // Three backslashes and a quote give one backslash (3 / 2) and a literal quote. After an
          // even run the quote is left for the next round, where it opens or closes a group.
          word.append(run / 2, '\\');
          if (run % 2 == 1) {
            word += '"';
            ++i;
          }
        } else {
          word.append(run, '\\');
        }
      } else if (text[i] == '"') {
        // The doubled quote does not end the group: "a""b" gives the single word a"b.
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          word += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        word += text[i++];
      }
    }
    // Pushed even when empty, so a bare "" in the text becomes an empty argument.
    words.push_back(word);
  }
  return words;
}

int ReadPipeToBlock(ProcessRunOptions* options, int fd) {
  std::string bytes;
  platform::ReadToEnd(fd, &bytes);
  (void)options->stdErrText.AssignBytes(bytes.data(), bytes.size());  // no memory: empty text
  return 0;
}

int ExecuteProcess(const BmStr& program_path, ProcessRunOptions* options) {
  if (options->captureStdErr && !options->wait) {
    return RaiseError("Reading stderr requires 'wait' flag");
  }
  // Cleared before anything can fail to start, so the results of an earlier run with the same
  // options do not show through.
  options->exitCode = 0;
  options->stdErrText = BmStr();

  std::string command = LastComponent(program_path).Text();
  if (!options->arguments.IsEmpty()) command += std::string(" ") + options->arguments.Text();

  platform::ChildSpec child;
  child.argv = SplitProgramCommandLine(ProcessToSystemText(command.c_str()));
  // An empty command text splits into no words, yet argv[0] is read just below.
  if (child.argv.empty()) child.argv.push_back(std::string());
  child.search_path = options->useCommandLineOnly;
  child.program =
      options->useCommandLineOnly ? child.argv[0] : ProcessPathToSystem(program_path.Text());
  if (!options->workDir.IsEmpty()) child.work_dir = ProcessPathToSystem(options->workDir.Text());
  if (options->environment.pairs.count != 0) {
    child.replace_environment = true;
    if (int status = BuildEnvironment(options, &child.environment)) return status;
  }

  int read_fd = -1;
  int write_fd = -1;
  if (options->captureStdErr) {
    if (int error = platform::OpenPipe(&read_fd, &write_fd)) return StatusFromErrno(error);
    child.stderr_fd = write_fd;
  }
  pid_t pid = 0;
  int error = platform::SpawnChild(child, &pid);
  // The parent's copy of the write end must go before the pipe is read: while it is open the pipe
  // has no end, and ReadPipeToBlock would not return.
  if (write_fd >= 0) close(write_fd);
  if (error != 0) {
    if (read_fd >= 0) close(read_fd);
    return StartFailure(error, program_path);
  }
  // The exit code is not collected on this road: exitCode keeps the 0 set above.
  if (!options->wait) {
    platform::ReleaseChild(pid);
    return 0;
  }
  if (read_fd >= 0) {
    // The pipe is drained before the wait, so a chatty child never blocks.
    (void)ReadPipeToBlock(options, read_fd);
    close(read_fd);
    options->stdErrText = OemToText(options->stdErrText);
  }
  int exit_code = 0;
  if (int wait_error = platform::WaitChild(pid, &exit_code)) return StatusFromErrno(wait_error);
  options->exitCode = exit_code;
  return 0;
}
