// SystemHttpExchange: the stand-in of the system HTTP stacks (WinINet and
// WinHTTP) that BmHttpClient's two system transports call.
//
// This platform has neither library. The stand-in takes the inputs those
// stacks take (host, port, secure flag, method, object name, header text,
// body, keep-alive switch, credentials, proxy) and gives their outputs: the
// raw reply head as text and the body bytes with any chunked coding
// undone. It runs over the server's own sockets and TLS sessions; kept
// connections live in the keep-alive pool (connection_pool.h) under each
// stack's own entries, never shared with the socket transport. As the
// system stacks do, it follows no redirect, keeps no cookies, and answers
// one Basic challenge with the credentials (no "Authorization" goes out
// before the challenge). A reply lost on a kept connection is asked for
// again on a fresh one only when the request never fully left or is a
// GET or HEAD.
//
// Failures keep the system's classification: name not resolved
// (kErrorInternetNameNotResolved), server unreachable
// (kErrorInternetCannotConnect) or another code; the cause is the thread's
// current error. One exchange object per request, one thread.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/ref.h"
#include "base/t_file.h"
#include "net/bm_conn_wrapper.h"
#include "net/bm_http_client.h"
#include "net/connection_pool.h"
#include "util/name_value_list.h"

// Error codes of the system stacks that callers tell apart.
constexpr int64_t kErrorInternetNameNotResolved = 12007;
constexpr int64_t kErrorInternetCannotConnect = 12029;
constexpr int64_t kErrorInternetInvalidResponse = 12152;

// The calls a test may make fail (with code 12004, an internal error).
enum class SystemHttpStep { kNone, kConnect, kOpenRequest, kAddHeaders, kQueryInfo };

struct SystemHttpRequest {
  BmStr host;  // a name or IPv4 address, no port
  uint16_t port = 80;
  bool secure = false;
  BmStr method;      // sent as given
  BmStr objectName;  // path and query
  BmStr headerText;  // whole lines, each ending in CR LF
  const void* body = nullptr;
  uint64_t bodyLength = 0;
  bool keepAlive = true;
  bool webSocketUpgrade = false;
  HttpCredentials credentials;
  TlsClientChecks tlsChecks = TlsClientChecks::kFull;
  BmStr proxy;                           // "host:port"; empty: a direct connection
  PoolOwner pool = PoolOwner::kWinInet;  // whose kept connections it may use
};

// Host and port of a URL's host field ("name" or "name:port"; without a
// port 443 when secure, else 80); 13 for a port that is not 1 to 5 digits
// within range.
[[nodiscard]] int SplitUrlHostField(const BmStr& field, bool secure, BmStr* host, uint16_t* port);

class SystemHttpExchange {
 public:
  SystemHttpExchange() = default;
  ~SystemHttpExchange();
  SystemHttpExchange(const SystemHttpExchange&) = delete;
  SystemHttpExchange& operator=(const SystemHttpExchange&) = delete;

  // Raises the injected failure of step, if any, as StatusFromWin32Error
  // does and answers its status; 0 when the step is not to fail.
  [[nodiscard]] static int CheckStep(SystemHttpStep step);

  // Connects (or reuses a kept connection), sends the request and reads
  // the final reply head. On failure *error_code classifies it.
  [[nodiscard]] int Send(const SystemHttpRequest& request, int64_t* error_code);
  // The reply head: status line and header lines, CR LF separated, an
  // empty line at the end.
  const BmStr& raw_headers() const { return rawHeaders_; }
  // Up to n body bytes; *count 0 at the end of the body. A connection
  // that ends early ends the body (the caller sees fewer bytes).
  [[nodiscard]] int Read(void* buffer, uint64_t n, uint64_t* count);
  // After an accepted upgrade (101): the connection, for the caller.
  Ref<TFile> TakeConnection();

 private:
  [[nodiscard]] int Connect(const SystemHttpRequest& request, int64_t* error_code);
  [[nodiscard]] int OpenTunnel(const SystemHttpRequest& request, int64_t* error_code);
  [[nodiscard]] int WriteRequest(const SystemHttpRequest& request, bool with_auth);
  [[nodiscard]] int ReadHead();
  [[nodiscard]] int PrepareBody(const SystemHttpRequest& request);
  [[nodiscard]] int SendOnce(const SystemHttpRequest& request, bool with_auth, int64_t* error_code);
  void Finish(bool keep);

  Ref<TFile> connection_;
  PooledConnection* poolEntry_ = nullptr;
  BmStr rawHeaders_;
  uint64_t status_ = 0;
  NameValueList headers_;
  bool reused_ = false;
  // The body: by length, buffered (chunked), or up to the connection's end.
  enum class BodyKind { kNone, kLength, kBuffered, kToEnd } bodyKind_ = BodyKind::kNone;
  uint64_t remaining_ = 0;
  BmBlock buffered_;
  uint64_t bufferedAt_ = 0;
  bool bodyComplete_ = false;
  bool keepAllowed_ = false;
};

// Test seam: the step that fails next (kNone: none), for one call.
void SetSystemHttpFailureForTest(SystemHttpStep step);
// Test seam: the next WinHTTP exchange opens a new session (and takes its
// client's proxy).
void ResetWinHttpSessionForTest();
