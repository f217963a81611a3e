// BmTcpConn: the stream over one TCP socket.
//
// Carries every accepted connection of the web server's ports and every
// outgoing connection (HTTP client, mail sessions); TLS sessions wrap it.
// With bufferWrites on, writes gather in a 64 KB buffer inside the object
// and leave when it overflows or on FlushOutput; a write of 64 KB or more
// skips the buffer. Bytes copied into the buffer stay pending when a send
// fails.
//
// The first failed receive sets errorReported; from then on every failed
// receive or send answers 3 without a new message, so a broken connection
// is reported once.
//
// With a read wait set (outgoing HTTP connections, ArmHttpConnection),
// every receive first waits for data in short slices: it ends with 2 when
// the process is stopping (IsNetStopRequested) and with 8 when nothing
// arrived within the wait.
//
// One thread at a time (the request transaction's, or the protocol
// session's); only the reference count is atomic. A stopper on another
// thread may call Shutdown to break a blocked Read.
#pragma once

#include <cstdint>
#include <memory>

#include "base/t_file.h"

class BmTcpConn : public TFile {
 public:
  static constexpr uint64_t kSendBufferSize = 65536;

  // Takes over an open socket; one reference for the creator.
  BmTcpConn(int socket, bool buffer_writes);
  ~BmTcpConn() override;

  BmStr GetClassName() const override { return BmStr::FromText("BmTcpConn"); }

  // One receive of at most min(n, the receive cap) bytes: 7 when the peer
  // closed; a socket error maps through StatusFromErrno the first time and
  // answers 3 afterwards. n = 0 answers 0 without touching the socket.
  [[nodiscard]] int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;
  // All n bytes or a failure; *count is n on success.
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;
  // Sends the pending bytes; they stay pending on failure.
  [[nodiscard]] int FlushOutput() override;
  // Sends what is pending (ignoring failure), closes the socket and drops
  // the caller's reference. 0 when the close succeeded or a receive error
  // was already reported.
  [[nodiscard]] int Close() override;
  // Closes the socket only; the object and the references stay.
  [[nodiscard]] int CloseHandle() override;
  // An answer held back (HoldOutputUntil) is its owner's to send later.
  bool CanWaitOnSocket() const override {
    return pushed_back() == 0 && held_length() == 0 &&
           (send_pending_ == 0 || output_held_until_ != 0);
  }
  // A plain connection has no handshake.
  [[nodiscard]] virtual int Start() { return 0; }
  // The login notification: the request's login and whether the server
  // confirmed it. A socket has no one to tell and answers 0; a connection
  // carried by a hosted web host tells that host.
  [[nodiscard]] virtual int SetReqLogin(const BmStr& login, bool confirmed) {
    (void)login, (void)confirmed;
    return 0;
  }

  // The one place that calls send: the whole run in one call. A short send
  // is a failure ("send() failed: " length result in the console log).
  [[nodiscard]] virtual int SendRaw(const void* data, uint64_t length);

  // Breaks a Read or Write blocked on another thread; the socket stays
  // open for its owner to close.
  void Shutdown();

  // The longest wait for data of one receive in ms; 0: none of its own.
  void SetReadWait(uint32_t ms) { read_wait_ms_ = ms; }
  // Waits until the socket has data or its end: 0; 2 when the process
  // stops meanwhile; 8 ("No data received within ...") after the read
  // wait. 0 at once without a read wait.
  [[nodiscard]] int WaitReadable();

  // Takes what the socket holds now, without waiting, behind the bytes
  // held unread, until `limit` bytes are held: 0 with *gained (0 when
  // nothing waited), 7 when the peer ended, 5 when memory runs out, the
  // mapped errno otherwise. Receives give the held bytes first. So a
  // caller can watch a request head arrive without a thread waiting on
  // the socket.
  [[nodiscard]] int HoldAvailable(uint64_t limit, uint64_t* gained);
  // Until the tick (of the platform's clock), FlushOutput leaves what was
  // written pending: an answer that must wait can do so without a thread
  // waiting with it, and leaves with the next FlushOutput after
  // HoldOutputUntil(0). What overflows the write buffer still leaves.
  void HoldOutputUntil(uint64_t tick) { output_held_until_ = tick; }
  uint64_t output_held_until() const { return output_held_until_; }
  // Ends the hold and sends what is pending without waiting: 0 when all of
  // it left; otherwise 3, and what did not leave is dropped (a peer that
  // does not read gets no more).
  [[nodiscard]] int SendHeldOutputNow();

  // The bytes held and not received yet, oldest first.
  const uint8_t* held_bytes() const { return held_ + held_begin_; }
  uint64_t held_length() const { return held_end_ - held_begin_; }

  int socket() const { return socket_; }
  uint64_t send_pending() const { return send_pending_; }
  bool buffer_writes() const { return buffer_writes_; }

  // Socket time-outs the accept loop knows this socket took over from its
  // listening socket (0: none known), so that its owner sets only what
  // differs; a socket made any other way knows none.
  void SetInheritedTimeouts(uint32_t receive_ms, uint32_t send_ms) {
    inherited_receive_ms_ = receive_ms;
    inherited_send_ms_ = send_ms;
  }
  uint32_t inherited_receive_ms() const { return inherited_receive_ms_; }
  uint32_t inherited_send_ms() const { return inherited_send_ms_; }

 private:
  int CloseSocket();
  void DropHeld();

  int socket_;
  bool buffer_writes_;
  bool error_reported_ = false;
  uint32_t read_wait_ms_ = 0;
  uint32_t inherited_receive_ms_ = 0;
  uint32_t inherited_send_ms_ = 0;
  uint64_t send_pending_ = 0;
  // HoldAvailable's bytes: a receive takes from the front (a cursor, so a
  // request head read line by line is copied once), and the block goes
  // once empty.
  uint64_t output_held_until_ = 0;
  uint8_t* held_ = nullptr;
  uint64_t held_begin_ = 0;
  uint64_t held_end_ = 0;
  // Made by the first buffered write, so on the thread that serves the
  // connection and frees it: an accepting thread that made it would have
  // every connection's buffer freed across threads, which makes the
  // allocator hand pages back to the system at each connection.
  std::unique_ptr<uint8_t[]> send_buffer_;
};

// True once the server is stopping: a stop signal arrived (the console and
// service main thread, which StopAllThreads reaches only later) or the
// calling thread is asked to stop. Waits for a peer end on it.
bool IsNetStopRequested();

// For its scope, the calling thread's network waits do not end at a stop
// signal: a call that must still reach its peer while the process stops
// (a step that the host runs before it stops its threads). The stop of the
// threads (StopAllThreads) still ends them. Nests.
class NetStopSignalAllowance {
 public:
  NetStopSignalAllowance();
  ~NetStopSignalAllowance();
  NetStopSignalAllowance(const NetStopSignalAllowance&) = delete;
  NetStopSignalAllowance& operator=(const NetStopSignalAllowance&) = delete;

 private:
  bool saved_;
};
