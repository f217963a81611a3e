#include "net/tls_server_start.h"

#include <cstdio>
#include <new>

#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "net/bm_conn_wrapper.h"
#include "net/ssl_session.h"
#include "net/ssl_session2.h"

int StartHttpsSession(BmTcpConn* connection, SSL_CTX* context, uint32_t peer_address,
                      BmConnWrapper** session) {
  *session = nullptr;
  bool open_ssl = UseOpenSslForServerTls.load();
  char line[64];
  snprintf(line, sizeof line, "HTTPS (%d) request from %u.%u.%u.%u", open_ssl ? 2 : 1,
           peer_address >> 24, (peer_address >> 16) & 255, (peer_address >> 8) & 255,
           peer_address & 255);
  WriteLogLine("http-server", line, 255);
  BmConnWrapper* created = nullptr;
  if (open_ssl) {
    created = new (std::nothrow) SslSession2(connection, context);
  } else {
    created = new (std::nothrow) SslSession(connection, true);
  }
  if (created == nullptr) return 5;
  if (int status = created->Start()) {
    BmStr text = GetFailureText(status);
    WriteLogLine("http-server", StrConcatText("connWrapper->Start() failed: ", text).Text(), 255);
    WriteLogLine("", text.Text(), 255);
    created->Release();
    return status;
  }
  WriteLogLine("http-server", "HTTPS request started", 255);
  *session = created;
  return 0;
}
