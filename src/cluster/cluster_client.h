// The sending side of one cluster API call: parameters percent-encoded,
// the node's bearer token, and the SOAP answer read on demand.
//
// Each call has its own HTTP client; nothing survives between calls. The
// token travels only in the "Authorization" header (the HTTP client masks
// it in its transcripts). A node host written "https://host:port" is
// reached over TLS with the HTTP client's certificate checks.
#pragma once

#include "base/bm_str.h"
#include "util/bm_url.h"

class BmBlock;
class JsObject;
class XmElem;
struct ClusterNode;

BmUrl MakeClusterApiUrl(const ClusterNode& node, const BmStr& method);

// name=value pairs in member order joined by "&": ASCII letters, digits
// and "_" stay, every other byte becomes "%XX" (upper-case hex).
BmStr EncodeClusterParams(const JsObject& params);

// Sends method with params (which gain "SrcNodeID", and "TenantID" on a
// single-tenant node with a tenant id). data null: the parameters are the
// form body. data given, even empty: the parameters are the URL's query
// and data is the body, without Content-Type (so empty content is never
// mistaken for a form). result non-null: the answer read as the method's
// SOAP response, one reference in *result. Each call has a connection of
// its own, closed after it: no connection or state outlives the call.
[[nodiscard]] int SendClusterRequest(const ClusterNode& node, const BmStr& method, JsObject* params,
                                     const BmBlock* data, XmElem** result);
