#include "net/ssl_session2.h"

#include <errno.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>

#include "base/thread_error.h"
#include "net/bm_tcp_conn.h"
#include "net/open_ssl.h"
#include "net/send_gatherer.h"
#include "net/tls_host_name.h"

namespace {

constexpr const char* kSslErrorNames[] = {
    "SSL_ERROR_NONE",
    "SSL_ERROR_SSL",
    "SSL_ERROR_WANT_READ",
    "SSL_ERROR_WANT_WRITE",
    "SSL_ERROR_WANT_X509_LOOKUP",
    "SSL_ERROR_SYSCALL",
    "SSL_ERROR_ZERO_RETURN",
    "SSL_ERROR_WANT_CONNECT",
    "SSL_ERROR_WANT_ACCEPT",
};

std::string SslErrorName(int code) {
  if (code >= 0 && code < static_cast<int>(std::size(kSslErrorNames))) return kSslErrorNames[code];
  return "SSL_ERROR " + std::to_string(code);
}

}  // namespace

SslSession2::SslSession2(BmTcpConn* connection, const BmStr& host)
    : BmConnWrapper(connection, false),
      connection_(connection),
      host_(host),
      socket_io_(connection->socket()) {}

SslSession2::SslSession2(BmTcpConn* connection, SSL_CTX* context)
    : BmConnWrapper(connection, true),
      connection_(connection),
      ssl_context_(context),
      socket_io_(connection->socket()) {}

SslSession2::~SslSession2() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (owns_context_ && ssl_context_ != nullptr) SSL_CTX_free(ssl_context_);
}

int SslSession2::Start() { return is_server() ? Accept() : Connect(); }

int SslSession2::CheckConnectionCacheEmpty() const {
  // Bytes the connection still holds would reach the socket after the
  // handshake's.
  return connection_->send_pending() != 0 ? RaiseError("Non-empty connection cache") : 0;
}

int SslSession2::MakeConnectionState(SSL_CTX* context) {
  ERR_clear_error();
  ssl_ = SSL_new(context);
  if (ssl_ == nullptr) return RaiseOpenSslFailure("Unable to create SSL connection state");
  if (!is_server()) {
    if (SSL_set_fd(ssl_, connection_->socket()) != 1)
      return RaiseOpenSslFailure("SSL_set_fd() failed");
    return 0;
  }
  BIO* bio = socket_io_.NewBio();
  if (bio == nullptr) return RaiseOpenSslFailure("SSL_set_fd() failed");
  SSL_set_bio(ssl_, bio, bio);  // one BIO both ways: the SSL holds its one reference
  SSL_set_read_ahead(ssl_, 1);
  SSL_set_app_data(ssl_, this);  // for OnClientHello
  return 0;
}

bool SslSession2::VerifiesChain() const {
  return checks != TlsClientChecks::kBySetting || TlsVerifyCert.load();
}

int SslSession2::SetUpClientChecks() {
  std::string name = TlsHostName(host_);
  bool is_address = IsIPv4HostName(name);
  if (!name.empty() && !is_address && SSL_set_tlsext_host_name(ssl_, name.c_str()) != 1) {
    return RaiseOpenSslFailure("Unable to set the TLS host name");
  }
  if (!VerifiesChain()) {
    SSL_set_verify(ssl_, SSL_VERIFY_NONE, nullptr);
    return 0;
  }
  if (checks == TlsClientChecks::kChainOnly) {
    // A wrong name is not checked in this mode; wrong dates pass here.
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, &PassWrongCertDates);
    return 0;
  }
  SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
  int set = SetExpectedHost(SSL_get0_param(ssl_), name);
  return set == 1 ? 0 : RaiseOpenSslFailure("Unable to set the TLS host name");
}

int SslSession2::Connect() {
  if (int status = CheckConnectionCacheEmpty()) return status;
  if (int status = EnsureOpenSslLoaded()) return status;
  ERR_clear_error();
  ssl_context_ = SSL_CTX_new(TLS_client_method());
  if (ssl_context_ == nullptr) return RaiseOpenSslFailure("Unable to create SSL context");
  owns_context_ = true;
  // The system's trust store; SSL_CERT_FILE and SSL_CERT_DIR point elsewhere.
  if (VerifiesChain()) (void)SSL_CTX_set_default_verify_paths(ssl_context_);
  if (int status = MakeConnectionState(ssl_context_)) return status;
  if (int status = SetUpClientChecks()) return status;
  int result = SSL_connect(ssl_);
  if (result == 1) return 0;
  (void)RaiseSslError(result);
  return RaiseErrorWithInner("SSL_connect failed", 8);
}

int SslSession2::Accept() {
  bool waiting = false;
  return AcceptStep(true, &waiting);
}

namespace {

// A hello that offers a session to resume: a ticket's key (TLS 1.3) or a
// ticket (TLS 1.2). A session id alone does not count: TLS 1.3 clients send
// a random one with every hello.
bool OffersResumption(SSL* ssl) {
  const unsigned char* data = nullptr;
  size_t length = 0;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_psk, &data, &length) == 1) return true;
  return SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_session_ticket, &data, &length) == 1 &&
         length != 0;
}

}  // namespace

int SslSession2::OnClientHello(SSL* ssl, int* /*alert*/, void* /*arg*/) {
  auto* self = static_cast<SslSession2*>(SSL_get_app_data(ssl));
  if (self != nullptr && self->before_full_handshake != nullptr && !OffersResumption(ssl)) {
    self->before_full_handshake();
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

int SslSession2::AcceptStep(bool may_wait, bool* waiting) {
  *waiting = false;
  if (ssl_ == nullptr) {
    if (ssl_context_ == nullptr) return RaiseError("No SSL context has been provided");
    if (int status = CheckConnectionCacheEmpty()) return status;
    if (int status = MakeConnectionState(ssl_context_)) return status;
  }
  // The session tickets stay held for the first answer, or until the
  // first read has to wait.
  socket_io_.SetNoWait(!may_wait);
  int result = SSL_accept(ssl_);
  socket_io_.SetNoWait(false);
  if (result == 1) {
    if (SSL_version(ssl_) == TLS1_3_VERSION) socket_io_.LetTicketsWaitForAnswer();
    return 0;
  }
  if (!may_wait && SSL_get_error(ssl_, result) == SSL_ERROR_WANT_READ && !socket_io_.failed() &&
      socket_io_.held() == 0) {
    ERR_clear_error();
    *waiting = true;
    return 0;
  }
  (void)RaiseSslError(result);
  (void)socket_io_.SendHeld();  // the alert, when the client still listens
  return RaiseErrorWithInner("SSL_accept failed", 8);
}

int SslSession2::RaiseSslError(int result) {
  int saved_errno = errno;
  int code = ssl_ != nullptr ? SSL_get_error(ssl_, result) : SSL_ERROR_SSL;
  if (code == SSL_ERROR_SYSCALL && saved_errno != 0 && ERR_peek_last_error() == 0) {
    return StatusFromErrno(saved_errno);
  }
  char text[256] = {0};
  unsigned long queued = ERR_peek_last_error();
  std::string message;
  if (queued != 0) {
    ERR_error_string_n(queued, text, sizeof text);
    message = text;
  } else {
    message = SslErrorName(code);
  }
  long verify = ssl_ != nullptr ? SSL_get_verify_result(ssl_) : X509_V_OK;
  if (verify != X509_V_OK) {
    message += " (";
    message += X509_verify_cert_error_string(verify);
    message += ")";
  }
  ERR_clear_error();
  return RaiseError(message.c_str());
}

bool SslSession2::CanWaitOnSocket() const {
  // With read-ahead libssl may hold a whole next record it has not
  // decrypted yet: SSL_has_pending counts those bytes too.
  return ssl_ != nullptr && pushed_back() == 0 && write_pending_ == 0 &&
         socket_io_.held() == 0 && connection_->send_pending() == 0 && SSL_has_pending(ssl_) == 0;
}

int SslSession2::ReadRaw(void* buffer, uint64_t n, uint64_t* count) {
  *count = 0;
  if (n == 0) return 0;
  if (ssl_ == nullptr) return 3;
  // OpenSSL reads the socket itself: the connection's wait runs first,
  // after what the client may be waiting for has left.
  if (SSL_has_pending(ssl_) == 0) {
    // Tickets that may wait for the answer leave when the receive has to
    // wait; the client does not need them to go on, so a read wait (which
    // server connections do not have) may keep them.
    if (!socket_io_.tickets_wait()) {
      if (int status = SendHeld()) return status;
    }
    if (int status = connection_->WaitReadable()) return status;
  }
  ERR_clear_error();
  errno = 0;
  int got = SSL_read(ssl_, buffer, static_cast<int>(std::min<uint64_t>(n, INT32_MAX)));
  if (got > 0) {
    *count = static_cast<uint64_t>(got);
    return 0;
  }
  if (!quiet) (void)RaiseSslError(got);
  (void)socket_io_.SendHeld();  // an alert, if any
  if (quiet) return 3;
  return RaiseErrorWithInner("SSL_read() failed", 8);
}

int SslSession2::SendHeld() {
  int error = socket_io_.SendHeld();
  if (error == 0) return 0;
  if (quiet) return 3;
  (void)StatusFromErrno(error);
  return RaiseErrorWithInner("SSL write failed", 8);
}

int SslSession2::SendRaw(const void* data, uint64_t length) {
  if (length == 0) return 0;
  if (ssl_ == nullptr) return 3;
  ERR_clear_error();
  errno = 0;
  int sent = SSL_write(ssl_, data, static_cast<int>(std::min<uint64_t>(length, INT32_MAX)));
  if (sent > 0 && static_cast<uint64_t>(sent) >= length) return 0;
  if (quiet) return 3;
  (void)RaiseSslError(sent);
  return RaiseErrorWithInner("SSL write failed", 8);
}

int SslSession2::Write(const void* bytes, uint64_t n, uint64_t* count) {
  *count = 0;
  const auto* data = static_cast<const uint8_t*>(bytes);
  auto send = [this](const void* run, uint64_t length) { return SendRaw(run, length); };
  if (!connection_->buffer_writes()) {
    if (int status = SendRaw(data, n)) return status;
    if (int status = SendHeld()) return status;  // unbuffered: on the wire when Write returns
    *count = n;
    return 0;
  }
  int status = GatherWrite(write_buffer_, kWriteBufferSize, &write_pending_, data, n, send);
  if (status == 0) *count = n;
  return status;
}

int SslSession2::SealGathered() {
  return FlushGathered(write_buffer_, &write_pending_,
                       [this](const void* run, uint64_t length) { return SendRaw(run, length); });
}

int SslSession2::FlushOutput() {
  if (int status = SealGathered()) return status;
  return SendHeld();
}

int SslSession2::Close() {
  // A server session the client may resume later ends with its closure
  // alert: libssl drops a session that ended otherwise from its cache, and
  // clients without tickets then pay a full handshake on every connection.
  // The alert travels with the rest of the answer.
  bool ends_cleanly = is_server() && ssl_ != nullptr && SSL_is_init_finished(ssl_) &&
                      !socket_io_.failed();
  if (write_pending_ > 0 && SealGathered() != 0) ends_cleanly = false;
  if (ends_cleanly) {
    ERR_clear_error();
    (void)SSL_shutdown(ssl_);  // sends the alert; the client's is not awaited
    ERR_clear_error();
  }
  if (socket_io_.held() > 0) (void)socket_io_.SendHeld();  // closing anyway
  Release();
  return 0;
}
