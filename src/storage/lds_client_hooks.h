// What the database URL schemes and document ids ask of the remote data
// client (the LDS client, a higher folder): loads, stores and deletions of
// remotely served URLs, and the legacy text requests.
//
// The remote data client sets the entries once at start-up, before other
// threads run; tests set recording fakes and restore the table. Read
// without a lock. Unset entries answer 3 (no remote client).
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "util/bm_url.h"

class NameValueList;
class TFile;
struct UrlLoadOptions;
struct UrlResourceInfo;

class XmDoc;

struct LdsClientHooks {
  int (*load_url)(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                  UrlResourceInfo* info) = nullptr;
  int (*put_url)(const BmUrl& url, TFile* stream) = nullptr;
  int (*delete_url)(const BmUrl& url) = nullptr;
  // The legacy request "Action: DeleteUrl" with "StrictDelete".
  int (*legacy_delete_url)(const BmUrl& url, uint8_t strict_delete) = nullptr;
  // LDS-PROTOCOL selects the legacy protocol. Unset: off.
  bool (*legacy_protocol)() = nullptr;
  // Sends a legacy request text and parses the reply lines into reply.
  int (*send_legacy_request)(const BmStr& request, NameValueList* reply) = nullptr;
  // Asks the remote server to create a document of the object type
  // (assigning its id when asked) and fills doc from the answer. Unset:
  // objects are created locally.
  int (*run_create_doc)(const BmStr& object_type, bool assign_id, XmDoc* doc) = nullptr;
};

LdsClientHooks& GetLdsClientHooks();

// The hook entries with their unset answers.
[[nodiscard]] int LdsLoadUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                             UrlResourceInfo* info);
[[nodiscard]] int LdsPutUrl(const BmUrl& url, TFile* stream);
// Through the legacy request when the legacy protocol is on.
[[nodiscard]] int LdsDeleteUrlFor(const BmUrl& url, uint8_t strict_delete);
[[nodiscard]] int SendLdsLegacyRequest(const BmStr& request, NameValueList* reply);
