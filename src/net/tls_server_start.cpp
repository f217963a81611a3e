/*
 * Wraps an accepted connection in one of two TLS server sessions, chosen by a global switch, and
 * runs its handshake. StartHttpsSession does it in one call, while StepHttpsSession can return
 * with the handshake unfinished and be called again. Both end in EndOfStart, which logs the
 * outcome and either hands the session to the caller or releases it.
 */
#include "net/tls_server_start.h"

#include <cstdio>
#include <new>

#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "net/bm_conn_wrapper.h"
#include "net/ssl_session.h"
#include "net/ssl_session2.h"

namespace {

// Logs the start and wraps the connection in a server session; null when
// memory runs out.
BmConnWrapper* MakeHttpsSession(BmTcpConn* connection, SSL_CTX* context, uint32_t peer_address) {
  // Read once, so that the logged number and the session type agree even if the switch changes
  // meanwhile.
  bool open_ssl = UseOpenSslForServerTls.load();
  char line[64];
  // The first octet is the highest byte: 0xC0A80105 prints as 192.168.1.5.
  snprintf(line, sizeof line, "HTTPS (%d) request from %u.%u.%u.%u", open_ssl ? 2 : 1,
           peer_address >> 24, (peer_address >> 16) & 255, (peer_address >> 8) & 255,
           peer_address & 255);
  WriteLogLine("http-server", line, 255);
  if (open_ssl) return new (std::nothrow) SslSession2(connection, context);
  return new (std::nothrow) SslSession(connection, true);
}

int EndOfStart(BmConnWrapper* created, int status, BmConnWrapper** session) {
  if (status != 0) {
    BmStr text = GetFailureText(status);
    WriteLogLine("http-server", StrConcatText("connWrapper->Start() failed: ", text).Text(), 255);
    WriteLogLine("", text.Text(), 255);
    created->Release();
    *session = nullptr;
    return status;
  }
  WriteLogLine("http-server", "HTTPS request started", 255);
  *session = created;
  return 0;
}

}  // namespace

int StepHttpsSession(BmTcpConn* connection, SSL_CTX* context, uint32_t peer_address,
                     bool may_wait, BmConnWrapper** session, bool* waiting,
                     void (*before_full_handshake)()) {
  *waiting = false;
  // A null *session starts a new one; otherwise it is the session an earlier call left waiting,
  // and no second request line is logged.
  BmConnWrapper* created = *session;
  *session = nullptr;
  if (created == nullptr) {
    created = MakeHttpsSession(connection, context, peer_address);
    if (created == nullptr) return 5;
  }
  auto* stepwise = dynamic_cast<SslSession2*>(created);
  // A session of the other type has no steps: Start() runs the whole handshake in this call
  // whatever may_wait says, and *waiting stays false.
  if (stepwise == nullptr) {
    if (before_full_handshake != nullptr) before_full_handshake();
    return EndOfStart(created, created->Start(), session);
  }
  stepwise->before_full_handshake = before_full_handshake;
  const int status = stepwise->AcceptStep(may_wait, waiting);
  // Not finished yet: the caller gets the session back and passes it in again for the next step.
  if (status == 0 && *waiting) {
    *session = created;
    return 0;
  }
  return EndOfStart(created, status, session);
}

int StartHttpsSession(BmTcpConn* connection, SSL_CTX* context, uint32_t peer_address,
                      BmConnWrapper** session) {
  *session = nullptr;
  BmConnWrapper* created = MakeHttpsSession(connection, context, peer_address);
  if (created == nullptr) return 5;
  return EndOfStart(created, created->Start(), session);
}
