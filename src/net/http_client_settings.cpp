#include "net/http_client_settings.h"

#include <cstring>
#include <mutex>
#include <new>

#include "base/base64.h"
#include "base/t_read_buf_file.h"
#include "net/bm_conn_wrapper.h"
#include "net/bm_http_client.h"
#include "util/global_settings.h"

std::atomic<bool> HttpUseSystemStack{true};
std::atomic<bool> HttpProxyInUse{false};
std::atomic<bool> UseWinHttp{false};
std::atomic<bool> WinInetHttpDecoding{false};
BmStr HttpProxyHost;
uint16_t HttpProxyPort = 0;
std::atomic<bool> LdsProhibitSavePassword{false};

namespace {

// A boolean setting: on when present with "", "1" or "true".
bool SwitchValue(const char* key, bool absent) {
  const char* value = GlobalSettings.GetValue(key);
  if (value == nullptr) return absent;
  return IsSwitchValueOn(value);
}

std::mutex& CredentialsLock() {
  static std::mutex lock;
  return lock;
}
HttpCredentials lds_credentials;
HttpCredentials http_credentials;

HttpClientHooks hooks;

}  // namespace

HttpClientHooks& GetHttpClientHooks() { return hooks; }

HttpCredentials GetHttpDefaultCredentials(bool lds) {
  std::lock_guard<std::mutex> guard(CredentialsLock());
  return lds ? lds_credentials : http_credentials;
}

void SetHttpDefaultCredentials(bool lds, const BmStr& user, const BmStr& password) {
  std::lock_guard<std::mutex> guard(CredentialsLock());
  HttpCredentials& target = lds ? lds_credentials : http_credentials;
  target.user = user;
  target.password = password;
}

int ReadHttpClientSettings() {
  HttpUseSystemStack = SwitchValue("HTTP-USE-WININET", true);
  UseWinHttp = SwitchValue("WINHTTP", false);
  WinInetHttpDecoding = SwitchValue("WININET-HTTP-DECODING", true);
  // "LEGACY-TLS" moves both sides to the own TLS 1.0.
  const bool legacy_tls = SwitchValue("LEGACY-TLS", false);
  UseOpenSslForClientTls = !legacy_tls;
  UseOpenSslForServerTls = !legacy_tls;
  LdsProhibitSavePassword = SwitchValue("LDS-PROHIBIT-SAVE-PASSWORD", false);
  // Certificates are checked unless the setting turns the checks off.
  TlsVerifyCert = SwitchValue("TLS-VERIFY-CERT", true);
  const char* proxy = GlobalSettings.GetValue("HTTP-PROXY");
  if (proxy != nullptr && *proxy != 0) {
    const char* colon = strchr(proxy, ':');
    if (colon == nullptr || colon[1] == 0) return 13;
    uint32_t port = 0;
    for (const char* p = colon + 1; *p != 0; ++p) {
      if (*p < '0' || *p > '9') return 13;
      port = port * 10 + static_cast<uint32_t>(*p - '0');
      if (port > 65535) return 13;
    }
    if (int status = HttpProxyHost.AssignBytes(proxy, static_cast<uint64_t>(colon - proxy)))
      return status;
    HttpProxyPort = static_cast<uint16_t>(port);
    HttpProxyInUse = true;
  }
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
  if (stream == nullptr) return 5;
  client.replyBody.data = nullptr;
  client.replyBody.size = client.replyBody.capacity = 0;
  if (info != nullptr) {
    info->contentType = client.loadInfo.contentType;
    info->url = client.loadInfo.url;
  }
  *out = stream;
  return 0;
}

BmStr MakeBasicAuthValue(const BmStr& user, const BmStr& password) {
  BmStr pair = StrConcat(user, StrConcatText(":", password));
  return StrConcatText("Basic ", EncodeBase64(pair.Text(), pair.length));
}
