/*
 * Turns the global settings into the flags and limits the HTTP client works by, and decides which
 * Basic credentials a request may carry. ReadHttpClientSettings must run before requests start,
 * since the proxy host and port are plain variables without a lock. Credentials are matched by the
 * origin text from HttpOrigin: a thread's own pair is looked at first, then the process-wide pair
 * under its lock. LoadHttpUrl ties the client to the URL scheme table by running one GET and
 * handing the body over as a stream.
 */
#include "net/http_client_settings.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "base/base64.h"
#include "base/t_read_buf_file.h"
#include "net/bm_conn_wrapper.h"
#include "net/bm_http_client.h"
#include "net/bm_tcp_conn.h"
#include "net/tcp_connect.h"
#include "platform/tcp_socket.h"
#include "util/global_settings.h"

std::atomic<bool> HttpUseSystemStack{true};
std::atomic<bool> HttpProxyInUse{false};
std::atomic<bool> UseWinHttp{false};
std::atomic<bool> WinInetHttpDecoding{false};
BmStr HttpProxyHost;
uint16_t HttpProxyPort = 0;
std::atomic<bool> LdsProhibitSavePassword{false};
std::atomic<uint32_t> HttpReadTimeoutSeconds{120};
std::atomic<uint64_t> HttpMaxDecodedSize{64ull << 20};

namespace {

// A boolean setting: on when present with "", "1" or "true".
bool SwitchValue(const char* key, bool absent) {
  const char* value = GlobalSettings.GetValue(key);
  // The default covers a missing key only; a key that is present decides by its value, even for a
  // switch that is on by default.
  if (value == nullptr) return absent;
  return IsSwitchValueOn(value);
}

// Guards lds_credentials and http_credentials. The lock is built on first use, so it does not
// depend on the order in which globals are constructed.
std::mutex& CredentialsLock() {
  static std::mutex lock;
  return lock;
}
// A pair and the one origin it goes to.
struct BoundCredentials {
  HttpCredentials credentials;
  // Empty until a pair is set; an empty origin matches no request.
  std::string origin;
};
BoundCredentials lds_credentials;
BoundCredentials http_credentials;

// The pair set for the next request belongs to the caller running on this
// thread (a request, a script), never to the process: an empty origin
// binds to the origin of the thread's next request. Dropped when the
// thread's caller changes or ends (DropThreadHttpCredentials).
struct CallerCredentials {
  // Tells "no pair" apart from "a pair not bound yet", which both have an empty origin.
  bool set = false;
  HttpCredentials credentials;
  std::string origin;
};
thread_local CallerCredentials caller_credentials;

// A positive decimal number of at most 18 digits; 13 otherwise. An absent
// key keeps *value.
int ReadPositiveSetting(const char* key, uint64_t* value) {
  const char* text = GlobalSettings.GetValue(key);
  if (text == nullptr) return 0;
  uint64_t n = 0;
  size_t digits = strlen(text);
  // 18 digits stay below 10^18, which fits 64 bits, so the loop below needs no overflow check.
  if (digits == 0 || digits > 18) return 13;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 13;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
  }
  // Catches zero in its longer spellings too, such as "000".
  if (n == 0) return 13;
  *value = n;
  return 0;
}

int ReadHttpClientLimits() {
  uint64_t seconds = 120;
  uint64_t decoded = 64ull << 20;
  if (int status = ReadPositiveSetting("HTTP-READ-TIMEOUT", &seconds)) return status;
  if (int status = ReadPositiveSetting("HTTP-MAX-DECODED-SIZE", &decoded)) return status;
  // One day at most. In milliseconds that is 86400000, which still fits the 32 bits
  // ArmHttpConnection passes on. Both limits are stored only after this check, so a refused value
  // changes neither.
  if (seconds > 86400) return 13;
  HttpReadTimeoutSeconds = static_cast<uint32_t>(seconds);
  HttpMaxDecodedSize = decoded;
  return 0;
}

HttpClientHooks hooks;

}  // namespace

HttpClientHooks& GetHttpClientHooks() { return hooks; }

std::string HttpOrigin(const BmUrl& url) {
  std::string scheme(url.scheme.Text(), url.scheme.length);
  for (char& c : scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  std::string host(url.host.Text(), url.host.length);
  for (char& c : host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // A colon before the closing bracket belongs to an IPv6 address: "[::1]" still gets a default
  // port, "[::1]:8080" keeps its own.
  size_t bracket = host.rfind(']');
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
    host += scheme == "https" || scheme == "wss" ? ":443" : ":80";
  return scheme + "://" + host;
}

HttpCredentials GetHttpDefaultCredentials(bool lds, const BmUrl& url) {
  std::string origin = HttpOrigin(url);
  if (!lds && caller_credentials.set) {
    CallerCredentials& own = caller_credentials;
    // The first plain HTTP lookup on the thread fixes the origin. A later request to another
    // origin, such as a redirect target, falls through to the process-wide pair, and the thread's
    // pair stays bound where it was.
    if (own.origin.empty()) own.origin = origin;
    if (own.origin == origin) return own.credentials;
  }
  std::lock_guard<std::mutex> guard(CredentialsLock());
  const BoundCredentials& bound = lds ? lds_credentials : http_credentials;
  // The result is copied while the guard is still held, so a concurrent Set cannot mix two pairs.
  return !bound.origin.empty() && bound.origin == origin ? bound.credentials : HttpCredentials();
}

void SetHttpDefaultCredentials(bool lds, const BmStr& user, const BmStr& password,
                               const BmUrl& for_url) {
  std::string origin = HttpOrigin(for_url);
  // User, password and origin change under one lock; otherwise a reader could get the new password
  // with the old origin.
  std::lock_guard<std::mutex> guard(CredentialsLock());
  BoundCredentials& target = lds ? lds_credentials : http_credentials;
  target.credentials.user = user;
  target.credentials.password = password;
  target.origin = origin;
}

void SetHttpDefaultCredentialsForNextRequest(const BmStr& user, const BmStr& password) {
  CallerCredentials& own = caller_credentials;
  own.set = true;
  own.credentials.user = user;
  own.credentials.password = password;
  // Clearing the origin lets a new pair bind afresh, even when the thread's former pair was
  // already bound.
  own.origin.clear();
}

void DropThreadHttpCredentials() { caller_credentials = CallerCredentials(); }

void ArmHttpConnection(BmTcpConn* tcp) {
  // A fixed time-out is taken as milliseconds and used unchanged; the setting in seconds is
  // converted, so the default 120 becomes 120000.
  uint32_t fixed = TcpDefaultConnTimeout.load();
  uint64_t ms = fixed != 0 ? fixed : uint64_t{HttpReadTimeoutSeconds.load()} * 1000;
  tcp->SetReadWait(static_cast<uint32_t>(ms));
  // "TCP-CONN-TIMEOUT" has set the socket's own time-outs already.
  if (fixed == 0) (void)platform::SetSocketTimeouts(tcp->socket(), static_cast<uint32_t>(ms));
}

int ReadHttpClientSettings() {
  HttpUseSystemStack = SwitchValue("HTTP-USE-WININET", true);
  UseWinHttp = SwitchValue("WINHTTP", false);
  WinInetHttpDecoding = SwitchValue("WININET-HTTP-DECODING", true);
  // "LEGACY-TLS" moves both sides to the own TLS 1.0.
  const bool legacy_tls = SwitchValue("LEGACY-TLS", false);
  // One key drives both directions, so client and server sessions switch together.
  UseOpenSslForClientTls = !legacy_tls;
  UseOpenSslForServerTls = !legacy_tls;
  LdsProhibitSavePassword = SwitchValue("LDS-PROHIBIT-SAVE-PASSWORD", false);
  // Certificates are checked unless the setting turns the checks off.
  TlsVerifyCert = SwitchValue("TLS-VERIFY-CERT", true);
  const char* proxy = GlobalSettings.GetValue("HTTP-PROXY");
  if (proxy != nullptr && *proxy != 0) {
    // "proxy.local:3128" gives the host "proxy.local" and port 3128.
    const char* colon = strchr(proxy, ':');
    if (colon == nullptr || colon[1] == 0) return 13;
    uint32_t port = 0;
    for (const char* p = colon + 1; *p != 0; ++p) {
      if (*p < '0' || *p > '9') return 13;
      port = port * 10 + static_cast<uint32_t>(*p - '0');
      // Checked after each digit, so port never gets beyond 655359 and cannot wrap.
      if (port > 65535) return 13;
    }
    if (int status = HttpProxyHost.AssignBytes(proxy, static_cast<uint64_t>(colon - proxy)))
      return status;
    HttpProxyPort = static_cast<uint16_t>(port);
    // Turned on last: WinInetProxy tests this flag before it reads the host and port.
    HttpProxyInUse = true;
  }
  if (int status = ReadHttpClientLimits()) return status;
  (void)RegisterUrlScheme("http", &LoadHttpUrl, nullptr, nullptr, nullptr, nullptr);  // taken: kept
  (void)RegisterUrlScheme("https", &LoadHttpUrl, nullptr, nullptr, nullptr, nullptr);
  return 0;
}

int LoadHttpUrl(const BmUrl& url, const UrlLoadOptions& /*options*/, TFile** out,
                UrlResourceInfo* info) {
  *out = nullptr;
  BmHttpClient client;
  if (int status = client.ActivateRequest(BmStr::FromText("GET"), url)) return status;
  if (int status = client.SendRequest()) return status;
  auto* stream =
      new (std::nothrow) TReadBufFile(client.replyBody.data, client.replyBody.size, true);
  // The body still belongs to the client here and goes away with it.
  if (stream == nullptr) return 5;
  // The stream now holds the buffer, so the client must forget it before its destructor runs.
  client.replyBody.data = nullptr;
  client.replyBody.size = client.replyBody.capacity = 0;
  if (info != nullptr) {
    info->contentType = client.loadInfo.contentType;
    info->url = client.loadInfo.url;
  }
  *out = stream;
  return 0;
}

// "user" and "pass" are joined to "user:pass" and give "Basic dXNlcjpwYXNz".
BmStr MakeBasicAuthValue(const BmStr& user, const BmStr& password) {
  BmStr pair = StrConcat(user, StrConcatText(":", password));
  return StrConcatText("Basic ", EncodeBase64(pair.Text(), pair.length));
}
