// TlsSocketIo: the socket end of a server's TLS session.
//
// libssl reaches the socket through this object (a BIO of its own) instead
// of a socket BIO, which would make one system call for every record and
// two for every record read. Records libssl writes are held here until
// the session has to wait for its peer: a receive that would wait sends
// them first, and the session sends them when it
// flushes, when an unbuffered write ends and before it closes. So the
// server's flight, the session tickets after it and a short first answer
// leave together, and libssl's own flushes (one after every ticket) cost
// nothing. Receives ask for as much as libssl can take; with the
// session's read-ahead one receive brings the client's last flight and
// its request.
//
// Held bytes never wait behind a write that does not fit: both go in one
// send. A failed send leaves the object failed: every later send answers
// the same error number.
//
// The owner keeps the object alive while its SSL lives (the BIO holds a
// plain pointer). One thread at a time, like the session.
#pragma once

#include <openssl/bio.h>

#include <cstdint>

class TlsSocketIo {
 public:
  // Room for a flight with a long certificate chain, the tickets and a
  // short answer; larger records go out at once.
  static constexpr uint32_t kHoldSize = 16384;

  explicit TlsSocketIo(int socket) : socket_(socket) {}
  TlsSocketIo(const TlsSocketIo&) = delete;
  TlsSocketIo& operator=(const TlsSocketIo&) = delete;

  // A new BIO over this object for SSL_set_bio (the SSL frees it); null
  // when OpenSSL cannot make one.
  BIO* NewBio();

  // Sends the held bytes: 0, or the errno of the failed send.
  [[nodiscard]] int SendHeld();
  uint32_t held() const { return held_; }
  // A send failed: nothing more reaches the peer.
  bool failed() const { return failed_errno_ != 0; }

  // After a TLS 1.3 handshake the held records are the session tickets,
  // which the client does not wait for: the next receive first takes what
  // the client has sent already (its request, as a rule) without waiting,
  // and the tickets leave with the answer; when nothing is there yet they
  // leave before the wait as always. For that one receive only.
  void LetTicketsWaitForAnswer() { tickets_wait_ = held_ != 0; }
  bool tickets_wait() const { return tickets_wait_; }

  // While set, a receive that would wait sends what is held and then
  // reports a retry to libssl at once (a handshake run in steps).
  void SetNoWait(bool on) { no_wait_ = on; }

 private:
  static BIO_METHOD* Method();  // made once, lives with the process
  static int BioWrite(BIO* bio, const char* data, int length);
  static int BioRead(BIO* bio, char* buffer, int length);
  static long BioCtrl(BIO* bio, int command, long number, void* pointer);
  static int BioCreate(BIO* bio);

  // Sends the held bytes and then `length` bytes of data (may be 0) in as
  // few calls as the socket allows: 0 or an errno.
  int SendAll(const uint8_t* data, uint64_t length);

  int socket_;
  int failed_errno_ = 0;
  bool eof_ = false;
  bool tickets_wait_ = false;
  bool no_wait_ = false;
  uint32_t held_ = 0;
  uint8_t hold_[kHoldSize];
};
