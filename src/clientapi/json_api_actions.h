// The JSON client API: GET requests to "/api/qarso2/<action>" that a
// client sends at start-up. InstallJsonClientApi registers the five
// actions in the web server's dispatch table and std_encrypt's path in the
// list of paths whose query stays out of logs (the text to encrypt travels
// in the query).
//
// Each action takes the transaction and returns 0 (reply ready or
// written), 2 (answered, e.g. 401) or a failure, which the transaction
// answers as a JSON error object once the action set useJsonFault.
#pragma once

#include "base/bm_str.h"

class KvTrans;
struct RestrictedZone;

[[nodiscard]] int JsonApiGetAppInfo(KvTrans* trans);
[[nodiscard]] int JsonApiGetForm(KvTrans* trans);
[[nodiscard]] int JsonApiGetImage(KvTrans* trans);
[[nodiscard]] int JsonApiGetPreloadedDesignFiles(KvTrans* trans);
[[nodiscard]] int JsonApiStdEncrypt(KvTrans* trans);

void InstallJsonClientApi();

// Shared steps of the actions.
// The restricted zone of the request on the calling thread, or null.
const RestrictedZone* JsonApiRequestZone();
// GET only ("Wrong HTTP method") and no head sent yet ("Response headers
// already sent."); then single write mode.
[[nodiscard]] int JsonApiBeginReply(KvTrans* trans);
// A required query parameter: 15 when absent.
[[nodiscard]] int JsonApiQueryParam(KvTrans* trans, const char* name, BmStr* out);

// Replaces the first placeholder colour of an SVG text that occurs in it by
// colour, everywhere; nothing for a colour ParseColor refuses or a text
// without placeholders.
void ReplaceSvgPlaceholderColor(BmStr* svg, const BmStr& colour);
