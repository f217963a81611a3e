/*
 * Sends each load and store to the function set in one process-wide hooks object, or to BmUrl
 * itself while that pointer is null, looked up anew on each call.
 */
#include "script/url_stream_hooks.h"

#include "util/bm_url.h"
#include "util/url_scheme_table.h"

UrlStreamHooks& GetUrlStreamHooks() {
  static UrlStreamHooks hooks;
  return hooks;
}

int LoadUrlStream(const BmUrl& url, TFile** out) {
  *out = nullptr;
  if (auto* load = GetUrlStreamHooks().load) return load(url, out);
  return url.Load(UrlLoadOptions{}, out);
}

int PutUrlStream(const BmUrl& url, TFile* stream, uint8_t flag1, uint8_t flag2) {
  if (auto* put = GetUrlStreamHooks().put) return put(url, stream, flag1, flag2);
  return url.Put(stream, flag1, flag2);
}
