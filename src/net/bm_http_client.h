// BmHttpClient: one outgoing HTTP/1.1 request, through any redirects, to
// its final reply.
//
// Used by the "http"/"https" URL schemes, the script function HttpRequest,
// the remote data, SOAP and cluster clients and the WebSocket client, each
// as a short-lived object it owns. ActivateRequest names method and URL;
// the caller sets the options and the body (not owned: it must outlive
// SendRequest) and calls SendRequest. With useSystemStack off the exchange
// runs over the server's own sockets and TLS sessions, with the keep-alive
// pool (connection_pool.h); on, through the WinINet or WinHTTP stand-in
// (system_http_stack.h). The cookie store (cookie_store.h) serves all but
// the clients made under an HttpOwnLoginScope.
//
// Credentials go out as a Basic "Authorization" header on the sockets, in
// answer to a Basic challenge through the system stacks, and are dropped
// when a redirect changes scheme, host or port; the default credentials
// go only to the origin they were set for. Header names and values with
// CR or LF, URL parts with any control byte and methods with a control
// byte or a blank are refused (3) before any transport runs. Redirects
// lead only to http and https. Transcripts of the exchange go to the log
// "http" ("lds" for remote data clients) when it exists, with the values
// of "Authorization" and "Cookie" masked. Reply bodies in gzip or deflate
// are decoded (WinINet: only with "WININET-HTTP-DECODING") up to
// "HTTP-MAX-DECODED-SIZE" bytes. Reads of a reply wait at most
// "HTTP-READ-TIMEOUT" for the next bytes and end when the server stops.
// A request whose reply is lost on a kept connection is sent again on a
// fresh one only when the request never fully left or is a GET or HEAD.
//
// One thread per object.
#pragma once

#include <cstdint>
#include <string>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/ref.h"
#include "base/t_file.h"
#include "util/bm_http_client.h"
#include "util/bm_url.h"
#include "util/name_value_list.h"
#include "util/url_scheme_table.h"

struct PooledConnection;
class BmTcpConn;
class SystemHttpExchange;

struct HttpCredentials {
  BmStr user;  // empty: no credentials
  BmStr password;
};

class BmHttpClient : public BmHttpClientRecord {
 public:
  static constexpr int kMaxRedirects = 8;

  BmHttpClient();
  ~BmHttpClient();
  BmHttpClient(const BmHttpClient&) = delete;
  BmHttpClient& operator=(const BmHttpClient&) = delete;

  // Method and URL, once: "HTTP request is alredy activated" (8) after.
  [[nodiscard]] int ActivateRequest(const BmStr& method, const BmUrl& target);
  // Appends a request header: 3 for an empty value, a name that is not an
  // HTTP token, or a control byte other than a tab in the value.
  [[nodiscard]] int AddHeader(const BmStr& name, const BmStr& value);
  // Sets (or replaces) "Content-Type"; an empty value does nothing, a
  // control byte other than a tab answers 3.
  [[nodiscard]] int SetContentType(const BmStr& value);
  // Runs the request. On 0: status, reason, responseHeaders, replyBody and
  // loadInfo (and the record's fields). Redirects 301, 302, 303, 307 are
  // followed (8 at most); a final status other than 200 is an error with
  // failOnError; 304 answers 3; 2 when the thread is asked to stop.
  [[nodiscard]] int SendRequest();

  // Options (the defaults are the Part of every caller that sets none).
  uint8_t ldsClient = 0;
  uint8_t useSystemStack = 0;
  uint8_t useProxy = 0;
  uint8_t keepAlive = 1;
  uint8_t compressLargeBody = 0;
  uint8_t compressAlways = 0;
  uint8_t followRedirects = 1;
  uint8_t askAuth = 0;
  uint8_t failOnError = 1;
  uint8_t webSocketUpgrade = 0;
  // Only serverAuth authenticates the request: no stored cookie goes out,
  // none received is stored, no default credentials are added.
  uint8_t ownLoginOnly = 0;
  // "host:port" of the proxy; set by the caller before SendRequest, it is
  // the request's own proxy (proxyOwn), whatever "HTTP-PROXY" says.
  BmStr proxy;
  uint8_t proxyOwn = 0;
  HttpCredentials serverAuth;
  uint8_t logOn = 0;
  BmStr logName;
  BmStr method;
  // url: the record's, the current request URL.
  const void* body = nullptr;
  uint64_t bodyLength = 0;

  // The last reply.
  uint64_t status = 0;
  BmStr reason;
  NameValueList responseHeaders;
  UrlResourceInfo loadInfo;
  BmBlock replyBody;
  uint8_t activated = 0;
  NameValueList requestHeaders;

  // The exchange under way. headerText: the header lines handed to a
  // system stack (useSystemStack on).
  BmStr headerText;
  Ref<TFile> connection;
  uint8_t upgraded = 0;
  uint8_t tunnelEstablished = 0;

  // The reply's error text: "X-Error-Msg" (RFC 2047), "X-Error-Message"
  // (URL- or entity-decoded), or the JSON error body's message.
  BmStr GetResponseErrorText();

 private:
  [[nodiscard]] int PrepareRequest();
  // 3 for a control byte or a blank in a URL part or the method, and for a
  // request header that AddHeader would refuse.
  [[nodiscard]] int CheckRequestText() const;
  [[nodiscard]] int RunExchange();
  [[nodiscard]] int FollowRedirect(bool* followed, int* redirects);
  [[nodiscard]] int CheckReplyStatus();
  // The transport over the own sockets (http_exchange.cpp).
  [[nodiscard]] int SendOverSockets();
  [[nodiscard]] int ConnectTarget(const BmStr& target, bool secure);
  [[nodiscard]] int StartTls();
  [[nodiscard]] int WriteRequest(const BmStr& request_target);
  [[nodiscard]] int ReadFinalReply();
  // The system stacks (http_system_exchange.cpp): WinINet is the default,
  // WinHTTP with "WINHTTP" or for a WebSocket upgrade.
  [[nodiscard]] int SendOverWinInet();
  [[nodiscard]] int SendOverWinHttp();
  [[nodiscard]] int SendOverSystemStack(bool winhttp);
  [[nodiscard]] int RunSystemExchange(bool winhttp, SystemHttpExchange* exchange);
  [[nodiscard]] int ReadSystemReply(bool winhttp, SystemHttpExchange* exchange);
  [[nodiscard]] int ReadSystemBody(bool winhttp, SystemHttpExchange* exchange, BmBlock* raw);
  [[nodiscard]] int RaiseSystemSendFailure(bool winhttp, int status, int64_t error_code);
  void TranscribeReplyBody(bool encoded_skipped);
  void FinishTranscript(int result);
  [[nodiscard]] int ReadResponseHead(TFile* stream);
  [[nodiscard]] int GetContentLength(bool* known, uint64_t* length);
  [[nodiscard]] int ReadResponseBody();
  [[nodiscard]] int DecodeContentEncoding(BmBlock* raw);
  void EndExchange(int result, bool keep);
  void WriteRequestLine(const BmStr& verb, const BmStr& target);
  void WriteHeaderLine(const char* name, const BmStr& value);
  void WriteDefaultHeaders();
  void Transcribe(const char* bytes, uint64_t n);
  void FlushTranscript(bool with_marker);

  uint8_t connectPending = 0;
  PooledConnection* poolEntry = nullptr;
  BmTcpConn* plainConnection = nullptr;  // the TCP connection below a TLS session (borrowed)
  BmStr transcript;
};

// While one lives, the HTTP clients created on its thread authenticate with
// their own credentials alone (ownLoginOnly): for callers that must never
// be served as another caller's login (a session cookie that an earlier
// request received, or the process's default credentials). Nests.
class HttpOwnLoginScope {
 public:
  HttpOwnLoginScope();
  ~HttpOwnLoginScope();
  HttpOwnLoginScope(const HttpOwnLoginScope&) = delete;
  HttpOwnLoginScope& operator=(const HttpOwnLoginScope&) = delete;

 private:
  bool saved_;
};

// Reads a chunked body into the block: 7 when the stream ends before the
// last (0-size) chunk.
[[nodiscard]] int ReadChunkedBody(TFile* stream, BmBlock* block);
// GET and HEAD (any case): the methods sent again when their reply is lost.
bool IsRepeatableMethod(const BmStr& method);
// Raises that the reply to method and the URL text was lost and the
// request not repeated, with status as the inner error; 8.
[[nodiscard]] int RaiseLostReply(const BmStr& method, const std::string& where, int status);
