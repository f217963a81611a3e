/*
 * Turns stop signals and quit requests into bytes in one non-blocking pipe, which the waiting
 * thread polls along with an optional input. PostQuitEvent and the wait each open the pipe if
 * needed, so either may run first. A signal also sets a flag that outlasts the reading of its
 * byte.
 */
#include "platform/stop_control.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace platform {
namespace {

// Byte values written into the pipe: the handler may only write.
constexpr char kSignalByte = 'S';
constexpr char kQuitByte = 'Q';

std::atomic<bool> signal_received{false};
int wake_pipe[2] = {-1, -1};
std::once_flag pipe_once;
int pipe_error = 0;

void OpenWakePipe() {
  std::call_once(pipe_once, [] {
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) pipe_error = errno;
  });
}

void OnStopSignal(int) {
  // The write may change errno, which the interrupted code may be about to read.
  int saved = errno;
  // Set before the write, so a thread woken by the byte already sees the flag.
  signal_received.store(true);
  if (wake_pipe[1] >= 0) (void)!write(wake_pipe[1], &kSignalByte, 1);
  errno = saved;
}

}  // namespace

int InstallStopSignalHandlers() {
  OpenWakePipe();
  if (pipe_error != 0) return pipe_error;
  static std::once_flag once;
  static int error = 0;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) {
      error = errno;
    }
  });
  return error;
}

bool StopSignalReceived() { return signal_received.load(); }

void PostQuitEvent() {
  OpenWakePipe();
  if (wake_pipe[1] >= 0) (void)!write(wake_pipe[1], &kQuitByte, 1);  // a full pipe already wakes
}

MainThreadEvent WaitForMainThreadEvent(int timeout_ms, int input_fd) {
  OpenWakePipe();
  pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {input_fd, POLLIN, 0}};
  int count = input_fd >= 0 ? 2 : 1;
  for (;;) {
    int ready = poll(fds, count, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;  // the byte is in the pipe by now
    if (ready <= 0) return MainThreadEvent::kTimeout;
    // The pipe is looked at before the input, so a stop wins when both are ready. One byte is read
    // per call; later ones wait for the next.
    if (fds[0].revents & POLLIN) {
      char byte = 0;
      if (read(wake_pipe[0], &byte, 1) == 1) {
        return byte == kSignalByte ? MainThreadEvent::kStopSignal : MainThreadEvent::kQuit;
      }
    }
    if (count == 2 && fds[1].revents != 0) return MainThreadEvent::kInputReady;
  }
}

void ResetStopControlForTest() {
  OpenWakePipe();
  char bytes[64];
  // The pipe is non-blocking, so read fails once it is empty and ends the loop.
  while (wake_pipe[0] >= 0 && read(wake_pipe[0], bytes, sizeof bytes) > 0) {
  }
  signal_received.store(false);
}

}  // namespace platform
