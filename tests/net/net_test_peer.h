// Helpers of the network tests: loopback socket pairs, free ports, a
// thread that runs a body, and peer programs (python3, openssl, curl) that
// are always killed, also when a test fails.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_error.h"
#include "host/bm_thread.h"
#include "platform/tcp_socket.h"

extern char** environ;

namespace nettest {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kLoopback = 0x7F000001;
// The ceiling of every wait for a peer or a thread: reached only when the
// awaited event never comes, so it can be generous for a busy machine.
constexpr int kWaitSeconds = 60;

// A listening socket on 127.0.0.1 and an ephemeral port.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    if (platform::CreateTcpSocket(&fd) != 0) return;
    if (platform::BindAndListen(fd, kLoopback, 0, 16) != 0) return;
    (void)platform::GetLocalPort(fd, &port);
  }
  ~Listener() {
    if (fd >= 0) (void)platform::CloseSocket(fd);
  }
  // The next connection's socket, or -1 after kWaitSeconds.
  int Accept() const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kWaitSeconds * 1000) != 1) return -1;
    int c = -1;
    uint32_t a;
    uint16_t pt;
    return platform::AcceptTcp(fd, &c, &a, &pt) == 0 ? c : -1;
  }
};

// A port on 127.0.0.1 that nobody uses (free when asked), for a server
// started afterwards. It lies below the system's ephemeral range, which the
// client sockets of tests running in parallel draw from: a port from that
// range (what binding port 0 gives) could be taken by one of them before
// the server binds it.
inline uint16_t FreePort() {
  unsigned low = 32768;
  if (FILE* range = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(range, "%u", &low) != 1) low = 32768;
    fclose(range);
  }
  constexpr unsigned kSpan = 12000;
  if (low > kSpan + 1024) {
    const unsigned first = low - kSpan;
    unsigned start = static_cast<unsigned>(std::random_device{}()) % kSpan;
    for (unsigned i = 0; i < kSpan; ++i) {
      const auto port = static_cast<uint16_t>(first + (start + i) % kSpan);
      int fd = -1;
      if (platform::CreateTcpSocket(&fd) != 0) break;
      const bool free = platform::BindAndListen(fd, kLoopback, port, 1) == 0;
      (void)platform::CloseSocket(fd);
      if (free) return port;
    }
  }
  Listener l;
  return l.port;
}

// A client socket connected to 127.0.0.1:port, or -1.
inline int ConnectClient(uint16_t port) {
  int fd = -1;
  if (platform::CreateTcpSocket(&fd) != 0) return -1;
  if (platform::ConnectTcpSocket(fd, kLoopback, port) != 0) {
    (void)platform::CloseSocket(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes or `limit` bytes or 10 s; the bytes read.
inline std::string ReadAll(int fd, size_t limit = SIZE_MAX) {
  std::string out;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  char buf[65536];
  while (out.size() < limit && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) != 1) continue;
    ssize_t n = recv(fd, buf, std::min(sizeof buf, limit - out.size()), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A peer program's start can take long on a loaded machine; waiting longer
// costs nothing when it is quick.
constexpr int kPeerStartSeconds = 60;

// The Debian interpreter itself: a version-manager shim on PATH may take
// seconds to start on a busy machine.
inline constexpr const char* kPython = "/usr/bin/python3";

inline bool WaitFor(const std::function<bool()>& done, int seconds = kWaitSeconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class FnThread : public BmThread {
 public:
  explicit FnThread(std::function<void()> body) : body_(std::move(body)) {}
  void Run() override { body_(); }

 private:
  std::function<void()> body_;
};

// Waits (kWaitSeconds at most) until only the creator's reference is left.
inline bool WaitFinished(BmThread* thread) {
  return WaitFor([thread] { return thread->RefCount() <= 1; });
}

// A peer program with its standard output and error in one pipe; killed
// and reaped by the destructor.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv, const std::string& input = "") {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    if (!input.empty()) (void)!write(in_, input.data(), input.size());
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
  }
  bool ok() const { return pid_ > 0; }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  void WriteInput(const std::string& text) { (void)!write(in_, text.data(), text.size()); }
  // Collects output until it holds `text` or the time runs out.
  bool WaitForOutput(const std::string& text, int seconds = kWaitSeconds) {
    return WaitFor(
        [&] {
          Pump();
          return output_.find(text) != std::string::npos;
        },
        seconds);
  }
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  // Waits for the program's end (kWaitSeconds unless told) and collects all
  // its output; -1 when it is still running.
  int Wait(int seconds = kWaitSeconds) {
    int status = -1;
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      Pump();
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        Pump();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  const std::string& output() {
    Pump();
    return output_;
  }

 private:
  void Pump() {
    char buf[4096];
    ssize_t n;
    while ((n = read(out_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<size_t>(n));
  }
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string output_;
};

}  // namespace nettest
