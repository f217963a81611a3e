// The server side of an HTTPS connection: what the web server's request
// transaction runs on a connection accepted on an HTTPS port.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>

class BmConnWrapper;
class BmTcpConn;

// Writes "HTTPS (2) request from " (OpenSSL) or "HTTPS (1) request from "
// (own TLS) and the peer's address to the log "http-server", wraps the
// connection in a server session (with the listener's context when
// UseOpenSslForServerTls is on) and runs the handshake. On success
// "HTTPS request started" is logged and *session holds the caller's
// reference; the caller then drops its own reference to the connection.
// On failure "connWrapper->Start() failed: " + the error goes to
// "http-server", the error to the console log, and the session is gone.
[[nodiscard]] int StartHttpsSession(BmTcpConn* connection, SSL_CTX* context, uint32_t peer_address,
                                    BmConnWrapper** session);

// The same in steps, for a caller that does not wait on the client
// (may_wait false): the first call (with *session null) makes the session;
// while the handshake waits for the client's next flight the call answers
// 0 with *waiting set and *session holding the session (call again, with
// it, once the socket is readable, or with may_wait to finish waiting on
// the socket). The own TLS sessions run their whole handshake in the
// first call. Logs and failures as above. before_full_handshake (may be
// null) is called on the thread about to run a full handshake: before an
// own TLS handshake, and in an OpenSSL one when the client's hello offers
// no session to resume.
[[nodiscard]] int StepHttpsSession(BmTcpConn* connection, SSL_CTX* context, uint32_t peer_address,
                                   bool may_wait, BmConnWrapper** session, bool* waiting,
                                   void (*before_full_handshake)() = nullptr);
