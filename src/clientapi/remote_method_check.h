// Server methods named by a library reference and a method name: resolved
// in the current application, checked for a client caller (the
// declaration's ALLOW-CALL-FROM-CLIENT and ALLOW-IN-RESTRICTED-ZONE, the
// request's login and the application's OnCheckCallServerMethod) and
// called on the calling thread.
//
// scriptlib's CheckRemoteMethodCall reaches CheckServerMethodCall through
// the checker hook that InstallRemoteMethodCalls sets. A call without a
// request transaction (tasks, scripts) makes no zone, login or access
// check. Messages raised (8): "Unknown method: <name>", "Calling from a
// client is not allowed", "Not allowed in restricted zone", "Server method
// not allowed"; a refused login returns CheckAuth's status (2, answered).
#pragma once

#include "base/bm_str.h"
#include "base/bm_variant.h"

class BmObject;
class JsObject;
class KvTrans;
struct RestrictedZone;

struct RemoteMethodHooks {
  // The remote data server as "host:port" and whether it speaks HTTPS
  // ("LDS-HTTPS"); 0, or a raised failure when none is configured.
  int (*remote_server)(BmStr* host_port, bool* https) = nullptr;
};
RemoteMethodHooks& GetRemoteMethodHooks();

// The restricted zone the request named when it was read (the calling
// thread's request when trans is null), or null outside any zone.
const RestrictedZone* GetRequestRestrictedZone(KvTrans* trans);

// args positional; arg_object (may be null) gives them by parameter name
// instead. request: the request transaction or null. *result gets the
// method's value (an object with one reference); a null result makes the
// checks only, for a caller that runs the method itself.
[[nodiscard]] int CheckServerMethodCall(const BmStr& library_ref, const BmStr& method_name,
                                        bool from_client, const VariantArray& args,
                                        JsObject* arg_object, BmObject* request, BmVariant* result);
// The checks of CheckServerMethodCall for a call that is to run as an
// asynchronous task (always as a client), calling nothing.
[[nodiscard]] int CheckAsyncMethodCall(const BmStr& library_ref, const BmStr& method_name,
                                       const VariantArray& args, KvTrans* trans);

// Sets scriptlib's checker and remote-caller hooks.
void InstallRemoteMethodCalls();
