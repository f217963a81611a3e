// Request reading: the request line, headers, URL, the values derived from
// them, the body stream and the Basic/NTLM credentials.
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/charset.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "net/bm_tcp_conn.h"
#include "util/date_text.h"
#include "web/internal/web_log.h"
#include "web/kv_trans.h"
#include "web/login_password.h"
#include "web/private_query_paths.h"
#include "web/request_line.h"
#include "web/request_path.h"
#include "web/web_hooks.h"
#include "web/web_settings.h"

namespace {

// A header block above this size is refused with 400: no client needs more,
// and the thread would otherwise buffer whatever a peer sends.
constexpr uint64_t kMaxHeaderBlock = 65536;
constexpr uint64_t kMaxLoggedBody = 20971520;
constexpr const char* kAllowedMethods = "GET, HEAD, POST, PUT, DELETE, OPTIONS, PATCH";

// Media types and charset names are ASCII tokens.
BmStr AsciiLower(const BmStr& text) {
  BmStr out = text;
  for (uint64_t i = 0; i < out.length; ++i) {
    if (out.data[i] >= 'A' && out.data[i] <= 'Z') out.data[i] = static_cast<char>(out.data[i] + 32);
  }
  return out;
}

// One name in a comma-separated header list such as Connection.
bool HasListToken(const char* list, const char* name) {
  if (list == nullptr) return false;
  const size_t n = strlen(name);
  for (const char* p = list; *p != 0;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* end = p;
    while (*end != 0 && *end != ',') ++end;
    const char* last = end;
    while (last > p && (last[-1] == ' ' || last[-1] == '\t')) --last;
    if (static_cast<size_t>(last - p) == n && strncasecmp(p, name, n) == 0) return true;
    p = end;
  }
  return false;
}

bool HasPrefix(const BmStr& text, const char* prefix) {
  return strncmp(text.Text(), prefix, strlen(prefix)) == 0;
}

void AppendLog(BmBlock* log, const void* bytes, uint64_t n) {
  uint64_t count = 0;
  (void)log->Write(bytes, n, &count);  // a request log that cannot grow only loses text
}

// What a refused head left unread is read away before the connection
// closes: a close over unread bytes resets the connection, and the client
// would lose the answer. Bounded in bytes, and it stops once the client
// pauses.
void DrainUnreadBytes(int socket) {
  constexpr uint64_t kMaxDrained = 16 * 1024 * 1024;
  constexpr int kPauseMs = 300;
  char piece[16384];
  for (uint64_t drained = 0; drained < kMaxDrained;) {
    pollfd ready{socket, POLLIN, 0};
    if (poll(&ready, 1, kPauseMs) <= 0) return;
    const ssize_t n = recv(socket, piece, sizeof piece, MSG_DONTWAIT);
    if (n <= 0) return;
    drained += static_cast<uint64_t>(n);
  }
}

// The header block up to its empty line; *too_long when it passed the
// limit.
int ReadHeaderBlock(TFile* conn, NameValueList* headers, const std::function<bool()>& before_read,
                    bool* too_long) {
  std::string block;
  for (;;) {
    BmStr line;
    uint64_t room = kMaxHeaderBlock - block.size();
    int status = web_internal::ReadBoundedLine(conn, room, &line, before_read);
    if (status == 13) {
      *too_long = true;
      return RaiseError(StrConcatText("Request header is longer than ",
                                      BmStr::FromText(std::to_string(kMaxHeaderBlock).c_str())));
    }
    if (status != 0) return status;
    if (line.length == 0) break;
    // A continuation line joins its header for one reader and starts a
    // new one for another.
    if (line.data[0] == ' ' || line.data[0] == '\t') return RaiseError("Obsolete header line folding");
    // Only space and tab are blanks in a header line; any other control
    // byte (a vertical tab or form feed before a value, a lone CR) is one
    // that another reader may skip or keep, so the request is refused.
    for (uint64_t i = 0; i < line.length; ++i) {
      const auto c = static_cast<unsigned char>(line.data[i]);
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        return RaiseError("Control character in request header line");
      }
    }
    block.append(line.Text(), line.length);
    block += "\n";
  }
  return headers->ReadHeaderText(block, false, false);
}

// Header names are tokens: a blank before the colon or a byte a proxy may
// read differently would let two readers of one request disagree on its
// headers, the start of request smuggling.
bool IsTokenName(const BmStr& name) {
  static const char kExtra[] = "!#$%&'*+-.^_`|~";
  if (name.length == 0) return false;
  for (uint64_t i = 0; i < name.length; ++i) {
    const auto c = static_cast<unsigned char>(name.data[i]);
    if (!isalnum(c) && (c == 0 || strchr(kExtra, c) == nullptr)) return false;
  }
  return true;
}

// A NUL or another control byte but tab in a header value.
bool HasControlByte(const BmStr& value) {
  for (uint64_t i = 0; i < value.length; ++i) {
    const auto c = static_cast<unsigned char>(value.data[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// The host part of the URL the request is routed by (and the address a
// WSDL names), read as uri-host [":" port]: a name or an IPv4 address in
// the characters a registered name may hold, or an IPv6 address in
// brackets, then at most one colon and a port of up to 65535. A slash,
// "?", "#", "@", a backslash, a blank or a control byte would end the
// authority early and move the rest into the path or the query; a percent
// sign would be decoded by one reader and not by another. The host is
// never empty and a colon is followed by its port: an http URI with an
// empty host is invalid (RFC 9110), and addresses built from it would name
// no server.
bool IsValidHost(const BmStr& host) {
  static const char kNameExtra[] = "-._~!$&'()*+,;=";
  const std::string_view text(host.Text(), host.length);
  std::string_view rest;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : text.substr(1, close - 1)) {
      if (!isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    rest = text.substr(close + 1);
  } else {
    const size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    if (name.empty()) return false;
    for (char c : name) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x80 || (!isalnum(u) && (u == 0 || strchr(kNameExtra, u) == nullptr))) {
        return false;
      }
    }
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (rest.empty()) return true;
  if (rest[0] != ':') return false;
  const std::string_view port = rest.substr(1);
  if (port.empty() || port.size() > 5) return false;
  uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value <= 65535;
}

// Content-Length: digits only, the same value in every copy of the header;
// a sign, a blank, a hexadecimal form or a value beyond 18 digits is
// refused, since another reader would see another length.
int ReadContentLength(const NameValueList& headers, uint64_t* out) {
  bool seen = false;
  for (uint64_t i = 0; i < headers.pairs.count; ++i) {
    const NameValuePair* pair = headers.pairs[i];
    if (strcasecmp(pair->name.Text(), "Content-Length") != 0) continue;
    const BmStr& text = pair->value;
    if (text.length == 0 || text.length > 18 || strspn(text.Text(), "0123456789") != text.length) {
      return RaiseError(StrConcatText("Invalid Content-Length: ", text));
    }
    const uint64_t value = std::stoull(text.Text());
    if (seen && value != *out) return RaiseError("Conflicting Content-Length headers");
    seen = true;
    *out = value;
  }
  return 0;
}

// The framing of the body and the host must read one way only; anything
// ambiguous is refused before a byte of the body is read.
int CheckRequestFraming(const NameValueList& headers, uint64_t* content_length) {
  int hosts = 0;
  int transfer_encodings = 0;
  bool has_length = false;
  for (uint64_t i = 0; i < headers.pairs.count; ++i) {
    const NameValuePair* pair = headers.pairs[i];
    if (!IsTokenName(pair->name)) {
      return RaiseError(StrConcatText("Invalid request header name: ", pair->name));
    }
    if (HasControlByte(pair->value)) {
      return RaiseError(StrConcatText("Control character in request header ", pair->name));
    }
    if (strcasecmp(pair->name.Text(), "Host") == 0) {
      ++hosts;
      if (!IsValidHost(pair->value)) {
        return RaiseError("Invalid Host header");
      }
    } else if (strcasecmp(pair->name.Text(), "Transfer-Encoding") == 0) {
      ++transfer_encodings;
      if (strcasecmp(pair->value.Text(), "chunked") != 0) {
        return RaiseError(StrConcatText("Unsupported Transfer-Encoding: ", pair->value));
      }
    } else if (strcasecmp(pair->name.Text(), "Content-Length") == 0) {
      has_length = true;
    }
  }
  if (hosts > 1) return RaiseError("Several Host headers");
  if (transfer_encodings > 1) return RaiseError("Several Transfer-Encoding headers");
  if (transfer_encodings != 0 && has_length) {
    return RaiseError("Both Content-Length and Transfer-Encoding");
  }
  *content_length = 0;
  return ReadContentLength(headers, content_length);
}

}  // namespace

namespace web_internal {

std::string FormatLoggedHeaders(const NameValueList& headers) {
  static const char* const kSecret[] = {"Authorization", "Proxy-Authorization", "Cookie"};
  std::string block;
  for (uint64_t i = 0; i < headers.pairs.count; ++i) {
    const NameValuePair* pair = headers.pairs[i];
    bool secret = false;
    for (const char* name : kSecret) secret |= strcasecmp(pair->name.Text(), name) == 0;
    block.append(pair->name.Text(), pair->name.length);
    block += ": ";
    if (secret) {
      block += "***";
    } else {
      block.append(pair->value.Text(), pair->value.length);
    }
    block += "\r\n";
  }
  return block + "\r\n";
}

bool IsLoggedBodyType(const BmStr& type) {
  static const char* const kPrefixes[] = {"text/", "application/soap", "application/json",
                                          "application/x-www-form-urlencoded", "multipart/"};
  if (type.IsEmpty()) return true;
  for (const char* prefix : kPrefixes) {
    if (strncmp(type.Text(), prefix, strlen(prefix)) == 0) return true;
  }
  return false;
}

}  // namespace web_internal

KvTrans::ReadOutcome KvTrans::ReadRequest(const BmStr& line, int* t) {
  RequestLine request;
  if (int refusal = ParseRequestLine(line, &request)) {
    WriteLogLine(web_internal::kMainLog, "Error in request command", 255);
    keepAlive = false;
    (void)SendStatusPage(refusal, nullptr);  // the connection closes after status 3
    *t = 3;
    return ReadOutcome::kStop;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(lock());
    method = BmStr::FromText(request.method.c_str());
  }
  headRequest = request.method == "HEAD";
  http11 = request.minorVersion == 1;
  BmStr target_text = BmStr::FromText(request.target.c_str());
  for (const std::string& pattern : GetServerSettings().requestLogPatterns) {
    if (target_text.MatchesPatternNoCase(pattern.c_str())) {
      logThisRequest = true;
      AppendLog(requestLog.get(), line.Text(), line.length);
      AppendLog(requestLog.get(), "\r\n", 2);
      break;
    }
  }
  bool too_long = false;
  if (int status = ReadHeaderBlock(
          conn, &reqHeaders, [this] { return BeforeHeaderRead(); }, &too_long)) {
    // A read cut short by the deadline's socket time-out is late as well.
    const bool late = status == web_internal::kDeadlinePassed || tickCount() >= headerDeadline_;
    if (late) status = RaiseError("The request header did not arrive in time");
    WriteLogLine(web_internal::kMainLog,
                 StrConcatText("Unable to read request header: ", GetFailureText(status)).Text(),
                 255);
    keepAlive = false;
    if (too_long && !late && tcpConn != nullptr) DrainUnreadBytes(tcpConn->socket());
    (void)SendStatusPage(late ? 408 : too_long ? 431 : 400, nullptr);
    *t = status;
    return ReadOutcome::kStop;
  }
  SetRecvTimeout(GetServerSettings().tcpSrvTimeoutMs);  // the body's reads
  if (logThisRequest) {
    std::string block = web_internal::FormatLoggedHeaders(reqHeaders);
    AppendLog(requestLog.get(), block.data(), block.size());
  }
  int framing = CheckRequestFraming(reqHeaders, &contentLength);
  if (framing == 0 && request.minorVersion == 1 && reqHeaders.GetValue("Host") == nullptr) {
    framing = RaiseError("HTTP/1.1 request without Host");
  }
  if (framing == 0 && !request.authority.empty() &&
      !IsValidHost(BmStr::FromText(request.authority.c_str()))) {
    framing = RaiseError("Invalid host in the request target");
  }
  // An absolute-form target names the scheme too: another than this
  // connection's would give a URL (and the addresses built from it) that
  // the connection does not serve.
  if (framing == 0 && !request.authority.empty() && request.secure != isHttps) {
    framing = RaiseError("Request target scheme differs from the connection's");
  }
  if (framing != 0) {
    WriteLogLine(web_internal::kMainLog,
                 StrConcatText("Bad request: ", GetFailureText(framing)).Text(), 255);
    keepAlive = false;
    (void)SendStatusPage(400, nullptr);  // the connection closes after the failure status
    *t = framing;
    return ReadOutcome::kStop;
  }
  if (!IsServedMethod(request.method)) {
    const bool refused = IsRefusedMethod(request.method);
    keepAlive = false;
    (void)SendStatusPage(refused ? 405 : 501, refused ? kAllowedMethods : nullptr);
    *t = 3;
    return ReadOutcome::kStop;
  }
  // An absolute-form target names the host itself; a Host header beside
  // it is ignored, as RFC 9112 asks.
  const char* host =
      request.authority.empty() ? reqHeaders.GetValue("Host") : request.authority.c_str();
  std::string url_text = isHttps ? "https://" : "http://";
  url_text += host != nullptr && *host != 0 ? host : "localhost";
  url_text += request.target;
  int parsed;
  {
    std::lock_guard<std::recursive_mutex> guard(lock());
    parsed = url.Parse(url_text.c_str(), BmUrl::Empty());
    if (parsed == 0) parsed = CanonicalizeRequestPath(url.path, &url.path);
  }
  if (parsed != 0) {
    keepAlive = false;
    (void)SendStatusPage(400, nullptr);
    *t = parsed;
    return ReadOutcome::kStop;
  }
  std::string init_line = LoggedUrlText(url).Text();
  init_line += '\t';
  init_line += RemoteAddressText();
  WriteLogLine("web_req_init", init_line.c_str(), 255);
  if (strchr(url.path.Text(), ':') != nullptr) {
    WriteLogLine(web_internal::kMainLog, "Url path is not allowed", 255);
    keepAlive = false;
    (void)SendStatusPage(400, nullptr);
    *t = 3;
    return ReadOutcome::kStop;
  }
  if (const char* since = reqHeaders.GetValue("If-Modified-Since")) {
    hasIfModifiedSince = ParseRfc822Date(since, &ifModifiedSince) == 0;
  }
  if (GetWebSettings().useKeepAlive) {
    // HTTP/1.1 connections persist unless the client says "close";
    // HTTP/1.0 ones only when it asks for keep-alive.
    const char* connection = reqHeaders.GetValue("Connection");
    clientKeepAlive = request.minorVersion == 1 ? !HasListToken(connection, "close")
                                                : HasListToken(connection, "keep-alive");
  }
  ReadRequestContentType();
  const char* client = reqHeaders.GetValue("X-Qarso-Client");
  isWebClient = client != nullptr && strstr(client, "Web client") != nullptr;
  if (strstr(url.path.Text(), "/qarso_web/service/upload_file.htm") != nullptr ||
      HasPrefix(url.path, "/api/qarso/GetLargeField")) {
    isWebClient = true;
  }
  if (int status = PrepareBody()) {
    *t = status;
    return headersSent ? ReadOutcome::kStop : ReadOutcome::kErrorResponse;
  }
  // For every request, not once per connection: the next request of this
  // connection may name another host, and another thread may serve it.
  if (int status = ChooseRequestApplication()) {
    *t = status;
    return ReadOutcome::kErrorResponse;
  }
  // After the application is chosen: a zone belongs to the application
  // that serves the request.
  if (int status = ReadRestrictedZone()) {
    *t = status;
    return ReadOutcome::kErrorResponse;
  }
  if (logThisRequest && contentLength < kMaxLoggedBody &&
      web_internal::IsLoggedBodyType(reqContentType)) {
    if (int status = BufferRequestBody()) {
      *t = status;
      return ReadOutcome::kStop;
    }
    AppendLog(requestLog.get(), bodyBuffer->data, bodyBuffer->size);
    AppendLog(requestLog.get(), "\r\n\r\n", 4);
    FlushLogBuffer();
  }
  if (int status = ParseAuthorization()) {
    *t = status;
    // Credentials that cannot be read (bad Base64, an NTLM message that is
    // malformed, of a type a client never sends, or out of its exchange's
    // order) are the client's fault: 400, and the connection closes with
    // any exchange it began.
    if (!headersSent && status != 5) {
      WriteLogLine(web_internal::kMainLog,
                   StrConcatText("Bad Authorization header: ", GetFailureText(status)).Text(), 255);
      ReleaseNtlmExchange();
      ntlmState = 0;
      keepAlive = false;
      (void)SendStatusPage(400, nullptr);
    }
    return ReadOutcome::kStop;
  }
  if (ntlmState == 1) return ReadOutcome::kNtlmChallenge;
  return ReadOutcome::kReady;
}

void KvTrans::ReadRequestContentType() {
  const char* type = reqHeaders.GetValue("Content-Type");
  reqContentType = BmStr::FromText(type != nullptr ? type : "");
  reqMediaType = AsciiLower(GetHeaderMainValue(reqContentType.Text()).TrimLeft().TrimRight());
  reqCharset = AsciiLower(GetHeaderParam(reqContentType.Text(), "charset"));
  if (!reqCharset.IsEmpty() && strcmp(reqCharset.Text(), ProcessCharsetName.Text()) != 0) {
    uint64_t code_page = 0;
    if (BmStr::GetCodePage(reqCharset.Text(), &code_page) == 0) {
      reqCodePage = code_page;
    } else {
      WriteLogLine(web_internal::kMainLog,
                   StrConcatText("WARNING: Unknown request charset: ", reqCharset).Text(), 255);
      reqCodePage = 0;
    }
  }
}

int KvTrans::CheckSoapContentType() {
  if (strcmp(reqMediaType.Text(), "application/soap+xml") == 0) {
    useSoapFault = true;
    return 0;
  }
  if (strcmp(reqMediaType.Text(), "text/xml") == 0) {
    isSoap11 = true;
    useSoapFault = true;
    return 0;
  }
  return RaiseError("Invalid SOAP request: Wrong content type");
}

int KvTrans::CheckOneAuthorizationHeader() {
  // Readers that take the first and the last of two would see two logins.
  uint64_t copies = 0;
  for (uint64_t i = 0; i < reqHeaders.pairs.count; ++i) {
    copies += strcasecmp(reqHeaders.pairs[i]->name.Text(), "Authorization") == 0 ? 1 : 0;
  }
  return copies > 1 ? RaiseError("More than one Authorization header") : 0;
}

int KvTrans::ParseAuthorization() {
  if (int status = CheckOneAuthorizationHeader()) return status;
  const char* header = reqHeaders.GetValue("Authorization");
  authHeader = BmStr::FromText(header != nullptr ? header : "");
  // A login that NTLM or the external provider established stays with the
  // connection; any other login must come with every request, whatever
  // scheme the request names.
  // authLogin changes under the thread's lock: the status page reads it.
  if (ntlmState != 2 && !isExternalAuth) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    authLogin.Free();
    authPassword.Free();
  }
  if (authHeader.IsEmpty()) return 0;
  if (HasPrefix(authHeader, "Basic ")) {
    BmStr decoded;
    if (int status = DecodeBasicCredentials(authHeader.Text() + 6, &decoded)) return status;
    std::lock_guard<std::recursive_mutex> guard(lock());
    // A login stays bound to its proof: Basic credentials on a connection
    // that completed (or began) an NTLM exchange end that exchange, so the
    // name, the password and the type all come from Basic from now on.
    if (ntlmState != 0) {
      ReleaseNtlmExchange();
      ReleaseRequestObjects();  // the NTLM login's user object
      authUserId = 0;
      ntlmState = 0;
    }
    SplitLoginPassword(decoded, &authLogin, &authPassword);
    return 0;
  }
  if (GetWebSettings().ntlmAuth && HasPrefix(authHeader, "NTLM ")) {
    BmStr token;
    if (int status = DecodeBasicCredentials(authHeader.Text() + 5, &token)) return status;
    auto accept = GetWebAppHooks().accept_ntlm_token;
    if (accept == nullptr) return 3;
    return accept(this, token);
  }
  return 0;
}
