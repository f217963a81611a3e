#include "clientapi/json_api_actions.h"

#include <cstring>

#include "app/app_request_view.h"
#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "clientapi/json_api_design_hooks.h"
#include "web/dispatch_table.h"
#include "web/kv_trans.h"
#include "web/private_query_paths.h"
#include "util/name_value_list.h"
#include "web/request_params.h"

namespace {

JsonApiDesignHooks design_hooks;

struct ActionRow {
  const char* name;
  DispatchHandler handler;
};

constexpr ActionRow kActions[] = {
    {"get_app_info", JsonApiGetAppInfo},
    {"get_form", JsonApiGetForm},
    {"get_image", JsonApiGetImage},
    {"get_preloaded_design_files", JsonApiGetPreloadedDesignFiles},
    {"std_encrypt", JsonApiStdEncrypt},
};

}  // namespace

JsonApiDesignHooks& GetJsonApiDesignHooks() { return design_hooks; }

void InstallJsonClientApi() {
  for (const ActionRow& row : kActions) RegisterClientApiV2Action(row.name, row.handler);
  // The text to encrypt travels in the query: it must not reach the logs.
  (void)RegisterPrivateQueryPath("/api/qarso2/std_encrypt");  // the list has room
}

const RestrictedZone* JsonApiRequestZone() {
  AppRequestView request;
  return GetCurrentRequestView(&request) ? request.zone : nullptr;
}

int JsonApiBeginReply(KvTrans* trans) {
  if (strcmp(trans->method.Text(), "GET") != 0) return RaiseError("Wrong HTTP method");
  if (trans->headersSent) return RaiseError("Response headers already sent.");
  trans->respWriteMode = 2;
  return 0;
}

int JsonApiAuthenticate(KvTrans* trans) {
  const RestrictedZone* zone = JsonApiRequestZone();
  if (zone != nullptr && zone->allowAnonymousAccess) return 0;
  return trans->CheckAuth();
}

int JsonApiQueryParam(KvTrans* trans, const char* name, BmStr* out) {
  NameValueList params;
  if (int status = ParseUrlEncodedParams(trans->url.query, &params)) return status;
  const char* value = params.GetValue(name);
  if (value == nullptr) return 15;
  *out = BmStr::FromText(value);
  return 0;
}
