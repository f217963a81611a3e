// The method-call family of the client API ("/api/qarso/" + CallMethod,
// CallMethodAsync, GetAsyncMethodStatus, KillAsyncMethod,
// GetBackgroundTasksByName): SOAP 1.1 or 1.2 requests answered in the
// request's SOAP version with a reply built in memory.
//
// CallMethod and CallMethodAsync authenticate the caller before the
// arguments are read (reading them can fetch forms and run constructors),
// unless the request's restricted zone allows anonymous access. A task is
// read or stopped only by the caller that started it (the same
// authenticated object, or the same login) or by an administrator; anyone
// else is told there is no such task (4).
#pragma once

#include "base/bm_str.h"
#include "base/bm_variant.h"

class JsObject;
class KvTrans;
class SoapRequestReader;

// Checks the SOAP content type (turning on SOAP faults for the request's
// failures) and reads the envelope up to the operation element; a body in
// another charset than the process one is converted first.
[[nodiscard]] int BeginClientSoapRequest(KvTrans* trans, SoapRequestReader* request);

// Reads a CallMethod or CallMethodAsync request: LibName, MethodName and
// the ArgData values, positional ("arg-<index>", index below 4096) or
// named (by tag), never both ("Mixed argument style is not allowed").
// *named_args is a new object, or null without named arguments. On
// failure nothing is handed out.
[[nodiscard]] int ReadClientMethodCall(KvTrans* trans, BmStr* lib_name, BmStr* method_name,
                                       VariantArray* args, JsObject** named_args);

// Registers the five methods with the client API dispatcher and points the
// save hooks' task-user lookup at MethodRunnerTask. Start-up.
void InstallClientApiMethods();
