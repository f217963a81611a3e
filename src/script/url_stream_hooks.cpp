#include "script/url_stream_hooks.h"

#include "base/bm_str.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "script/text_builder.h"
#include "util/bm_url.h"

UrlStreamHooks& GetUrlStreamHooks() {
  static UrlStreamHooks hooks;
  return hooks;
}

int LoadUrlStream(const BmUrl& url, TFile** out) {
  *out = nullptr;
  if (auto* load = GetUrlStreamHooks().load) return load(url, out);
  TextBuilder message;
  message.Append("Unknown url scheme: ");
  message.Append(url.scheme);
  BmStr text;
  if (int status = message.Take(&text)) return status;
  return RaiseError(text);
}

int PutUrlStream(const BmUrl& url, TFile* stream, uint8_t flag1, uint8_t flag2) {
  if (auto* put = GetUrlStreamHooks().put) return put(url, stream, flag1, flag2);
  return kStatusNotSupported;
}
