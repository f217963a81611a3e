// Calls of code-library methods by library and method name, as background
// tasks make them.
//
// CheckRemoteMethodCall calls through the checker the client protocols
// install (library references resolved in the application, the client,
// zone and access checks); until then it finds the method in the calling
// thread's code collection and calls it unchecked. CallRemoteMethod calls
// through the hook the client protocols install; until then it answers
// locally like CheckRemoteMethodCall.
#pragma once

#include "base/bm_str.h"
#include "base/bm_variant.h"

class BmObject;
class JsObject;

// library_name names a library by its namespace ("" for the root library).
// args are the positional arguments; arg_object (may be null) gives them by
// parameter name instead. *result receives the method's value (an object
// with one reference). "Unknown method: <name>" (8) when the library or the
// method is absent.
[[nodiscard]] int CheckRemoteMethodCall(const BmStr& library_name, const BmStr& method_name,
                                        bool from_client, const VariantArray& args,
                                        JsObject* arg_object, BmObject* request, BmVariant* result);

using RemoteMethodCheckFn = int (*)(const BmStr& library_name, const BmStr& method_name,
                                    bool from_client, const VariantArray& args,
                                    JsObject* arg_object, BmObject* request, BmVariant* result);
// Installed once at start-up by the client protocols; null calls unchecked.
void SetRemoteMethodChecker(RemoteMethodCheckFn checker);

using RemoteMethodCallFn = int (*)(const BmStr& library_name, const BmStr& method_name,
                                   const VariantArray& args, JsObject* arg_object,
                                   BmVariant* result);
// Installed once at start-up by the client protocols; null calls locally.
void SetRemoteMethodCaller(RemoteMethodCallFn caller);
[[nodiscard]] int CallRemoteMethod(const BmStr& library_name, const BmStr& method_name,
                                   const VariantArray& args, JsObject* arg_object,
                                   BmVariant* result);
