/*
 * Runs external commands to start a unit or to read its state. Both calls first confirm the
 * definition with CheckService, copy their command under the lock, spawn it with RunUnitCommand
 * and collect its exit code with WaitForCommand; the state call also reads the child's output from
 * a pipe before it waits. A failed spawn and a non-zero exit both become ESRCH, so callers see one
 * mapped status for either.
 */
#include "host/daemon_unit_control.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "base/raise_error.h"
#include "host/daemon_service.h"
#include "host/system_text.h"
#include "platform/child_process.h"
#include "platform/service_definition.h"

extern char** environ;

namespace {

// A state line is a short word; more output is not read.
constexpr size_t kMaxStateOutput = 4096;

// One lock guards both vectors. The callers copy a vector out under it, so the lock is not held
// while a child runs.
struct Commands {
  std::mutex lock;
  std::vector<std::string> start = {"systemctl", "--no-block", "start"};
  std::vector<std::string> state = {"systemctl", "show", "-p", "ActiveState", "--value"};
};

Commands& GetCommands() {
  static Commands commands;
  return commands;
}

// The command with the unit appended, run with standard input from
// /dev/null and standard output into the pipe's write end when given
// (else /dev/null): 0 with *pid to wait for, or ESRCH.
int RunUnitCommand(std::vector<std::string> command, const std::string& unit, int output_fd,
                   pid_t* pid) {
  // Without this check the unit name would become argv[0] and be run as the program.
  if (command.empty()) return ESRCH;
  // The pointers in argv lead into the strings of this by-value copy, so the unit is appended
  // first: a later push_back could move the strings.
  command.push_back(unit);
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return ESRCH;
  (void)posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output_fd >= 0) {
    (void)posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  } else {
    (void)posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  // posix_spawnp searches PATH for argv[0] and returns the error number instead of setting errno.
  const int spawned = posix_spawnp(pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? 0 : ESRCH;
}

// 0 when the command exited with 0; else ESRCH.
int WaitForCommand(pid_t pid) {
  int exit_code = 0;
  if (platform::WaitChild(pid, &exit_code) != 0) return ESRCH;
  return exit_code == 0 ? 0 : ESRCH;
}

// The manager opens and the service is defined: 0 or a raised status.
int CheckService(const BmStr& service_name, uint32_t access, std::string* unit) {
  ServiceManagerHandle manager;
  if (int status = OpenServiceManager(&manager, access)) return status;
  const std::string name = ProcessToSystemText(service_name.Text());
  platform::ServiceDefinition definition;
  // Reading proves that the service is defined; the content of the definition is not used.
  if (int error = platform::ReadServiceDefinition(manager.folder, name, &definition)) {
    return StatusFromErrno(error);
  }
  *unit = name + ".service";
  return 0;
}

// The whole first line must match: "active\n" gives 1, "inactive" or no output gives 0. Without a
// newline, find returns npos and substr takes all the text.
int StateOf(const std::string& output) {
  const std::string line = output.substr(0, output.find('\n'));
  if (line == "active") return 1;
  if (line == "activating") return 2;
  if (line == "deactivating") return 3;
  return 0;
}

}  // namespace

int StartDaemonService(const BmStr& service_name) {
  std::string unit;
  if (int status = CheckService(service_name, kServiceManagerAll, &unit)) return status;
  std::vector<std::string> command;
  {
    std::lock_guard guard(GetCommands().lock);
    command = GetCommands().start;
  }
  pid_t pid = 0;
  int error = RunUnitCommand(command, unit, -1, &pid);
  if (error == 0) error = WaitForCommand(pid);
  return error == 0 ? 0 : StatusFromErrno(error);
}

int GetDaemonServiceState(const BmStr& service_name, int* state) {
  *state = 0;
  std::string unit;
  if (int status = CheckService(service_name, kServiceManagerRead, &unit)) return status;
  std::vector<std::string> command;
  {
    std::lock_guard guard(GetCommands().lock);
    command = GetCommands().state;
  }
  int read_fd = -1;
  int write_fd = -1;
  if (int error = platform::OpenPipe(&read_fd, &write_fd)) return StatusFromErrno(error);
  pid_t pid = 0;
  int error = RunUnitCommand(command, unit, write_fd, &pid);
  // The parent's write end has to be closed before reading; while it is open, read would not
  // report end of file and the loop would hang after the child exits.
  close(write_fd);
  std::string output;
  if (error == 0) {
    char buffer[512];
    ssize_t n = 0;
    // The size is tested before each read, so the text can pass the limit by up to 511 bytes (4095
    // + 512 = 4607).
    while (output.size() < kMaxStateOutput && (n = read(read_fd, buffer, sizeof buffer)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      output.append(buffer, static_cast<size_t>(n));
    }
  }
  close(read_fd);  // a command still writing gets SIGPIPE or EPIPE
  if (error == 0) error = WaitForCommand(pid);
  if (error != 0) return StatusFromErrno(error);
  *state = StateOf(output);
  return 0;
}

// A call that has already copied its command keeps the old one.
void SetServiceStartCommand(const std::vector<std::string>& command) {
  std::lock_guard guard(GetCommands().lock);
  GetCommands().start = command;
}

void SetServiceStateCommand(const std::vector<std::string>& command) {
  std::lock_guard guard(GetCommands().lock);
  GetCommands().state = command;
}
