// SslSession2: TLS through libssl, as client or server.
//
// The session gathers small writes into 16 KB runs (when the connection
// buffers its writes) so that a page written in pieces travels in few
// records. Client sessions let libssl read and write the wrapped
// BmTcpConn's socket itself. Server sessions reach it through a
// TlsSocketIo with read-ahead: their records wait until the session must
// wait for the client (a read with nothing buffered), flushes, ends an
// unbuffered write or closes, so a handshake and a short answer cost a few
// system calls instead of one per record. Client sessions make their own context in Start, send the
// host name (SNI) and, with TlsVerifyCert on, check the chain and the name. Server sessions borrow
// their listener's context (CreateTlsServerContext) and never free it.
//
// One thread at a time.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>

#include "net/bm_conn_wrapper.h"
#include "net/tls_socket_io.h"

class BmTcpConn;

class SslSession2 : public BmConnWrapper {
 public:
  static constexpr uint64_t kWriteBufferSize = 16384;

  // A client session for host (a name or an IPv4 text, a port allowed).
  SslSession2(BmTcpConn* connection, const BmStr& host);
  // A server session over an accepted connection; context may be null
  // (Start then fails).
  SslSession2(BmTcpConn* connection, SSL_CTX* context);
  ~SslSession2() override;

  BmStr GetClassName() const override { return BmStr::FromText("SslSession2"); }

  // Accept on the server side, Connect on the client side.
  [[nodiscard]] int Start() override;
  [[nodiscard]] int Connect();
  [[nodiscard]] int Accept();

  // One SSL_read: "SSL_read() failed" (8) on any failure, the peer's
  // closure included, or 3 with the quiet flag. 0 bytes asked: 0.
  [[nodiscard]] int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;
  [[nodiscard]] int FlushOutput() override;
  // Sends what is pending (a failure is ignored), drops the caller's
  // reference and answers 0. A server session whose handshake ended and
  // whose sends all went out adds its closure alert, which keeps its
  // session resumable; the client's alert is not awaited. The socket
  // closes with the last reference to the connection.
  [[nodiscard]] int Close() override;

  // One SSL_write of the run: "SSL write failed" (8), or 3 with the quiet
  // flag.
  [[nodiscard]] virtual int SendRaw(const void* data, uint64_t length);
  // The gathered bytes as records (SendRaw); the socket may still hold them.
  [[nodiscard]] int SealGathered();
  // The error of a failed libssl call with result: the socket's errno for
  // a system-call failure, else the text of OpenSSL's error queue (the
  // kind's name when the queue is empty). Answers the raised status.
  [[nodiscard]] int RaiseSslError(int result);

  uint64_t write_pending() const { return write_pending_; }
  // Nothing decrypted or received is held unread, nothing written is held.
  bool CanWaitOnSocket() const override;

  // A server's handshake in steps, for a caller that does not wait on the
  // client (may_wait false): 0 with *waiting set when the client's next
  // flight has not come yet (what the server had to send is sent; call
  // again once the socket is readable), 0 with *waiting clear once the
  // session stands, or Start's failure. With may_wait the rest of the
  // handshake waits on the socket, as Start does.
  [[nodiscard]] int AcceptStep(bool may_wait, bool* waiting);

  // Client sessions: what is checked of the server's certificate.
  TlsClientChecks checks = TlsClientChecks::kBySetting;
  // Server sessions: called on the handshake's thread when the client's
  // hello offers no session to resume, before the key exchange and the
  // signature of a full handshake (a resumed one costs a key exchange at
  // most). A ticket that no longer decrypts makes a full handshake without
  // the call.
  void (*before_full_handshake)() = nullptr;

  // What every server context calls with each client hello (installed by
  // ApplyTlsServerPolicy).
  static int OnClientHello(SSL* ssl, int* alert, void* arg);

 private:
  [[nodiscard]] int MakeConnectionState(SSL_CTX* context);
  [[nodiscard]] int CheckConnectionCacheEmpty() const;
  [[nodiscard]] int SetUpClientChecks();
  // Sends what the socket end holds: "SSL write failed" (8) with the
  // system's error inside, or 3 with the quiet flag.
  [[nodiscard]] int SendHeld();
  bool VerifiesChain() const;

  BmTcpConn* connection_;  // the wrapped connection (the base holds the reference)
  BmStr host_;
  SSL_CTX* ssl_context_ = nullptr;
  bool owns_context_ = false;
  SSL* ssl_ = nullptr;
  uint64_t write_pending_ = 0;
  uint8_t write_buffer_[kWriteBufferSize];
  TlsSocketIo socket_io_;  // server sessions only
};
