#include "clientapi/json_api_actions.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "app/app_request_view.h"
#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "clientapi/access_gate.h"
#include "clientapi/json_api_design_hooks.h"
#include "web/dispatch_table.h"
#include "web/kv_trans.h"
#include "web/private_query_paths.h"
#include "util/name_value_list.h"
#include "web/request_params.h"

namespace {

JsonApiDesignHooks design_hooks;

// Every action names its access class: a row without one does not build.
// The dispatch passes the class at the gate before the handler runs, its
// zone step and its login step alike (web/dispatch_table.h).
struct ActionRow {
  constexpr ActionRow(const char* action_name, AccessClass action_access,
                      DispatchHandler action_handler)
      : name(action_name), access(action_access), handler(action_handler) {}
  const char* name;
  AccessClass access;
  DispatchHandler handler;
};

constexpr ActionRow kActions[] = {
    {"get_app_info", AccessClass::kZoneOpen, JsonApiGetAppInfo},
    {"get_form", AccessClass::kZoneOpen, JsonApiGetForm},
    // The design's images and preloaded files are the page's own resources.
    {"get_image", AccessClass::kAnyone, JsonApiGetImage},
    {"get_preloaded_design_files", AccessClass::kAnyone, JsonApiGetPreloadedDesignFiles},
    {"std_encrypt", AccessClass::kZoneOpen, JsonApiStdEncrypt},
};

int PassJsonActionGate(KvTrans* trans, AccessClass access) {
  return PassAccessGate(trans, access);
}

}  // namespace

// Every registered action, the rows above and any other folder's.
void ForEachJsonApiActionRow(AccessRowVisitor visit, void* context) {
  struct Walk {
    AccessRowVisitor visit;
    void* context;
  } walk{visit, context};
  ForEachClientApiV2Action(
      [](const char* name, AccessClass access, void* data) {
        const Walk* w = static_cast<const Walk*>(data);
        w->visit({"JSON API", name, access}, w->context);
      },
      &walk);
}

JsonApiDesignHooks& GetJsonApiDesignHooks() { return design_hooks; }

void InstallJsonClientApi() {
  for (const ActionRow& row : kActions) RegisterClientApiV2Action(row.name, row.access, row.handler);
  GetWebDispatchTable().pass_access_gate = &PassJsonActionGate;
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

int JsonApiQueryParam(KvTrans* trans, const char* name, BmStr* out) {
  NameValueList params;
  if (int status = ParseUrlEncodedParams(trans->url.query, &params)) return status;
  const char* value = params.GetValue(name);
  if (value == nullptr) return 15;
  *out = BmStr::FromText(value);
  return 0;
}
