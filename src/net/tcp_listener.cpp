#include "net/tcp_listener.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstdio>
#include <new>

#include "base/runtime_hooks.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "host/bm_thread.h"
#include "host/disk_files.h"
#include "host/runtime_helpers.h"
#include "host/system_error_text.h"
#include "net/bm_tcp_conn.h"
#include "net/tcp_connect.h"
#include "platform/tcp_socket.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

// The system's largest accept queue: a burst of connections waits there
// instead of being refused while the loop starts their threads.
constexpr int kListenBacklog = SOMAXCONN;
constexpr uint64_t kBackOffMs = 100;

TcpListenerTestHooks test_hooks;

enum class AcceptRetry { kNone, kAtOnce, kBackOff };

AcceptRetry ClassifyAcceptError(int error) {
  switch (error) {
    case EINTR:
    case EAGAIN:  // the listening socket's receive time-out ran out
    case ECONNABORTED:
    case EPROTO:
      return AcceptRetry::kAtOnce;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptRetry::kBackOff;
    default:
      return AcceptRetry::kNone;
  }
}

void Sleep(uint64_t ms) {
  if (test_hooks.sleep_ms != nullptr) {
    test_hooks.sleep_ms(ms);
  } else {
    SleepUnlessStopped(ms);
  }
}

// The service manager restarts the server when it finds this empty file.
void WriteRestartMarker() {
  BmStr path = JoinPath(GetAppDirectoryPath(), BmStr::FromText("NEED_RESTART"));
  TFile* file = nullptr;
  if (OpenFileStream(path, &file, kFileModeReadWrite, kFileCreate | kFileOpenExisting) != 0) return;
  uint64_t written = 0;
  if (file->Write("", 0, &written) == 0) (void)file->SetSize(0);
  (void)file->Close();  // a marker that cannot be written is not worth a second failure
}

int EndAfterAcceptError(int fd, int error) {
  WriteRestartMarker();
  BmStr text = GetErrnoText(error);
  char head[64];
  snprintf(head, sizeof head, "Unable to accept TCP connection: ERROR CODE %d  ", error);
  WriteLogLine("", StrConcatText(head, text).Text(), 255);
  (void)platform::CloseSocket(fd);
  return StatusFromErrno(error);
}

// What the listening socket passes on to every accepted one.
struct Inherited {
  bool no_delay = false;
  ListenSocketTimeouts timeouts;
};

bool SetTimeout(int fd, int option, uint32_t ms) {
  return platform::SetSocketTimeout(fd, option, ms) == 0;
}

// Only what was really set counts as inherited; the rest stays each
// connection's owner's to set.
Inherited SetListenSocketOptions(int fd, ListenSocketTimeouts timeouts) {
  Inherited inherited;
  inherited.no_delay = platform::SetTcpNoDelay(fd) == 0;
  if (timeouts.receive_ms != 0 && SetTimeout(fd, SO_RCVTIMEO, timeouts.receive_ms)) {
    inherited.timeouts.receive_ms = timeouts.receive_ms;
  }
  if (timeouts.send_ms != 0 && SetTimeout(fd, SO_SNDTIMEO, timeouts.send_ms)) {
    inherited.timeouts.send_ms = timeouts.send_ms;
  }
  return inherited;
}

void ServeConnection(int socket, uint32_t peer_address, uint16_t peer_port, BmObject* listener,
                     TcpListenerProc proc, const Inherited& inherited) {
  auto* conn = new (std::nothrow) BmTcpConn(socket, true);
  if (conn == nullptr) {
    (void)platform::CloseSocket(socket);
    return;
  }
  // Buffered writes leave at once on flush.
  if (!inherited.no_delay) (void)platform::SetTcpNoDelay(socket);
  conn->SetInheritedTimeouts(inherited.timeouts.receive_ms, inherited.timeouts.send_ms);
  int status = proc(conn, peer_address, peer_port, listener);
  if (status == 0) return;
  WriteLogLine("", StrConcatText("TCP listenerProc failed: ", GetFailureText(status)).Text(), 255);
  (void)conn->Close();  // the transaction never started; the peer just sees the end
}

// One accept, retrying the errors a loaded server sees. 0 with a
// connection, 2 when the thread was stopped, or the errno that ends the
// loop (negated, so it cannot be mistaken for 2).
int AcceptNext(int fd, int* connection, uint32_t* peer_address, uint16_t* peer_port) {
  for (;;) {
    if (!SetCurThreadStopHandler(&CloseListenSocket, static_cast<uint64_t>(fd))) {
      (void)SetCurThreadStopHandler(nullptr, 0);
      return 2;
    }
    int error = test_hooks.accept_fault != nullptr ? test_hooks.accept_fault() : 0;
    if (error == 0) error = platform::AcceptTcp(fd, connection, peer_address, peer_port);
    if (!SetCurThreadStopHandler(nullptr, 0)) {
      if (error == 0) (void)platform::CloseSocket(*connection);  // not served: we are stopping
      return 2;
    }
    if (error == 0) return 0;
    AcceptRetry retry = ClassifyAcceptError(error);
    if (retry == AcceptRetry::kNone) return -error;
    if (retry == AcceptRetry::kBackOff) Sleep(kBackOffMs);
  }
}

}  // namespace

TcpListenerTestHooks& GetTcpListenerTestHooks() { return test_hooks; }

void CloseListenSocket(uint64_t socket) { platform::ShutdownSocket(static_cast<int>(socket)); }

int RunTcpListener(uint16_t port, uint32_t address, BmObject* listener, TcpListenerProc proc,
                   void (*listening)(), ListenSocketTimeouts timeouts) {
  if (EnsureWinsock() != 0) return 3;
  int fd = platform::kNoSocket;
  if (platform::CreateTcpSocket(&fd) != 0) return 3;
  if (int error = platform::BindAndListen(fd, address, port, kListenBacklog)) {
    (void)platform::CloseSocket(fd);
    return StatusFromErrno(error);
  }
  const Inherited inherited = SetListenSocketOptions(fd, timeouts);
  if (test_hooks.listening != nullptr) {
    uint16_t bound = port;
    (void)platform::GetLocalPort(fd, &bound);
    test_hooks.listening(bound);
  }
  if (listening != nullptr) listening();
  for (;;) {
    int connection = platform::kNoSocket;
    uint32_t peer_address = 0;
    uint16_t peer_port = 0;
    int result = AcceptNext(fd, &connection, &peer_address, &peer_port);
    if (result == 2) {
      (void)platform::CloseSocket(fd);
      return 2;
    }
    if (result < 0) return EndAfterAcceptError(fd, -result);
    ServeConnection(connection, peer_address, peer_port, listener, proc, inherited);
    if (IsStopRequested()) {
      (void)platform::CloseSocket(fd);
      return 0;
    }
  }
}
