/*
 * Keeps one process-wide table of function pointers and forwards loads, stores, deletions and
 * legacy requests through it. An unset entry gives kStatusNotSupported.
 */
#include "storage/lds_client_hooks.h"

#include "base/status_code.h"

LdsClientHooks& GetLdsClientHooks() {
  static LdsClientHooks hooks;
  return hooks;
}

int LdsLoadUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
               UrlResourceInfo* info) {
  auto* load = GetLdsClientHooks().load_url;
  return load != nullptr ? load(url, options, out, info) : kStatusNotSupported;
}

int LdsPutUrl(const BmUrl& url, TFile* stream) {
  auto* put = GetLdsClientHooks().put_url;
  return put != nullptr ? put(url, stream) : kStatusNotSupported;
}

// The protocol is asked on every call. With the legacy one on, an unset legacy_delete_url fails
// the call and delete_url is not tried. strict_delete reaches only the legacy entry.
int LdsDeleteUrlFor(const BmUrl& url, uint8_t strict_delete) {
  const LdsClientHooks& hooks = GetLdsClientHooks();
  if (hooks.legacy_protocol != nullptr && hooks.legacy_protocol()) {
    return hooks.legacy_delete_url != nullptr ? hooks.legacy_delete_url(url, strict_delete)
                                              : kStatusNotSupported;
  }
  return hooks.delete_url != nullptr ? hooks.delete_url(url) : kStatusNotSupported;
}

int SendLdsLegacyRequest(const BmStr& request, NameValueList* reply) {
  auto* send = GetLdsClientHooks().send_legacy_request;
  return send != nullptr ? send(request, reply) : kStatusNotSupported;
}
