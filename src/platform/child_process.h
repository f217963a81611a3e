// Child processes.
//
// Stands in for the system's process creation: a program runs from an
// argument vector through posix_spawn, never through a shell, so no text of
// an argument can change what runs. Descriptors of this process are closed
// on exec unless handed over below. Not done here: windows, console
// creation flags and job control.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct ChildSpec {
  std::string program;  // a path, or with search_path a name found through PATH
  bool search_path = false;
  std::vector<std::string> argv;  // argv[0] included
  bool replace_environment = false;
  std::vector<std::string> environment;  // "NAME=value" entries when replaced
  std::string work_dir;                  // empty keeps the current folder
  // With a descriptor >= 0: the child's standard error is that descriptor,
  // and its standard input and output read and write /dev/null.
  int stderr_fd = -1;
};

// Starts the child; *pid receives its id. 0, or the errno value of the
// failure (ENOENT for a missing program, as the system reports exec errors).
[[nodiscard]] int SpawnChild(const ChildSpec& child, pid_t* pid);

// The path of the executable file name in a folder of PATH (the first one
// that has it); empty when none does.
std::string FindProgramOnPath(const std::string& name);

// Waits for the child's end. *exit_code is its exit status, or 128 plus the
// signal number when a signal ended it. 0 or the errno value.
[[nodiscard]] int WaitChild(pid_t pid, int* exit_code);

// Leaves the child running; a detached thread reaps it when it ends, so
// that no zombie stays.
void ReleaseChild(pid_t pid);

// A pipe whose two ends are closed on exec. 0 or the errno value.
[[nodiscard]] int OpenPipe(int* read_fd, int* write_fd);

// Reads fd until its end or an error, appending to out.
void ReadToEnd(int fd, std::string* out);

}  // namespace platform
