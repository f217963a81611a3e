#include "platform/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {
namespace {

std::vector<char*> PointersOf(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::string FindProgramOnPath(const std::string& name) {
  const char* path = getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return {};
  for (const char* begin = path;; ) {
    const char* end = strchr(begin, ':');
    std::string dir(begin, end != nullptr ? static_cast<size_t>(end - begin) : strlen(begin));
    if (dir.empty()) dir = ".";  // an empty entry is the current folder
    std::string candidate = dir + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == nullptr) return {};
    begin = end + 1;
  }
}

int SpawnChild(const ChildSpec& child, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  if (int error = posix_spawn_file_actions_init(&actions)) return error;
  int error = 0;
  if (child.stderr_fd >= 0) {
    error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0) {
      error = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (error == 0)
      error = posix_spawn_file_actions_adddup2(&actions, child.stderr_fd, STDERR_FILENO);
  }
  if (error == 0 && !child.work_dir.empty()) {
    error = posix_spawn_file_actions_addchdir_np(&actions, child.work_dir.c_str());
  }
  if (error == 0) {
    std::vector<char*> argv = PointersOf(child.argv);
    std::vector<char*> envp;
    if (child.replace_environment) envp = PointersOf(child.environment);
    char** env = child.replace_environment ? envp.data() : environ;
    error = child.search_path
                ? posix_spawnp(pid, child.program.c_str(), &actions, nullptr, argv.data(), env)
                : posix_spawn(pid, child.program.c_str(), &actions, nullptr, argv.data(), env);
  }
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

int WaitChild(pid_t pid, int* exit_code) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return errno;
  }
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return 0;
}

void ReleaseChild(pid_t pid) {
  std::thread([pid] {
    int ignored;
    (void)WaitChild(pid, &ignored);
  }).detach();
}

int OpenPipe(int* read_fd, int* write_fd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  *read_fd = fds[0];
  *write_fd = fds[1];
  return 0;
}

void ReadToEnd(int fd, std::string* out) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    out->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace platform
