/*
 * Publishes, finds and withdraws a small file that names a running daemon, and sends that daemon
 * SIGTERM. Each operation on a name goes through MarkerPath, which also sees to the runtime
 * folder. A process is known by its id together with its start ticks, since the kernel reuses ids:
 * publishing writes both, and finding and stopping check both. SendDaemonStop takes what
 * FindDaemonMarker filled in and repeats the check, because the daemon may have ended in between.
 */
#include "platform/daemon_marker.h"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/atomic_file.h"
#include "platform/environment.h"
#include "platform/private_directory.h"
#include "platform/process_identity.h"

namespace platform {

namespace {

// Through the system calls themselves: glibc 2.36's <sys/pidfd.h> declares
// the wrappers without C linkage.
int OpenProcessDescriptor(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int SignalProcessDescriptor(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// '%' is not a plain byte, so it is escaped too and two different names cannot give the same file
// name.
bool IsPlainNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The marker's file name: no name can reach another folder or another
// daemon's file.
std::string MarkerFileName(const std::string& name) {
  std::string file = "daemon-";
  // The byte must be unsigned: a negative char would print as FFFFFFE9 instead of E9. The
  // four-byte buffer holds "%E9" and its terminator.
  for (unsigned char c : name) {
    if (IsPlainNameByte(c)) {
      file += static_cast<char>(c);
    } else {
      char escaped[4];
      snprintf(escaped, sizeof escaped, "%%%02X", c);
      file += escaped;
    }
  }
  return file + ".pid";
}

int MarkerPath(const std::string& name, std::string* path) {
  std::string folder;
  if (int error = GetDaemonRuntimeFolder(&folder)) return error;
  *path = folder + "/" + MarkerFileName(name);
  return 0;
}

bool ReadMarker(const std::string& path, DaemonProcess* process) {
  std::string text;
  if (ReadWholeFile(path, &text) != 0) return false;
  int pid = 0;
  unsigned long long ticks = 0;
  char end = 0;
  // The third conversion must take up the newline, so a text cut off before it is refused instead
  // of being read with a shortened tick count.
  if (sscanf(text.c_str(), "%d %llu%c", &pid, &ticks, &end) != 3 || end != '\n' || pid <= 0) {
    return false;
  }
  process->pid = pid;
  process->start_ticks = ticks;
  return true;
}

std::string EnvFolder(const char* name) {
  char buf[4096];
  // A relative path counts as unset; with it, processes started in different folders would look in
  // different places.
  if (!GetEnvText(name, buf, sizeof buf) || buf[0] != '/') return std::string();
  return buf;
}

}  // namespace

int GetDaemonRuntimeFolder(std::string* folder) {
  std::string runtime = EnvFolder("XDG_RUNTIME_DIR");
  if (!runtime.empty()) {
    runtime += "/tarvo";
  } else {
    std::string temp = EnvFolder("TMPDIR");
    if (temp.empty()) temp = "/tmp";
    runtime = temp + "/tarvo-runtime-" + EffectiveUserIdText();
  }
  if (int error = EnsurePrivateDirectory(runtime)) return error;
  *folder = runtime;
  return 0;
}

int PublishDaemonMarker(const std::string& name) {
  std::string path;
  if (int error = MarkerPath(name, &path)) return error;
  DaemonProcess self;
  self.pid = static_cast<int>(getpid());
  if (!GetProcessStartTicks(self.pid, &self.start_ticks)) return ESRCH;
  char text[64];
  snprintf(text, sizeof text, "%d %llu\n", self.pid,
           static_cast<unsigned long long>(self.start_ticks));
  return WriteFileAtomically(path, text, 0600);
}

void WithdrawDaemonMarker(const std::string& name) {
  std::string path;
  if (MarkerPath(name, &path) != 0) return;
  DaemonProcess marked;
  // A later daemon of the same name may have taken over the marker; its id differs, so its file
  // stays.
  if (ReadMarker(path, &marked) && marked.pid == static_cast<int>(getpid())) {
    (void)unlink(path.c_str());  // gone already is as good
  }
}

bool FindDaemonMarker(const std::string& name, DaemonProcess* process) {
  std::string path;
  DaemonProcess marked;
  if (MarkerPath(name, &path) != 0 || !ReadMarker(path, &marked)) return false;
  if (!IsProcessRunning(marked.pid, marked.start_ticks)) return false;
  *process = marked;
  return true;
}

int SendDaemonStop(const DaemonProcess& process) {
  // The descriptor holds on to the process: once it is open and the start
  // time still matches, the signal cannot reach a newcomer with the same id.
  const int pidfd = OpenProcessDescriptor(process.pid);
  if (pidfd < 0) {
    // ENOSYS means that the kernel has no pidfd_open, and a plain kill follows the same start time
    // check. Other errors go back to the caller as they are.
    if (errno != ENOSYS) return errno;
    if (!IsProcessRunning(process.pid, process.start_ticks)) return ESRCH;
    return kill(process.pid, SIGTERM) == 0 ? 0 : errno;
  }
  int error = 0;
  if (!IsProcessRunning(process.pid, process.start_ticks)) {
    error = ESRCH;
  } else if (SignalProcessDescriptor(pidfd, SIGTERM) != 0) {
    // Read before close, which may change errno.
    error = errno;
  }
  close(pidfd);
  return error;
}

}  // namespace platform
