// The data-service client's legacy text requests (protocol version 1) to
// the remote server's desktop-client entry "/tarvo": CRLF lines of
// "Name: value", an empty line and, for some actions, a body; answered by
// such lines, an empty line and the data. Used for URL operations while
// the legacy protocol is on, and for remote evaluation always.
//
// Every request carries "SessionID: 0" and draws a fresh "trans_id". The
// answer's Result "ok" (any case) is success, "UrlLocked" 17, anything
// else "Invalid server response"; an answer without readable lines is
// "Incompatible local server.\n" with the cause.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "util/bm_url.h"
#include "util/name_value_list.h"

class TFile;
struct UrlLoadOptions;
struct UrlResourceInfo;

// Sends block; on 0 *data (when given) is the reply's data after the
// lines (one reference for the caller) and lines holds the answer lines.
[[nodiscard]] int SendLdsLegacyRequest(const BmBlock& block, NameValueList* lines, TFile** data,
                                       UrlResourceInfo* info);

[[nodiscard]] int LdsLegacyGetUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                                  UrlResourceInfo* info);
[[nodiscard]] int LdsLegacyPutUrl(const BmUrl& url, TFile* stream);
[[nodiscard]] int LdsLegacyDeleteUrl(const BmUrl& url, uint8_t strict);
// Only for a URL the remote server serves; the outcome is ignored: 0.
int LdsLegacyUnlockUrl(const BmUrl& url);
// The expression's value: undefined without RetDataType, the data as text
// for "string", 3 for another type.
[[nodiscard]] int LdsLegacyEval(const BmStr& text, BmVariant* out);
// A request text as it stands, its answer lines into reply.
[[nodiscard]] int SendLdsLegacyText(const BmStr& request, NameValueList* reply);
