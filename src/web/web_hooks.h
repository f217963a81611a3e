// What the web server asks of the layers above it (the application, the
// request objects, authentication, tenants, mail), as narrow hooks.
//
// Set once at start-up by the program (src/server) before the first
// connection is accepted and read without a lock afterwards; tests set
// fakes and restore them. A null hook takes the absent-service path named
// beside it.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

class KvTrans;

// A request-path prefix served from a folder.
struct WebDirMapping {
  BmStr urlPrefix;
  BmStr directory;
};

struct WebAppHooks {
  // The current application's web folder. Null: "WEB-DIR" joined to the
  // program's folder (empty when the key is absent).
  BmStr (*web_directory)() = nullptr;
  // The current application's web-directory mappings, in order. Null: none.
  const WebDirMapping* (*web_dir_mappings)(uint64_t* count) = nullptr;
  // Multi-tenant mode: picks the tenant of the request's host on the first
  // request of a connection. Null: 0 (one application).
  int (*select_request_tenant)(KvTrans* trans) = nullptr;
  // Advances the NTLM exchange with a decoded token. Null: 3 (no NTLM).
  int (*accept_ntlm_token)(KvTrans* trans, const BmStr& token) = nullptr;
  // The application's OnWebRequest: 2 when it answered. Null: 0.
  int (*call_on_web_request)(KvTrans* trans) = nullptr;
  // The application's OnWebRequestFinish. Null: 0.
  int (*call_on_web_request_finish)(KvTrans* trans) = nullptr;
  // A header text as RFC 2047 encoded words when it holds more than
  // letters, digits and "-./_". Null: EncodeMimeHeaderTextDefault.
  BmStr (*encode_mime_header_text)(const BmStr& text) = nullptr;
};
WebAppHooks& GetWebAppHooks();

// The least form of the mail folder's header encoding: the text unchanged
// when it holds only ASCII letters, digits and "-./_", else
// "=?<charset>?B?<Base64>?=" in the process charset.
BmStr EncodeMimeHeaderTextDefault(const BmStr& text);
BmStr EncodeMimeHeaderText(const BmStr& text);
