/*
 * Holds what TLS sessions share and picks which of two session classes a client connection gets.
 * CreateClientTlsSession builds the chosen one, hands it the certificate checks and only then runs
 * Start, so the handshake already sees them.
 */
#include "net/bm_conn_wrapper.h"

#include <new>

#include "base/thread_error.h"
#include "net/bm_tcp_conn.h"
#include "net/ssl_session.h"
#include "net/ssl_session2.h"

std::atomic<bool> UseOpenSslForClientTls{true};
std::atomic<bool> UseOpenSslForServerTls{true};
std::atomic<bool> TlsVerifyCert{true};

BmConnWrapper::BmConnWrapper(TFile* wrapped, bool is_server)
    : wrapped_(Ref<TFile>::Share(wrapped)), is_server_(is_server) {}

BmConnWrapper::~BmConnWrapper() = default;

int BmConnWrapper::CloseHandle() { return wrapped_->CloseHandle(); }

int CreateClientTlsSession(BmTcpConn* connection, const BmStr& host, BmConnWrapper** session,
                           TlsClientChecks checks) {
  *session = nullptr;
  BmConnWrapper* created = nullptr;
  if (UseOpenSslForClientTls.load()) {
    auto* openssl = new (std::nothrow) SslSession2(connection, host);
    if (openssl != nullptr) openssl->checks = checks;
    created = openssl;
  } else {
    auto* own = new (std::nothrow) SslSession(connection, false, host);
    if (own != nullptr) own->checks = checks;
    created = own;
  }
  // Both allocations are nothrow, so running out of memory arrives here as null.
  if (created == nullptr) return 5;
  if (int status = created->Start()) {
    // Gives up the creator's reference; *session stays null as set at entry.
    created->Release();
    return status;
  }
  *session = created;
  return 0;
}
