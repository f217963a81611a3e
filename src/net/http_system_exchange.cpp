// BmHttpClient's two system transports, WinINet (the default) and WinHTTP,
// over the stand-in of the system stacks (system_http_stack.h). Each step
// that stands for a named library call keeps that call's failure line in
// the client's log.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/runtime_hooks.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "base/ui_text.h"
#include "net/bm_http_client.h"
#include "net/cookie_store.h"
#include "net/http_client_settings.h"
#include "net/system_http_stack.h"

namespace {

// Most bytes asked for in one read when the length is known, for both transports in spite of the
// name.
constexpr uint64_t kWinInetReadCap = 10485760;
// Piece sizes for bodies of unknown length; each read is preceded by a Reserve of this many bytes.
constexpr uint64_t kWinInetUnknownPiece = 1048576;
constexpr uint64_t kWinHttpPiece = 16384;

// The WinHTTP session: its proxy is fixed by the client that opens it.
std::mutex winhttp_session_lock;
// The first WinHTTP client to send opens the session and so settles the proxy for later ones. Read
// and written under winhttp_session_lock.
bool winhttp_session_open = false;
BmStr winhttp_session_proxy;

}  // namespace

// "h:8080" gives "h" and 8080; "h" alone gives port 443 or 80, depending on secure. 13 for an
// empty, non-numeric or too large port.
int SplitUrlHostField(const BmStr& field, bool secure, BmStr* host, uint16_t* port) {
  const char* text = field.Text();
  const char* colon = strrchr(text, ':');
  if (colon == nullptr) {
    *host = field;
    *port = secure ? 443 : 80;
    return 0;
  }
  if (colon[1] == 0) return 13;
  uint32_t value = 0;
  for (const char* p = colon + 1; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 13;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    // Checked after each digit, so value cannot wrap.
    if (value > 65535) return 13;
  }
  *port = static_cast<uint16_t>(value);
  return host->AssignBytes(text, static_cast<uint64_t>(colon - text));
}

namespace {

// Whether a no_proxy list names host (exact names, ".suffix" or "suffix"
// domain matches, "*" for all).
bool BypassesProxy(const char* list, const std::string& host) {
  std::string entries(list);
  size_t at = 0;
  while (at <= entries.size()) {
    size_t end = entries.find(',', at);
    if (end == std::string::npos) end = entries.size();
    std::string entry = entries.substr(at, end - at);
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    // Without its leading dot ".example.com" also matches the host "example.com" itself.
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry == "*") return true;
    if (!entry.empty() && host.size() >= entry.size() &&
        strcasecmp(host.c_str() + host.size() - entry.size(), entry.c_str()) == 0 &&
        (host.size() == entry.size() || host[host.size() - entry.size() - 1] == '.'))
      return true;
    at = end + 1;
  }
  return false;
}

// The machine's proxy for WinINet: "HTTP-PROXY", else the environment's
// http_proxy/https_proxy unless no_proxy names the host. "host:port" or
// empty.
BmStr WinInetProxy(bool secure, const BmStr& host) {
  // The configured proxy comes first, and no_proxy is not consulted for it.
  if (HttpProxyInUse.load() && !HttpProxyHost.IsEmpty()) {
    std::string text(HttpProxyHost.Text());
    if (HttpProxyPort != 0) text += ":" + std::to_string(HttpProxyPort);
    return BmStr::FromText(text.c_str());
  }
  const char* value = getenv(secure ? "https_proxy" : "http_proxy");
  // The upper-case name counts only when the lower-case one is absent. One that is set but empty
  // means no proxy.
  if (value == nullptr) value = getenv(secure ? "HTTPS_PROXY" : "HTTP_PROXY");
  if (value == nullptr || *value == 0) return BmStr();
  const char* bypass = getenv("no_proxy");
  if (bypass == nullptr) bypass = getenv("NO_PROXY");
  if (bypass != nullptr && BypassesProxy(bypass, host.Text())) return BmStr();
  std::string text(value);
  size_t scheme = text.find("://");
  if (scheme != std::string::npos) text.erase(0, scheme + 3);
  text = text.substr(0, text.find('/'));
  if (size_t at = text.rfind('@'); at != std::string::npos) text.erase(0, at + 1);
  if (text.find(':') == std::string::npos) text += ":80";
  return BmStr::FromText(text.c_str());
}

// The proxy of the one WinHTTP session, fixed when it opens.
BmStr OpenWinHttpSession(bool use_proxy) {
  std::lock_guard<std::mutex> guard(winhttp_session_lock);
  // Later calls skip this block, so their use_proxy has no effect and they get the proxy the first
  // caller fixed, which is empty for a direct session.
  if (!winhttp_session_open) {
    if (use_proxy && !HttpProxyHost.IsEmpty()) {
      std::string text(HttpProxyHost.Text());
      if (HttpProxyPort != 0) text += ":" + std::to_string(HttpProxyPort);
      winhttp_session_proxy = BmStr::FromText(text.c_str());
    }
    winhttp_session_open = true;
  }
  return winhttp_session_proxy;
}

}  // namespace

void ResetWinHttpSessionForTest() {
  std::lock_guard<std::mutex> guard(winhttp_session_lock);
  // The next client opens the session again and takes the proxy settings as they are then.
  winhttp_session_open = false;
  winhttp_session_proxy = BmStr();
}

int BmHttpClient::SendOverWinInet() { return SendOverSystemStack(false); }

int BmHttpClient::SendOverWinHttp() { return SendOverSystemStack(true); }

int BmHttpClient::SendOverSystemStack(bool winhttp) {
  SystemHttpExchange exchange;
  int result = RunSystemExchange(winhttp, &exchange);
  // RunSystemExchange empties the transcript when it refuses the host field, so this case ends
  // without a log entry.
  if (result == 13 && transcript.IsEmpty()) return result;
  // The exchange ends with this method, so an upgraded connection has to be taken out of it first.
  if (upgraded) connection = exchange.TakeConnection();
  FinishTranscript(result);
  return result;
}

int BmHttpClient::RunSystemExchange(bool winhttp, SystemHttpExchange* exchange) {
  const char* scheme = url.scheme.Text();
  // "wss" is known to the WinHTTP transport only.
  bool secure = strcasecmp(scheme, "https") == 0 || (winhttp && strcasecmp(scheme, "wss") == 0);
  SystemHttpRequest request;
  // The client's own proxy goes before the session's and the machine's.
  if (proxyOwn) {
    request.proxy = proxy;
  } else {
    request.proxy = winhttp ? OpenWinHttpSession(useProxy != 0) : BmStr();
    // Remembered so that RaiseSystemSendFailure can name the proxy that was not reached.
    if (winhttp && useProxy) proxy = request.proxy;
  }
  if (logOn) {
    transcript = StrConcat(StrConcatText(winhttp ? "![" : "[", method),
                           StrConcat(StrConcatText("] ", url.ToText()), BmStr::FromText("\r\n")));
    if (!serverAuth.user.IsEmpty())
      transcript = StrConcat(transcript, StrConcat(StrConcatText("[LOGIN] ", serverAuth.user),
                                                   BmStr::FromText("\r\n")));
  }
  if (SplitUrlHostField(url.host, secure, &request.host, &request.port) != 0) {
    transcript = BmStr();  // nothing was sent
    return 13;
  }
  if (winhttp && strcmp(request.host.Text(), "localhost") == 0)
    request.host = BmStr::FromText("127.0.0.1");
  // Comes after the split because no_proxy entries are compared with the host without its port.
  if (!winhttp && !proxyOwn) request.proxy = WinInetProxy(secure, request.host);
  if (int status = SystemHttpExchange::CheckStep(SystemHttpStep::kConnect)) {
    if (!winhttp) WriteLogLine(logName.Text(), "InternetConnectA() failed", 255);
    return status;
  }
  request.secure = secure;
  request.method = method.ToUpper();
  request.objectName =
      url.query.IsEmpty() ? url.path : StrConcat(url.path, StrConcatText("?", url.query));
  if (int status = SystemHttpExchange::CheckStep(SystemHttpStep::kOpenRequest)) {
    if (!winhttp) WriteLogLine(logName.Text(), "HttpOpenRequestA() failed", 255);
    return status;
  }
  // Fills headerText by way of WriteHeaderLine, so it has to run before the test and the copy into
  // the request below.
  WriteDefaultHeaders();
  if (logOn) Transcribe("\r\n", 2);
  if (!headerText.IsEmpty()) {
    if (int status = SystemHttpExchange::CheckStep(SystemHttpStep::kAddHeaders)) {
      WriteLogLine(
          logName.Text(),
          winhttp ? "WinHttpAddRequestHeaders() failed" : "HttpAddRequestHeadersA() failed", 255);
      return status;
    }
  }
  if (logOn) {
    if (bodyLength > 0) Transcribe(static_cast<const char*>(body), bodyLength);
    Transcribe("\r\n\r\n", 4);
    FlushTranscript(true);
  }
  request.headerText = headerText;
  request.body = body;
  request.bodyLength = bodyLength;
  // WinINet keeps its connections whatever the client asks.
  request.keepAlive = winhttp ? keepAlive != 0 : true;
  // Each stack has its own pool owner, so WinINet and WinHTTP requests do not share kept
  // connections.
  request.pool = winhttp ? PoolOwner::kWinHttp : PoolOwner::kWinInet;
  request.webSocketUpgrade = winhttp && webSocketUpgrade;
  // Credentials travel as a field of the request here, while WriteRequest sends them as an
  // Authorization header.
  request.credentials = serverAuth;
  // TlsVerifyCert matters to WinINet only: turned off, it still leaves the chain check. WinHTTP
  // keeps the full checks either way.
  request.tlsChecks =
      winhttp || TlsVerifyCert.load() ? TlsClientChecks::kFull : TlsClientChecks::kChainOnly;
  int64_t error_code = 0;
  if (int status = exchange->Send(request, &error_code)) {
    return RaiseSystemSendFailure(winhttp, status, error_code);
  }
  return ReadSystemReply(winhttp, exchange);
}

// Turns a failed send into a message for the user and returns 8, except for a stop request, which
// passes through unchanged.
int BmHttpClient::RaiseSystemSendFailure(bool winhttp, int status, int64_t error_code) {
  if (status == 2) return status;  // asked to stop
  if (error_code == kErrorInternetNameNotResolved) {
    BmStr message = FormatUiText("errors.host_xxx_not_found", url.host.Text());
    (void)RaiseUserErrorWithInner(message.Text(), status);
    return 8;
  }
  // Names the host the client tried to connect to: the proxy when the client or the WinHTTP
  // session uses one, otherwise the URL's host.
  const BmStr& named = (proxyOwn || (winhttp && useProxy)) && !proxy.IsEmpty() ? proxy : url.host;
  BmStr message = FormatUiText("errors.unable_to_connect_to_host_xxx", named.Text());
  // A plain refusal needs no more detail; for other errors the send status is kept as the inner
  // error.
  if (error_code == kErrorInternetCannotConnect) {
    (void)RaiseUserError(message.Text());
  } else {
    (void)RaiseUserErrorWithInner(message.Text(), status);
  }
  return 8;
}

int BmHttpClient::ReadSystemReply(bool winhttp, SystemHttpExchange* exchange) {
  if (int status = SystemHttpExchange::CheckStep(SystemHttpStep::kQueryInfo)) {
    WriteLogLine(logName.Text(), "HttpQueryInfoA() failed", 255);
    return status;
  }
  const BmStr& raw_head = exchange->raw_headers();
  // The header text is read as a stream, so the parser of the socket transport serves here too.
  TReadBufFile reader(raw_head.Text(), raw_head.length);
  if (int status = ReadResponseHead(&reader)) {
    WriteLogLine(logName.Text(), "[ERROR]: Unable to read response header", 255);
    // The head could not be parsed, so its raw text goes into the log.
    Transcribe(raw_head.Text(), raw_head.length);
    return status;
  }
  for (NameValuePair* pair : responseHeaders.pairs) {
    if (!ownLoginOnly && strcasecmp(pair->name.Text(), "Set-Cookie") == 0)
      (void)StoreResponseCookie(url, pair->value);  // a refused cookie is dropped
  }
  if (winhttp && webSocketUpgrade && status == 101) {
    // Returns before the body is read. SendOverSystemStack then takes the connection over from the
    // exchange.
    upgraded = 1;
    return 0;
  }
  BmBlock raw;
  if (int status = ReadSystemBody(winhttp, exchange, &raw)) {
    // Keeps the part of a body with a known length that did arrive; ReadSystemBody leaves nothing
    // when the length was unknown.
    replyBody.Assign(raw);
    return status;
  }
  // WinINet decodes only when told to; WinHTTP's client always does.
  bool decode = winhttp || WinInetHttpDecoding.load();
  if (decode) {
    if (int status = DecodeContentEncoding(&raw)) return status;
  } else {
    replyBody.Assign(raw);
    // A size that differs is the only sign that the copy failed.
    if (replyBody.size != raw.size) return 5;
  }
  // After WinINet a reply with a Content-Encoding header is not logged, even if it was decoded
  // above.
  TranscribeReplyBody(!winhttp);
  return 0;
}

// Reads up to the announced length, or without one until a read brings no bytes. A zero count is
// therefore an error in the first case and the normal end in the second.
int BmHttpClient::ReadSystemBody(bool winhttp, SystemHttpExchange* exchange, BmBlock* raw) {
  bool known = false;
  uint64_t length = 0;
  if (int status = GetContentLength(&known, &length)) return status;
  if (known) {
    if (int status = raw->SetSize(length)) return status;
    uint64_t done = 0;
    while (done < length) {
      uint64_t count = 0;
      int status =
          exchange->Read(raw->data + done, std::min(length - done, kWinInetReadCap), &count);
      if (status == 0 && count == 0) status = 7;  // the body ended early
      if (status != 0) {
        // The block was sized for the whole body, so it is cut back to the bytes that really came.
        raw->size = done;
        return status;
      }
      done += count;
    }
    return 0;
  }
  uint64_t piece = winhttp ? kWinHttpPiece : kWinInetUnknownPiece;
  for (;;) {
    // Makes room for a full piece behind the bytes already held, since the read below writes there
    // directly.
    if (int status = raw->Reserve(piece)) return status;
    uint64_t count = 0;
    if (int status = exchange->Read(raw->data + raw->size, piece, &count)) {
      raw->size = 0;
      return status;
    }
    if (count == 0) return 0;
    raw->size += count;
  }
}
