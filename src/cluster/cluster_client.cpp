/*
 * Sends one cluster API call to another node as an HTTP POST with that node's bearer token. The
 * parameters are form-encoded and travel in the URL query when the call carries data, otherwise as
 * the body itself. The SOAP answer is read only for a caller that wants a result.
 */
#include "cluster/cluster_client.h"

#include "app/current_application.h"
#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "clientapi/soap_client_call.h"
#include "cluster/cluster_config.h"
#include "net/bm_http_client.h"
#include "script/js_object.h"
#include "text_param.h"

namespace {

bool StaysPlain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void AppendEncoded(std::string* out, const BmStr& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (uint64_t i = 0; i < text.length; ++i) {
    // The unsigned byte keeps the shift within the 16 digits for bytes above 0x7F. "/" is 0x2F and
    // becomes "%2F"; a space becomes "%20", not "+".
    const auto c = static_cast<unsigned char>(text.Text()[i]);
    if (StaysPlain(c)) {
      *out += static_cast<char>(c);
    } else {
      *out += '%';
      *out += kHex[c >> 4];
      *out += kHex[c & 15];
    }
  }
}

}  // namespace

BmUrl MakeClusterApiUrl(const ClusterNode& node, const BmStr& method) {
  BmUrl url;
  std::string_view host(node.host.Text(), node.host.length);
  url.scheme = BmStr::FromText("http");
  static constexpr std::string_view kHttps = "https://";
  if (host.substr(0, kHttps.size()) == kHttps) {
    url.scheme = BmStr::FromText("https");
    host.remove_prefix(kHttps.size());
  }
  url.host = BmStr::FromText(std::string(host).c_str());
  url.path = StrConcatText("/api/cluster/", method);
  return url;
}

BmStr EncodeClusterParams(const JsObject& params) {
  std::string form;
  for (uint64_t i = 0; i < params.members.Count(); ++i) {
    const JsMember* member = params.members[i];
    if (i > 0) form += '&';
    AppendEncoded(&form, MemberNameTable().GetName(member->Name()));
    form += '=';
    AppendEncoded(&form, member->value.ToStr());
  }
  // Encoding leaves only ASCII and no zero byte, so the C string holds the whole form.
  return BmStr::FromText(form.c_str());
}

int SendClusterRequest(const ClusterNode& node, const BmStr& method, JsObject* params,
                       const BmBlock* data, XmElem** result) {
  const ClusterConfig& config = GetClusterConfig();
  // The ids are set in the caller's own object and remain there after the call. They must be added
  // before the parameters are encoded below.
  cluster_internal::SetTextParam(params, "SrcNodeID", config.nodeId);
  if (!MultiTenantMode.load() && !config.tenantId.IsEmpty()) {
    cluster_internal::SetTextParam(params, "TenantID", config.tenantId);
  }
  BmUrl url = MakeClusterApiUrl(node, method);
  const BmStr form = EncodeClusterParams(*params);
  BmHttpClient client;
  // Every call opens its own connection: a node restarted between calls
  // must not meet a kept one that it closed.
  client.keepAlive = 0;
  // The query has to be in the URL before ActivateRequest receives it.
  if (data != nullptr) url.query = form;
  if (int status = client.ActivateRequest(BmStr::FromText("POST"), url)) return status;
  if (data != nullptr) {
    client.body = data->data;
    client.bodyLength = data->size;
  } else {
    client.body = form.Text();
    client.bodyLength = form.length;
    if (int status = client.SetContentType(BmStr::FromText("application/x-www-form-urlencoded"))) {
      return status;
    }
  }
  if (int status = client.AddHeader(BmStr::FromText("Authorization"),
                                    StrConcatText("Bearer ", node.accessToken))) {
    return status;
  }
  if (int status = client.SendRequest()) return status;
  if (result == nullptr) return 0;
  return ReadSoapResponse(&client, method, result);
}
