// The request cycle of BmHttpClient: preparation, redirects, the answers
// to authentication replies and the error texts of failed replies.
#include "net/bm_http_client.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "base/js_source_pos.h"
#include "base/log_registry.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "base/url_text.h"
#include "host/bm_thread.h"
#include "net/connection_pool.h"
#include "net/http_client_settings.h"
#include "scriptlib/json_reader.h"
#include "util/html_tag_reader.h"

namespace {

// The value of a reply header, "" when absent.
const char* HeaderValue(const NameValueList& headers, const char* name) {
  const char* value = headers.GetValue(name);
  return value != nullptr ? value : "";
}

// The message of a JSON error body {"error": {"message": "..."}}; empty
// when the body has no such form.
BmStr ParseJsonErrorBody(const BmBlock& body) {
  BmStr text;
  (void)text.AssignBytes(body.data, body.size);
  BmVariant value;
  JsonImportOptions options;
  options.classObjects = false;
  BmStr message;
  if (ParseJsonText(text, JsSourcePos(), options, &value) == 0 && value.IsObject() &&
      value.object != nullptr) {
    BmVariant error;
    if (BmObject::GetPropertyByName(value.object, "error", &error) == 0 && error.IsObject() &&
        error.object != nullptr && strcmp(error.object->GetClassName().Text(), "JsObject") == 0) {
      BmVariant m;
      if (BmObject::GetPropertyByName(error.object, "message", &m) == 0 && m.kind == kKindString)
        message = m.text;
      ReleaseValueObject(m);
    }
    ReleaseValueObject(error);
  }
  ReleaseValueObject(value);
  if (message.IsEmpty())
    WriteLogLine("", StrConcatText("Unable to parse JSON HTTP error: ", text).Text(), 255);
  return message;
}

// A control byte in a URL part, the method or a header would forge header
// lines or a second request on the connection (or cut the line short, for
// a NUL); a blank in the method or the request target would forge the
// request line. A header value may hold tabs and blanks.
bool HasControlByte(const BmStr& text, bool blank_too) {
  for (uint64_t i = 0; i < text.length; ++i) {
    auto c = static_cast<unsigned char>(text.Text()[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f || (blank_too && c <= ' ')) return true;
  }
  return false;
}

// A header name is an HTTP token: letters, digits and !#$%&'*+-.^_`|~.
bool IsHeaderName(const BmStr& name) {
  if (name.length == 0) return false;
  for (uint64_t i = 0; i < name.length; ++i) {
    auto c = static_cast<unsigned char>(name.Text()[i]);
    if (!isalnum(c) && strchr("!#$%&'*+-.^_`|~", c) == nullptr) return false;
  }
  return true;
}

bool IsHeaderLine(const BmStr& name, const BmStr& value) {
  return IsHeaderName(name) && !HasControlByte(value, false);
}

thread_local bool http_own_login_scope = false;

}  // namespace

HttpOwnLoginScope::HttpOwnLoginScope() : saved_(http_own_login_scope) {
  http_own_login_scope = true;
}

HttpOwnLoginScope::~HttpOwnLoginScope() { http_own_login_scope = saved_; }

BmHttpClient::BmHttpClient() {
  useSystemStack = HttpUseSystemStack.load() ? 1 : 0;
  useProxy = HttpProxyInUse.load() ? 1 : 0;
  ownLoginOnly = http_own_login_scope ? 1 : 0;
}

BmHttpClient::~BmHttpClient() = default;

int BmHttpClient::ActivateRequest(const BmStr& verb, const BmUrl& target) {
  if (activated) return RaiseError("HTTP request is alredy activated");
  method = verb;
  url.scheme = target.scheme;
  url.host = target.host;
  url.path = target.path;
  url.query = target.query;
  url.fragment = target.fragment;
  activated = 1;
  return 0;
}

int BmHttpClient::AddHeader(const BmStr& name, const BmStr& value) {
  if (value.IsEmpty() || !IsHeaderLine(name, value)) return 3;
  return requestHeaders.AppendPair(std::string_view(name.Text(), name.length),
                                   std::string_view(value.Text(), value.length)) != nullptr
             ? 0
             : 5;
}

int BmHttpClient::SetContentType(const BmStr& value) {
  if (value.IsEmpty()) return 0;
  if (HasControlByte(value, false)) return 3;
  NameValuePair* pair = requestHeaders.Obtain("Content-Type");
  if (pair == nullptr) return 5;
  pair->value = value;
  return 0;
}

int BmHttpClient::PrepareRequest() {
  if (method.IsEmpty()) return 3;
  // A proxy the caller named for this request wins over "HTTP-PROXY" on
  // every transport; the setting applies only when none was named.
  proxyOwn = proxy.IsEmpty() ? 0 : 1;
  if (proxyOwn) {
    useProxy = 1;
  } else if (!useSystemStack && useProxy && !HttpProxyHost.IsEmpty()) {
    proxy = HttpProxyHost;
    if (HttpProxyPort != 0)
      proxy = StrConcat(proxy,
                        StrConcatText(":", BmStr::FromText(std::to_string(HttpProxyPort).c_str())));
  }
  if (serverAuth.user.IsEmpty() && !ownLoginOnly)
    serverAuth = GetHttpDefaultCredentials(ldsClient != 0, url);
  if (logName.IsEmpty()) logName = BmStr::FromText(ldsClient ? "lds" : "http");
  logOn = FindLog(logName.Text()) != nullptr ? 1 : 0;
  return 0;
}

int BmHttpClient::CheckRequestText() const {
  if (method.IsEmpty() || HasControlByte(method, true)) return 3;
  for (const BmStr* part : {&url.scheme, &url.host, &url.path, &url.query, &url.fragment}) {
    if (HasControlByte(*part, true)) return 3;
  }
  // Headers set without AddHeader (a Referer, a switch's value) too.
  for (const NameValuePair* pair : requestHeaders.pairs) {
    if (!IsHeaderLine(pair->name, pair->value)) return 3;
  }
  return 0;
}

int BmHttpClient::RunExchange() {
  transcript = BmStr();
  headerText = BmStr();
  // One check for every transport, before anything is connected.
  if (int status = CheckRequestText()) return status;
  if (!useSystemStack) return SendOverSockets();
  if (UseWinHttp.load() || webSocketUpgrade) return SendOverWinHttp();
  return SendOverWinInet();
}

int BmHttpClient::FollowRedirect(bool* followed, int* redirects) {
  *followed = false;
  if (!followRedirects || (status != 301 && status != 302 && status != 303 && status != 307))
    return 0;
  if (*redirects >= kMaxRedirects)
    return RaiseError("Maximal number if HTTP redirect responses exceeded.");
  const char* location = responseHeaders.GetValue("Location");
  if (location == nullptr || *location == 0) return 3;
  std::string before = HttpOrigin(url);
  BmUrl next;
  if (int parsed = next.Parse(location, url)) return parsed;
  // Only HTTP can follow; the scheme is kept in lower case so that every
  // transport tells https apart alike.
  BmStr scheme = next.scheme.ToLower();
  if (strcmp(scheme.Text(), "http") != 0 && strcmp(scheme.Text(), "https") != 0) {
    return RaiseError(
        StrConcatText("HTTP redirect to a URL scheme other than http and https: ", next.ToText())
            .Text());
  }
  next.scheme = scheme;
  url = next;
  // Credentials meant for one server must not follow a redirect elsewhere.
  if (HttpOrigin(url) != before) serverAuth = HttpCredentials();
  if (status != 307) {
    method = BmStr::FromText("GET");
    body = nullptr;
    bodyLength = 0;
  }
  ++*redirects;
  *followed = true;
  return RunExchange();
}

BmStr BmHttpClient::GetResponseErrorText() {
  const char* msg = HeaderValue(responseHeaders, "X-Error-Msg");
  if (*msg != 0) {
    BmStr text = BmStr::FromText(msg);
    auto decode = GetHttpClientHooks().decode_mime_header_text;
    return decode != nullptr ? decode(text) : text;
  }
  const char* message = HeaderValue(responseHeaders, "X-Error-Message");
  if (*message != 0) {
    if (strstr(message, "<br/>") != nullptr) {
      BmStr decoded;
      DecodeHtmlEntities(65001, message, strlen(message), &decoded);
      return decoded;
    }
    return UrlDecodeStr(BmStr::FromText(message));
  }
  std::string type = HeaderValue(responseHeaders, "Content-Type");
  type = type.substr(0, type.find(';'));
  if (type == "application/json" && replyBody.size > 0) return ParseJsonErrorBody(replyBody);
  return BmStr();
}

int BmHttpClient::CheckReplyStatus() {
  if (status == 200 || !failOnError) return 0;
  if (status == 403 && ldsClient) return 19;
  BmStr text = GetResponseErrorText();
  if (const char* user = strstr(text.Text(), "$USER:")) return RaiseUserError(user + 6);
  std::string message =
      "HTTP " + std::to_string(status) + " " + std::string(reason.Text(), reason.length);
  if (!text.IsEmpty()) message += "\r\n" + std::string(text.Text(), text.length);
  return RaiseError(message.c_str());
}

int BmHttpClient::SendRequest() {
  if (IsStopRequested()) return 2;
  if (int prepared = PrepareRequest()) return prepared;
  int redirects = 0;
  if (int result = RunExchange()) return result;
  for (;;) {
    if (upgraded) break;
    if (ldsClient) {
      const NameValuePair* prohibit = responseHeaders.Find("X-Prohibit-Save-Password");
      if (prohibit != nullptr &&
          (prohibit->value.IsEmpty() || strcmp(prohibit->value.Text(), "1") == 0 ||
           strcmp(prohibit->value.Text(), "true") == 0)) {
        LdsProhibitSavePassword = true;
      }
    }
    bool followed = false;
    if (int result = FollowRedirect(&followed, &redirects)) return result;
    if (followed) continue;
    if (status == 304) return 3;
    if (status == 401 && responseHeaders.Find("WWW-Authenticate") != nullptr && askAuth) {
      return RaiseError("HTTP 401");
    }
    if (status == 407) {
      // Only a configured proxy can answer later requests.
      if (!HttpProxyHost.IsEmpty()) {
        HttpProxyInUse = true;
        useProxy = 1;
      }
      if (askAuth) return RaiseError("HTTP 407");
    }
    if (int result = CheckReplyStatus()) return result;
    break;
  }
  std::string type = HeaderValue(responseHeaders, "Content-Type");
  loadInfo.contentType = BmStr::FromText(type.substr(0, type.find(';')).c_str());
  loadInfo.url = url;
  respCode = static_cast<int64_t>(status);
  statusDescription = reason;
  contentType = loadInfo.contentType;
  return 0;
}
