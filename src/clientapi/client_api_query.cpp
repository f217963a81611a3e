/*
 * Turns the query of a request URL into typed arguments and starts the replies of the methods that
 * use them. ParseClientApiQuery has to run first, since the parameter readers look only at
 * trans->queryString and treat a missing object as a missing parameter. The URL and boolean
 * readers build on the two text readers, and SendClientApiJson builds on StartClientApiReply.
 */
#include "clientapi/client_api_query.h"

#include <cstring>
#include <string_view>

#include "base/bm_variant.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "clientapi/async_task_list.h"
#include "script/js_object.h"
#include "util/bm_url.h"
#include "web/kv_trans.h"
#include "web/request_param_object.h"
#include "web/request_params.h"

int CheckClientApiHttpMethod(KvTrans* trans, const char* method) {
  // The comparison is case-sensitive: "get" does not match "GET".
  if (strcmp(trans->method.Text(), method) != 0) return RaiseError("Wrong HTTP method");
  return 0;
}

int ParseClientApiQuery(KvTrans* trans) {
  RequestParamObject* parsed = RequestParamObject::New();
  if (parsed == nullptr) return 5;
  // The query is parsed into a separate object, so on failure the transaction keeps the
  // queryString it had.
  if (int status = ParseQueryString(trans->url.query, parsed)) {
    parsed->Release();
    return status;
  }
  if (trans->queryString != nullptr) trans->queryString->Release();
  trans->queryString = parsed;
  return 0;
}

bool GetOptionalQueryParam(KvTrans* trans, const char* name, BmStr* out) {
  *out = BmStr();
  const BmVariant* value = trans->queryString != nullptr
                              ? trans->queryString->FindValueByName(name, strlen(name))
                              : nullptr;
  // Presence decides, not content: a parameter found with an empty value still returns true.
  if (value == nullptr) return false;
  *out = value->ToStr();
  return true;
}

int GetRequiredQueryParam(KvTrans* trans, const char* name, BmStr* out) {
  if (GetOptionalQueryParam(trans, name, out)) return 0;
  return AddErrorParamText(15, "Name", name);
}

int GetQueryUrlParam(KvTrans* trans, const char* name, BmUrl* out) {
  BmStr text;
  if (int status = GetRequiredQueryParam(trans, name, &text)) return status;
  // The base is empty, so a relative address finds nothing here to complete it.
  return out->Parse(text.Text(), BmUrl::Empty());
}

int GetQueryBoolParam(KvTrans* trans, const char* name, bool default_value, bool* out) {
  BmStr text;
  if (!GetOptionalQueryParam(trans, name, &text)) {
    *out = default_value;
    return 0;
  }
  BmVariant value;
  value.SetString(text);
  return value.ParseBool(out);
}

// With hex_allowed, "0x1F" sets *was_hex and gives 31; without it the same text gives 13, as
// "0X1F" does either way. *was_hex is set even when the text is refused.
int ParseLargeFieldId(const BmStr& text, bool hex_allowed, uint64_t* id, bool* was_hex) {
  const std::string_view view(text.Text(), text.length);
  *was_hex = view.size() >= 2 && view[0] == '0' && view[1] == 'x';
  // The tracking-id reader takes "0X" too; ids have only the lower-case form.
  if ((*was_hex && !hex_allowed) || (view.size() >= 2 && view[0] == '0' && view[1] == 'X')) {
    return 13;
  }
  return ParseTrackingId(view, id);
}

int StartClientApiReply(KvTrans* trans, const char* content_type) {
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  trans->respContentType = BmStr::FromText(content_type);
  trans->keepAlive = trans->clientKeepAlive;  // the head turns it off without a length
  return trans->WriteRespHeaders(false);
}

int SendClientApiJson(KvTrans* trans, const BmStr& json) {
  if (int status = trans->SetRespWriteMode(0)) return status;
  // The length must be set before the head is written, or the connection could not be kept alive.
  trans->hasContentLength = true;
  trans->respContentLength = json.length;
  if (int status = StartClientApiReply(trans, "application/json")) return status;
  return trans->WriteResp(json.Text(), json.length);
}
