/*
 * Moves bytes between one socket and its callers, with a buffer on each side. Reads first drain
 * what HoldAvailable took in and only then wait for and receive from the socket. Buffered writes
 * gather in send_buffer_ and leave through SendRaw, except in SendHeldOutputNow, which must not
 * block. Both directions consult error_reported_, which only a failed receive in ReadRaw sets.
 * Once the socket is closed, socket_ is kNoSocket, and the later closing steps test for that.
 */
#include "net/bm_tcp_conn.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/bm_alloc.h"
#include "base/bm_str.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "host/bm_thread.h"
#include "net/send_gatherer.h"
#include "net/tcp_connect.h"
#include "platform/stop_control.h"
#include "platform/tcp_socket.h"
#include "platform/tick_clock.h"

namespace {

constexpr uint32_t kWaitSlice = 200;  // ms between looks at the stop

thread_local bool stop_signal_allowed = false;

}  // namespace

bool IsNetStopRequested() {
  return (!stop_signal_allowed && platform::StopSignalReceived()) || IsStopRequested();
}

// Saves the earlier value instead of assuming false, so an inner scope's end leaves an outer one
// in force.
NetStopSignalAllowance::NetStopSignalAllowance() : saved_(stop_signal_allowed) {
  stop_signal_allowed = true;
}

NetStopSignalAllowance::~NetStopSignalAllowance() { stop_signal_allowed = saved_; }

BmTcpConn::BmTcpConn(int socket, bool buffer_writes)
    : socket_(socket), buffer_writes_(buffer_writes) {}

BmTcpConn::~BmTcpConn() {
  DropHeld();
  if (socket_ == platform::kNoSocket) return;
  if (send_pending_ > 0) (void)SendRaw(send_buffer_.get(), send_pending_);  // best effort at the end
  (void)platform::CloseSocket(socket_);
}

int BmTcpConn::WaitReadable() {
  if (read_wait_ms_ == 0 || socket_ == platform::kNoSocket) return 0;
  uint64_t start = platform::GetTickCount64();
  for (;;) {
    if (IsNetStopRequested()) return 2;
    uint64_t waited = platform::GetTickCount64() - start;
    if (waited >= read_wait_ms_) {
      return RaiseError(
          ("No data received within " + std::to_string(read_wait_ms_) + " ms").c_str());
    }
    bool ready = false;
    // A wait of 500 ms runs as slices of about 200, 200 and 100, so a stop is noticed within
    // roughly one slice. The subtraction cannot wrap, because waited is below the limit here.
    uint32_t slice = std::min<uint64_t>(kWaitSlice, read_wait_ms_ - waited);
    if (int error = platform::WaitSocketReadable(socket_, slice, &ready))
      return StatusFromErrno(error);
    if (ready) return 0;
  }
}

int BmTcpConn::ReadRaw(void* buffer, uint64_t n, uint64_t* count) {
  *count = 0;
  if (n == 0) return 0;
  // Held bytes arrived before anything still in the socket, so they go out first and alone: with
  // 10 held and n = 4, the call gives 4 and leaves 6. No wait or receive happens.
  if (held_end_ != held_begin_) {
    const uint64_t take = std::min(n, held_length());
    memcpy(buffer, held_ + held_begin_, take);
    held_begin_ += take;
    if (held_begin_ == held_end_) DropHeld();
    *count = take;
    return 0;
  }
  if (int status = WaitReadable()) return status;
  size_t got = 0;
  int error = platform::ReceiveBytes(socket_, buffer, std::min<uint64_t>(n, TcpReceiveCap), &got);
  if (error == 0) {
    *count = got;
    // No error and no bytes means the peer ended its side, as n = 0 was answered above.
    return got > 0 ? 0 : 7;
  }
  if (error_reported_) return 3;
  error_reported_ = true;
  return StatusFromErrno(error);
}

int BmTcpConn::HoldAvailable(uint64_t limit, uint64_t* gained) {
  *gained = 0;
  const uint64_t held = held_length();
  if (held >= limit) return 0;
  // Moves the unread bytes to the front, since the receive below appends at held_end_ and the
  // block is sized as held + room.
  if (held_begin_ != 0) {
    memmove(held_, held_ + held_begin_, held);
    held_begin_ = 0;
    held_end_ = held;
  }
  // Room grows with what came, so a head that trickles in costs little.
  const uint64_t room = std::min(limit - held, std::max<uint64_t>(held, 2048));
  // With a limit of 65536, room is 2048 when nothing is held, 5000 when 5000 are held, and 536
  // when 65000 are. The members change only after the reallocation succeeded.
  uint8_t* buffer = held_;
  if (int status = ReallocBuffer(&buffer, held + room)) return status;
  held_ = buffer;
  const ssize_t got = recv(socket_, held_ + held_end_, room, MSG_DONTWAIT);
  if (got > 0) {
    held_end_ += static_cast<uint64_t>(got);
    *gained = static_cast<uint64_t>(got);
    return 0;
  }
  if (got == 0) return 7;
  // Nothing waiting and an interrupted call both count as no gain; the caller simply asks again
  // later.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return StatusFromErrno(errno);
}

int BmTcpConn::SendRaw(const void* data, uint64_t length) {
  size_t sent = 0;
  int error = platform::SendBytes(socket_, data, length, &sent);
  if (error == 0 && sent == length) return 0;
  if (error_reported_) return 3;
  // A failed send is logged as -1 cast to unsigned, a huge number; a short send logs the bytes
  // that left.
  uint64_t result = error != 0 ? static_cast<uint64_t>(-1) : sent;
  char line[96];
  snprintf(line, sizeof line, "send() failed: %llu %llu", static_cast<unsigned long long>(length),
           static_cast<unsigned long long>(result));
  WriteLogLine("", line, 255);
  // A short send without an errno (the peer stopped taking data before a
  // send time-out) still fails: the caller must not think its bytes left.
  return StatusFromErrno(error != 0 ? error : EPIPE);
}

int BmTcpConn::Write(const void* bytes, uint64_t n, uint64_t* count) {
  *count = 0;
  const auto* data = static_cast<const uint8_t*>(bytes);
  auto send = [this](const void* run, uint64_t length) { return SendRaw(run, length); };
  if (!buffer_writes_) {
    int status = SendRaw(data, n);
    if (status == 0) *count = n;
    return status;
  }
  if (send_buffer_ == nullptr) {
    send_buffer_.reset(new (std::nothrow) uint8_t[kSendBufferSize]);
    if (send_buffer_ == nullptr) return kStatusOutOfMemory;
  }
  int status = GatherWrite(send_buffer_.get(), kSendBufferSize, &send_pending_, data, n, send);
  // On failure *count stays 0, even if part of the data already sits in the buffer or was sent.
  if (status == 0) *count = n;
  return status;
}

int BmTcpConn::FlushOutput() {
  // Answers 0 although nothing was sent, so success here does not mean the bytes left. Once the
  // tick is reached, flushing works again without clearing the hold.
  if (output_held_until_ != 0 && platform::GetTickCount64() < output_held_until_) return 0;
  return FlushGathered(send_buffer_.get(), &send_pending_,
                       [this](const void* run, uint64_t length) { return SendRaw(run, length); });
}

int BmTcpConn::SendHeldOutputNow() {
  output_held_until_ = 0;
  uint64_t sent = 0;
  while (sent < send_pending_) {
    const ssize_t n = send(socket_, send_buffer_.get() + sent, send_pending_ - sent,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<uint64_t>(n);
  }
  const bool all = sent == send_pending_;
  // Cleared even after a partial send, so that neither Close nor the destructor later sends the
  // rest with SendRaw.
  send_pending_ = 0;
  return all ? 0 : 3;
}

void BmTcpConn::DropHeld() {
  BmFreeBuffer(held_);
  held_ = nullptr;
  held_begin_ = held_end_ = 0;
}

int BmTcpConn::CloseSocket() {
  if (socket_ == platform::kNoSocket) return 0;
  int error = platform::CloseSocket(socket_);
  // Forgotten even when the close reported an error, so the same descriptor number, which the
  // system may reuse, is never closed twice.
  socket_ = platform::kNoSocket;
  return error == 0 || error_reported_ ? 0 : StatusFromErrno(error);
}

int BmTcpConn::Close() {
  if (send_pending_ > 0 && socket_ != platform::kNoSocket) {
    (void)SendRaw(send_buffer_.get(), send_pending_);  // closing anyway; the peer sees the end
  }
  send_pending_ = 0;
  int status = CloseSocket();
  // May destroy the object, so the status is taken beforehand and no member is touched afterwards.
  Release();
  return status;
}

int BmTcpConn::CloseHandle() { return CloseSocket(); }

// Leaves socket_ unchanged, so the owner's close still finds the descriptor.
void BmTcpConn::Shutdown() {
  if (socket_ != platform::kNoSocket) platform::ShutdownSocket(socket_);
}
