/*
 * Sends one HTTP/1.1 request over a direct, proxied or TLS connection and hands back the reply
 * head as text and the body in pieces. Send runs SendOnce, which takes a kept connection or calls
 * Connect, then WriteRequest, ReadHead and PrepareBody; the last of these fixes how Read finds the
 * end of the body, so Read needs a Send that succeeded. The destructor reads the flags they leave,
 * keepAllowed_ and bodyComplete_, to decide whether the connection may serve another request.
 */
#include "net/system_http_stack.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/thread_error.h"
#include "net/bm_tcp_conn.h"
#include "net/connection_pool.h"
#include "net/http_client_settings.h"
#include "net/tcp_connect.h"

namespace {

constexpr int64_t kErrorInternetInternal = 12004;
constexpr uint64_t kLargestHead = 1 << 20;

std::atomic<SystemHttpStep> injected_failure{SystemHttpStep::kNone};

// Compares the whole value, ignoring case; a missing header is no match. A reply without a
// Connection line is therefore not kept, even though HTTP/1.1 would allow it.
bool HeaderIs(const NameValueList& headers, const char* name, const char* value) {
  const char* found = headers.GetValue(name);
  return found != nullptr && strcasecmp(found, value) == 0;
}

bool IsBasicChallenge(const NameValueList& headers) {
  // A server may offer several schemes on separate lines, such as Negotiate and then Basic, so
  // every pair is looked at instead of one value by name.
  for (NameValuePair* pair : headers.pairs) {
    if (strcasecmp(pair->name.Text(), "WWW-Authenticate") == 0 &&
        strncasecmp(pair->value.Text(), "Basic", 5) == 0)
      return true;
  }
  return false;
}

std::string HostField(const SystemHttpRequest& request) {
  std::string host(request.host.Text(), request.host.length);
  // The port is left out only when it is the scheme's default: secure with 8443 gives "name:8443",
  // secure with 443 just "name".
  if (request.port != (request.secure ? 443 : 80)) host += ":" + std::to_string(request.port);
  return host;
}

}  // namespace

void SetSystemHttpFailureForTest(SystemHttpStep step) { injected_failure = step; }

int SystemHttpExchange::CheckStep(SystemHttpStep step) {
  SystemHttpStep expected = step;
  // kNone is ruled out first because it is also the idle value and would match it. The exchange
  // clears the failure as it matches, so it fires once; a different step leaves it armed.
  if (step == SystemHttpStep::kNone ||
      !injected_failure.compare_exchange_strong(expected, SystemHttpStep::kNone))
    return 0;
  return StatusFromWin32Error(kErrorInternetInternal);
}

// Unread body bytes would be taken for the next reply's head, so a connection is kept only after
// its body was read to the end.
SystemHttpExchange::~SystemHttpExchange() { Finish(keepAllowed_ && bodyComplete_); }

void SystemHttpExchange::Finish(bool keep) {
  if (poolEntry_ != nullptr) {
    // Our reference goes before the entry is released, as another request may take the entry from
    // then on. Clearing poolEntry_ lets Finish run again from the destructor after Send has called
    // it.
    connection_.Reset();
    ReleasePooledConnection(poolEntry_, keep);
    poolEntry_ = nullptr;
  } else if (TFile* conn = connection_.Detach()) {
    (void)conn->Close();  // the exchange is over either way
  }
}

Ref<TFile> SystemHttpExchange::TakeConnection() { return std::move(connection_); }

int SystemHttpExchange::Connect(const SystemHttpRequest& request, int64_t* error_code) {
  uint32_t address = 0;
  uint16_t port = request.port;
  bool proxied = !request.proxy.IsEmpty();
  // With a proxy, the port comes from the proxy text and replaces request.port; a proxy text
  // without one would give port 0. A direct connection passes no port pointer, so request.port
  // stands.
  int status = proxied ? ResolveHostAddress(request.proxy, &address, &port)
                       : ResolveHostAddress(request.host, &address, nullptr);
  if (status != 0) {
    *error_code = kErrorInternetNameNotResolved;
    return status;
  }
  BmTcpConn* tcp = nullptr;
  if (int opened = OpenTcpConnection(address, port, &tcp, true)) {
    *error_code = kErrorInternetCannotConnect;
    return opened;
  }
  ArmHttpConnection(tcp);
  // Adopted before the tunnel and TLS steps: OpenTunnel talks through connection_, and if either
  // step fails Finish still has the connection to close.
  connection_ = Ref<TFile>::Adopt(tcp);
  if (proxied && request.secure) {
    if (int tunnel = OpenTunnel(request, error_code)) return tunnel;
  }
  if (request.secure) {
    BmConnWrapper* session = nullptr;
    // TLS starts only after the proxy has answered CONNECT in plain text, and it is given the
    // target host, not the proxy.
    if (int tls = CreateClientTlsSession(tcp, request.host, &session, request.tlsChecks)) {
      *error_code = kErrorInternetInvalidResponse;
      return tls;
    }
    connection_ = Ref<TFile>::Adopt(session);  // the session holds the TCP connection
  }
  // Stored last, so that the entry gets the TLS session rather than the bare TCP connection
  // beneath it.
  if (poolEntry_ != nullptr) SetPooledConnection(poolEntry_, connection_.get());
  return 0;
}

int SystemHttpExchange::OpenTunnel(const SystemHttpRequest& request, int64_t* error_code) {
  std::string target = std::string(request.host.Text()) + ":" + std::to_string(request.port);
  std::string head = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  uint64_t count = 0;
  int status = connection_->Write(head.data(), head.size(), &count);
  if (status == 0) status = connection_->FlushOutput();
  // This fills status_ and the header fields with the proxy's answer; the ReadHead after the real
  // request overwrites them.
  if (status == 0) status = ReadHead();
  if (status == 0 && status_ != 200) {
    status = RaiseError(("Proxy refused the tunnel: HTTP " + std::to_string(status_)).c_str());
  }
  if (status != 0) *error_code = kErrorInternetCannotConnect;
  return status;
}

int SystemHttpExchange::WriteRequest(const SystemHttpRequest& request, bool with_auth) {
  std::string target(request.objectName.Text(), request.objectName.length);
  if (!request.proxy.IsEmpty() && !request.secure) target = "http://" + HostField(request) + target;
  std::string head = std::string(request.method.Text()) + " " + target + " HTTP/1.1\r\n";
  head += "Host: " + HostField(request) + "\r\n";
  head.append(request.headerText.Text(), request.headerText.length);
  if (with_auth) {
    BmStr value = MakeBasicAuthValue(request.credentials.user, request.credentials.password);
    head += std::string("Authorization: ") + value.Text() + "\r\n";
  }
  if (request.webSocketUpgrade) {
    head += "Connection: Upgrade\r\nUpgrade: websocket\r\n";
  } else {
    head += request.keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
  }
  bool bodiless = strcasecmp(request.method.Text(), "GET") == 0 ||
                  strcasecmp(request.method.Text(), "HEAD") == 0;
  // A POST with an empty body still sends "Content-Length: 0", so the server does not have to
  // guess; an empty GET or HEAD sends no such line.
  if (request.bodyLength > 0 || !bodiless)
    head += "Content-Length: " + std::to_string(request.bodyLength) + "\r\n";
  head += "\r\n";
  uint64_t count = 0;
  if (int status = connection_->Write(head.data(), head.size(), &count)) return status;
  if (request.bodyLength > 0) {
    if (int status = connection_->Write(request.body, request.bodyLength, &count)) return status;
  }
  return connection_->FlushOutput();
}

// Builds two copies of the head: raw keeps the status line and CR LF ends for the caller, block
// has only the header lines, ended by LF, for parsing. Each pass reads one complete head and
// replaces the previous one's fields.
int SystemHttpExchange::ReadHead() {
  for (;;) {
    BmStr line;
    do {
      if (int status = connection_->ReadLine(&line)) return status;
    } while (line.IsEmpty());
    std::string raw(line.Text(), line.length);
    raw += "\r\n";
    std::string block;
    for (;;) {
      if (int status = connection_->ReadLine(&line)) return status;
      if (line.IsEmpty()) break;
      // Bounds the memory a server can make us use for one head to about 1 MiB.
      if (raw.size() + line.length > kLargestHead) return 13;
      raw.append(line.Text(), line.length);
      raw += "\r\n";
      block.append(line.Text(), line.length);
      block += '\n';
    }
    raw += "\r\n";
    unsigned long long code = 0;
    // The starred fields are not counted, so "HTTP/1.1 200 OK" yields 1 and code 200. A line that
    // does not fit leaves status_ at 0.
    status_ = sscanf(raw.c_str(), "HTTP/%*d.%*d %llu", &code) == 1 ? code : 0;
    headers_.Clear();
    if (int status = headers_.ReadHeaderText(block, false, false)) return status;
    // Interim replies stay inside the stack; a 101 is final for the caller.
    if (status_ >= 100 && status_ < 200 && status_ != 101) continue;
    return rawHeaders_.AssignBytes(raw.data(), raw.size());
  }
}

int SystemHttpExchange::PrepareBody(const SystemHttpRequest& request) {
  bodyKind_ = BodyKind::kNone;
  bodyComplete_ = true;
  buffered_.size = 0;
  bufferedAt_ = 0;
  bool head_only = strcasecmp(request.method.Text(), "HEAD") == 0;
  // These replies have no body whatever their headers say; a HEAD reply may carry a
  // Content-Length, and waiting for those bytes would hang.
  if (head_only || status_ < 200 || status_ == 204 || status_ == 304) {
    keepAllowed_ = HeaderIs(headers_, "Connection", "keep-alive");
    return 0;
  }
  bodyComplete_ = false;
  const char* length = headers_.GetValue("Content-Length");
  // Chunked coding is tested first because it overrides a Content-Length. The whole body is
  // decoded into memory here, within Send.
  if (HeaderIs(headers_, "Transfer-Encoding", "chunked")) {
    int status = ReadChunkedBody(connection_.get(), &buffered_);
    // Status 7 means the connection ended early: the bytes received are still served, but
    // bodyComplete_ stays false and the connection is not kept.
    if (status != 0 && status != 7) return status;
    bodyKind_ = BodyKind::kBuffered;
    bodyComplete_ = status == 0;
  } else if (length != nullptr && *length >= '0' && *length <= '9') {
    bodyKind_ = BodyKind::kLength;
    remaining_ = strtoull(length, nullptr, 10);
    bodyComplete_ = remaining_ == 0;
  } else {
    bodyKind_ = BodyKind::kToEnd;
  }
  // A body that runs to the connection's end leaves nothing to reuse.
  keepAllowed_ = bodyKind_ != BodyKind::kToEnd && HeaderIs(headers_, "Connection", "keep-alive");
  return 0;
}

int SystemHttpExchange::Read(void* buffer, uint64_t n, uint64_t* count) {
  *count = 0;
  switch (bodyKind_) {
    case BodyKind::kNone:
      return 0;
    case BodyKind::kBuffered: {
      uint64_t left = buffered_.size - bufferedAt_;
      *count = std::min(n, left);
      memcpy(buffer, buffered_.data + bufferedAt_, *count);
      bufferedAt_ += *count;
      return 0;
    }
    case BodyKind::kLength: {
      if (remaining_ == 0) return 0;
      // Asking for no more than remaining_ keeps the read from waiting for bytes past the body:
      // with n 4096 and 100 left, it asks for 100.
      int status = connection_->Read(buffer, std::min(n, remaining_), count);
      if (status == 7) return 0;  // the connection ended the body early
      if (status != 0) return status;
      remaining_ -= *count;
      bodyComplete_ = remaining_ == 0;
      return 0;
    }
    case BodyKind::kToEnd:
      // Any end of the connection ends such a body.
      if (connection_->Read(buffer, n, count) != 0) {
        *count = 0;
        bodyComplete_ = true;
      }
      return 0;
  }
  return 0;
}

int SystemHttpExchange::SendOnce(const SystemHttpRequest& request, bool with_auth,
                                 int64_t* error_code) {
  if (request.keepAlive && !request.webSocketUpgrade && poolEntry_ == nullptr) {
    // Connections set up differently must not be mixed, so TLS checks, host with port, proxy and
    // tunnelling are all part of the key.
    PoolKey key = MakePoolKey(request.pool, request.secure, request.tlsChecks,
                              BmStr::FromText(HostField(request).c_str()), request.proxy,
                              request.secure && !request.proxy.IsEmpty());
    int status = 0;
    poolEntry_ = AcquirePooledConnection(false, key, &status);
    if (poolEntry_ == nullptr) return status;
    if (poolEntry_->connection) {
      connection_ = poolEntry_->connection;
      reused_ = true;
    }
  }
  for (;;) {
    if (!connection_) {
      if (int status = Connect(request, error_code)) return status;
    }
    int status = WriteRequest(request, with_auth);
    bool written = status == 0;
    if (written) status = ReadHead();
    // A kept connection the server has closed meanwhile: one fresh try,
    // unless the server may have acted on a request not safe to repeat.
    bool repeatable = !written || IsRepeatableMethod(request.method);
    // Example: a POST fully written on a kept connection whose reply is lost ends here, but one
    // whose write failed is sent again below. Status 2 is passed on without a retry.
    if (status != 0 && status != 2 && reused_ && !repeatable) {
      *error_code = kErrorInternetInvalidResponse;
      std::string where = std::string(request.secure ? "https://" : "http://") +
                          HostField(request) + request.objectName.Text();
      return RaiseLostReply(request.method, where, status);
    }
    if (status != 0 && status != 2 && reused_) {
      // With reused_ cleared, a second failure is returned, so there is one retry at most.
      // poolEntry_ stays held, and Connect puts the new connection into it.
      reused_ = false;
      connection_.Reset();
      DropPooledConnection(poolEntry_);
      continue;
    }
    if (status != 0) {
      *error_code = kErrorInternetInvalidResponse;
      return status;
    }
    return PrepareBody(request);
  }
}

int SystemHttpExchange::Send(const SystemHttpRequest& request, int64_t* error_code) {
  *error_code = 0;
  if (int status = SendOnce(request, false, error_code)) return status;
  if (status_ != 401 || request.credentials.user.IsEmpty() || !IsBasicChallenge(headers_)) return 0;
  // The challenge is answered once, on a fresh connection.
  Finish(false);
  // SendOnce sets this again only if the newly acquired entry holds a connection. Left true, a
  // failure on a new connection would pass for a stale kept one.
  reused_ = false;
  return SendOnce(request, true, error_code);
}
