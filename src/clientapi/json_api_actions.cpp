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
// The class's zone step runs before the handler; the login step runs in
// the handler after its HTTP method check (JsonApiAuthenticate), so that
// a wrong method is answered before a login is asked for.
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

template <size_t I>
int GatedAction(KvTrans* trans) {
  static_assert(kActions[I].access == AccessClass::kZoneOpen ||
                    kActions[I].access == AccessClass::kAnyone,
                "the login step of other classes is not wired for JSON actions");
  bool login_needed = true;
  if (int status = CheckCallerZoneForClass(kActions[I].access, &login_needed)) return status;
  return kActions[I].handler(trans);
}

template <size_t... I>
void RegisterActions(std::index_sequence<I...>) {
  (RegisterClientApiV2Action(kActions[I].name, &GatedAction<I>), ...);
}

}  // namespace

void ForEachJsonApiActionRow(AccessRowVisitor visit, void* context) {
  for (const ActionRow& row : kActions) visit({"JSON API", row.name, row.access}, context);
}

JsonApiDesignHooks& GetJsonApiDesignHooks() { return design_hooks; }

void InstallJsonClientApi() {
  RegisterActions(std::make_index_sequence<std::size(kActions)>());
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

int JsonApiAuthenticate(KvTrans* trans) { return PassAccessGate(trans, AccessClass::kZoneOpen); }

int JsonApiQueryParam(KvTrans* trans, const char* name, BmStr* out) {
  NameValueList params;
  if (int status = ParseUrlEncodedParams(trans->url.query, &params)) return status;
  const char* value = params.GetValue(name);
  if (value == nullptr) return 15;
  *out = BmStr::FromText(value);
  return 0;
}
