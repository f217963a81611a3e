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
