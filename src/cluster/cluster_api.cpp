#include "cluster/cluster_api.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "app/caller_access.h"
#include "app/caller_context.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_block.h"
#include "base/ref.h"
#include "base/str_view.h"
#include "base/thread_error.h"
#include "cluster/cluster_api_methods.h"
#include "cluster/cluster_config.h"
#include "cluster/multi_tenant.h"
#include "util/constant_time.h"
#include "web/kv_trans.h"
#include "web/request_param_object.h"
#include "web/request_params.h"

namespace {

constexpr std::string_view kPrefix = "/api/cluster/";

// The parameters: the query when there is one, else a form body.
int ReadParams(KvTrans* trans, RequestParamObject* params) {
  if (!trans->url.query.IsEmpty()) return ParseQueryString(trans->url.query, params);
  const char* type = trans->reqHeaders.GetValue("Content-Type");
  std::string_view form = type != nullptr ? type : "";
  form = form.substr(0, form.find(';'));
  if (!BmStr::FromText(std::string(form).c_str())
           .EqualsNoCase(BmStr::FromText("application/x-www-form-urlencoded"))) {
    return RaiseError("Wrong content type");
  }
  if (int status = trans->BufferRequestBody()) return status;
  BmStr body;
  if (trans->bodyBuffer) {
    if (int status = body.AssignBytes(reinterpret_cast<const char*>(trans->bodyBuffer->data),
                                      trans->bodyBuffer->size)) {
      return status;
    }
  }
  return ParseQueryString(body, params);
}

// The tenant the call names (null outside multi-tenant mode). A node's
// token opens only the tenants its entry lists: a peer of one tenant
// reads and writes no other's data.
int FindCallTenant(KvTrans* trans, const ClusterNode* caller, const RequestParamObject& params,
                   XmApplication** out) {
  *out = nullptr;
  const BmVariant* tenant = params.FindValueByName("TenantID", 8);
  if (!MultiTenantMode.load()) {
    return tenant != nullptr ? RaiseError("Multi-tenant mode is off") : 0;
  }
  if (tenant == nullptr) return RaiseError("No such property: TenantID");
  const BmStr name = tenant->ToStr();
  *out = FindTenantApplication(View(name));
  if (*out == nullptr) return RaiseError("Tenant is not found");
  if (caller != nullptr && !NodeServesTenant(*caller, View(name))) {
    *out = nullptr;
    trans->faultStatusCode = 403;
    // The name is the caller's own text: bounded, as any echoed input.
    constexpr uint64_t kShownChars = 200;
    BmStr shown;
    if (int status = shown.AssignBytes(name.Text(), std::min(name.length, kShownChars))) {
      return status;
    }
    return RaiseError(StrConcat(StrConcatText(StrConcatText("Node ", caller->id).Text(),
                                              BmStr::FromText(" does not serve tenant ")),
                                shown));
  }
  return 0;
}

// The method runs for the tenant the call names, and for that call only:
// the rest of the request, and whatever the thread serves next, work for
// the application of their own host again.
int RunForTenant(KvTrans* trans, XmApplication* tenant, std::string_view method,
                 const RequestParamObject& params) {
  if (tenant == nullptr) return RunClusterApiMethod(trans, method, params);
  void* host_application = trans->application;
  PushCurrentApplication(tenant);
  trans->SetServedApplication(tenant);
  int status = 0;
  {
    // The predicates read the tenant as the caller for the call; the
    // host's caller comes back after it.
    const CallerContext* host = CurrentCaller();
    ScopedCaller restore(host != nullptr ? *host : CallerContext());
    SetRequestCaller(tenant, trans->restrictedZone);
    NoteCallerLogin(0, true);  // the gate let the node in
    status = RunClusterApiMethod(trans, method, params);
  }
  trans->SetServedApplication(host_application);
  PopCurrentApplication();
  return status;
}

// The access gate of the cluster road, over the method's class (its row in
// cluster_api_methods.cpp): the zone step, then the login, which on this
// road is the calling node's bearer token (a user's login is no node's),
// then the administrator step, which an authenticated node passes: the
// cluster configuration gives its links the full rights of the receiving
// server over its data.
int PassClusterGate(KvTrans* trans, AccessClass access, const RequestParamObject& params,
                    const ClusterNode** caller) {
  *caller = nullptr;
  const FallbackCaller own(trans->restrictedZone);
  bool login_needed = true;
  if (int status = CheckCallerZoneForClass(access, &login_needed)) return status;
  if (login_needed) {
    const BmVariant* source = params.FindValueByName("SrcNodeID", 9);
    if (source == nullptr) return RaiseError("No such property: SrcNodeID");
    const BmStr source_id = source->ToStr();
    const ClusterNode* node = FindClusterNode(View(source_id));
    if (node == nullptr) {
      trans->faultStatusCode = 401;
      return RaiseError(StrConcatText("Unknown node: ", source_id));
    }
    if (int status = CheckClusterAuth(trans, *node)) return status;
    *caller = node;
    NoteCallerLogin(0, true);
  }
  if (!CallerPassesAdministratorRule(access)) return trans->SendForbidden();
  return 0;
}

}  // namespace

int CheckClusterAuth(KvTrans* trans, const ClusterNode& node) {
  const char* header = trans->reqHeaders.GetValue("Authorization");
  const std::string_view value = header != nullptr ? header : "";
  // A caller without the node's token is refused as any unknown caller is.
  trans->faultStatusCode = 401;
  if (value.empty()) return RaiseError("Authorization required");
  static constexpr std::string_view kBearer = "Bearer ";
  const std::string_view token = View(node.accessToken);
  // Lengths are no secret; the bytes are compared without an early exit.
  if (value.size() != kBearer.size() + token.size() ||
      !EqualConstantTime(value.data(), kBearer.data(), kBearer.size()) ||
      !EqualConstantTime(value.data() + kBearer.size(), token.data(), token.size())) {
    return RaiseError("Invalid credentials");
  }
  trans->faultStatusCode = 0;
  return 0;
}

int HandleClusterApi(KvTrans* trans) {
  const std::string_view path = View(trans->url.path);
  if (path.size() < kPrefix.size() || path.substr(0, kPrefix.size()) != kPrefix) return 3;
  if (!GetClusterConfig().enabled) return RaiseError("Service disabled");
  const std::string_view method = path.substr(kPrefix.size());
  if (View(trans->method) != "POST") return RaiseError("Wrong HTTP method");
  Ref<RequestParamObject> params = Ref<RequestParamObject>::Adopt(RequestParamObject::New());
  if (!params) return 5;
  if (int status = ReadParams(trans, params.get())) return status;
  const ClusterNode* caller = nullptr;
  if (int status = PassClusterGate(trans, ClusterApiMethodAccess(method), *params.get(), &caller)) {
    return status;
  }
  XmApplication* tenant = nullptr;
  if (int status = FindCallTenant(trans, caller, *params.get(), &tenant)) return status;
  return RunForTenant(trans, tenant, method, *params.get());
}
