#include "builtins/http_functions.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "builtins/script_values.h"
#include "net/bm_http_client.h"
#include "net/cookie_store.h"
#include "net/http_client_settings.h"
#include "net/tcp_connect.h"
#include "script/js_environment.h"
#include "script/js_http_response.h"
#include "util/bm_url.h"
#include "util/name_value_list.h"

namespace {

int CheckHttpCall(JsArgList* args, JsEnvironment* env, uint32_t count) {
  if (env->restricted != 0) return 21;
  return args->count < count ? 16 : 0;
}

bool NameIs(const BmStr& name, const char* text) { return std::strcmp(name.Text(), text) == 0; }

// The request body: a binary object's bytes, another value's text, or (for
// undefined) the text after the header block of argument 4.
int ReadBody(JsArgList* args, BmBlock* body) {
  if (args->count < 3) return 0;
  const BmVariant& value = *(*args)[2];
  if (value.kind == kKindObject && value.object != nullptr && value.object->IsBinary()) {
    return value.object->WriteBinaryTo(body);
  }
  if (value.kind != kKindUndefined) {
    body->AssignStr(value.ToStr());
    return 0;
  }
  if (args->count < 4) return 16;
  const BmStr message = (*args)[3]->ToStr();
  TReadBufFile stream(message.Text(), message.length);
  NameValueList ignored;
  if (int status = ignored.ReadHeaders(&stream, false, false)) return status;
  BmStr rest;
  if (int status = stream.ReadAllToStr(&rest, false)) return status;
  body->AssignStr(rest);
  return 0;
}

// Switches of the client are consumed; other pairs are sent.
int ApplyHeader(const NameValuePair& pair, const JsSourcePos& caller, BmHttpClient* client) {
  const bool on = NameIs(pair.value, "1");
  if (strcasecmp(pair.name.Text(), "Content-Type") == 0) return client->SetContentType(pair.value);
  if (strcasecmp(pair.name.Text(), "Referrer") == 0 && pair.value.length > 0) {
    BmUrl referrer;
    if (int status = ResolveCallerUrl(pair.value, caller, &referrer)) return status;
    NameValuePair* header = client->requestHeaders.Obtain("Referer");
    if (header == nullptr) return 5;
    header->value = referrer.ToText();
    return 0;
  }
  if (NameIs(pair.name, "Proxy")) {
    client->proxy = pair.value;
  } else if (NameIs(pair.name, "Ignore-Errors")) {
    client->failOnError = on ? 0 : 1;
  } else if (NameIs(pair.name, "Auto-Redirect")) {
    client->followRedirects = on ? 1 : 0;
  } else if (NameIs(pair.name, "Use-Keep-Alive")) {
    client->keepAlive = on ? 1 : 0;
  } else if (NameIs(pair.name, "Ask-Auth")) {
    client->askAuth = on ? 1 : 0;
  } else if (pair.value.length > 0) {
    return client->AddHeader(pair.name, pair.value);
  }
  return 0;
}

// Header lines of argument 4; a text without a line feed holds none.
int ApplyHeaders(JsArgList* args, const JsSourcePos& caller, BmHttpClient* client) {
  if (args->count < 4) return 0;
  const BmStr text = (*args)[3]->ToStr();
  if (std::memchr(text.Text(), '\n', text.length) == nullptr) return 0;
  TReadBufFile stream(text.Text(), text.length);
  NameValueList headers;
  if (int status = headers.ReadHeaders(&stream, false, false)) return status;
  for (uint64_t i = 0; i < headers.pairs.count; ++i) {
    if (int status = ApplyHeader(*headers.pairs.data[i], caller, client)) return status;
  }
  return 0;
}

// The reply as the script's response object.
int AnswerReply(BmHttpClient* client, BmVariant* result) {
  JsHttpResponse* response = JsHttpResponse::New();
  if (response == nullptr) return 5;
  response->client.respCode = client->respCode;
  response->client.statusDescription = client->statusDescription;
  response->client.contentType = client->contentType;
  response->client.url = client->url;
  for (uint64_t i = 0; i < client->responseHeaders.pairs.count; ++i) {
    const NameValuePair* pair = client->responseHeaders.pairs.data[i];
    if (response->headers.AppendPair(std::string_view(pair->name.Text(), pair->name.length),
                                     std::string_view(pair->value.Text(), pair->value.length)) ==
        nullptr) {
      response->Release();
      return 5;
    }
  }
  response->body.Assign(client->replyBody);
  result->SetObject(response);
  return 0;
}

}  // namespace

TARVO_BUILTIN(HttpRequestFunction) {
  (void)atom;
  if (int status = CheckHttpCall(args, env, 1)) return status;
  BmUrl target;
  if (int status = ResolveCallerUrl((*args)[0]->ToStr(), position, &target)) return status;
  const BmStr method = args->count > 1 ? (*args)[1]->ToStr().ToUpper() : BmStr::FromText("GET");
  BmBlock body;
  if (int status = ReadBody(args, &body)) return status;
  BmHttpClient client;
  if (int status = client.ActivateRequest(method, target)) return status;
  if (NameIs(method, "POST")) {
    if (int status = client.SetContentType(BmStr::FromText("application/x-www-form-urlencoded"))) {
      return status;
    }
  }
  if (int status = ApplyHeaders(args, position, &client)) return status;
  client.body = body.data;
  client.bodyLength = body.size;
  if (int status = client.SendRequest()) return status;
  return AnswerReply(&client, result);
}

// Credentials belong to one server, so that a pair is never offered to
// whichever server happens to ask: the optional third argument names it;
// without one the pair goes to the server of the next request this thread
// sends (redirects elsewhere and other servers never receive it).
TARVO_BUILTIN(SetHttpDefaultAuthFunction) {
  (void)atom, (void)result;
  if (int status = CheckHttpCall(args, env, 2)) return status;
  if (args->count > 2) {
    BmUrl server;
    if (int status = ResolveCallerUrl((*args)[2]->ToStr(), position, &server)) return status;
    SetHttpDefaultCredentials(false, (*args)[0]->ToStr(), (*args)[1]->ToStr(), server);
    return 0;
  }
  SetHttpDefaultCredentialsForNextRequest((*args)[0]->ToStr(), (*args)[1]->ToStr());
  return 0;
}

// The cookie goes to the client's own store, which the system-stack paths
// read too; "global" therefore needs nothing more.
TARVO_BUILTIN(SetHttpCookieFunction) {
  (void)atom, (void)result;
  if (int status = CheckHttpCall(args, env, 3)) return status;
  if (args->count > 3) {
    const BmStr text = (*args)[3]->ToStr();
    NameValueList options;
    if (options.ParsePairs(std::string_view(text.Text(), text.length), ';', '=', false, false) !=
        0) {
      return RaiseError("Invalid options");
    }
  }
  BmUrl url;
  if (int status = ResolveCallerUrl((*args)[0]->ToStr(), position, &url)) return status;
  // Built with the texts' lengths, so that a NUL reaches the store's check
  // instead of cutting the value short.
  const BmStr name = (*args)[1]->ToStr();
  const BmStr value = (*args)[2]->ToStr();
  std::string cookie(name.Text(), name.length);
  cookie += '=';
  cookie.append(value.Text(), value.length);
  BmStr text;
  if (int status = text.AssignBytes(cookie.data(), cookie.size())) return status;
  return StoreResponseCookie(url, text);
}

TARVO_BUILTIN(ClearHttpCookiesFunction) {
  (void)atom, (void)result;
  if (int status = CheckHttpCall(args, env, 2)) return status;
  BmUrl url;
  if (int status = ResolveCallerUrl((*args)[0]->ToStr(), position, &url)) return status;
  (void)ClearHttpCookies(url, (*args)[1]->ToStr().Text());
  return 0;
}

TARVO_BUILTIN(SetTcpDefaultConnTimeoutFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckHttpCall(args, env, 1)) return status;
  int64_t ms = 0;
  if (int status = (*args)[0]->ToInt64(&ms)) return status;
  if (ms < 0 || ms > UINT32_MAX) return 3;
  TcpDefaultConnTimeout.store(static_cast<uint32_t>(ms));
  return 0;
}
