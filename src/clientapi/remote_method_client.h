// Server method calls sent to the remote data server (the application's
// UseLds): "CallMethod" and "KillAsyncMethod" of its client API, as SOAP
// 1.2 server-to-server calls.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "util/bm_url.h"

class JsObject;
struct SoapClientCall;

// "http[s]://<remote host:port>/api/qarso/" + operation, from the remote
// server hook of remote_method_check.h; its failure when unset.
[[nodiscard]] int BuildClientApiUrl(const BmStr& operation, BmUrl* url);

// scriptlib's CallRemoteMethod: without UseLds a local client call
// (CheckServerMethodCall, no transaction); with it the call goes to the
// remote server, positional arguments named "arg-0", "arg-1", ... and
// named ones by their names; the reply's ResultData value lands in
// *result (13 when it is missing or not closed).
[[nodiscard]] int CallLdsRemoteMethod(const BmStr& library_ref, const BmStr& method_name,
                                      const VariantArray& args, JsObject* arg_object,
                                      BmVariant* result);
// Asks the remote server to stop the asynchronous method task tracking_id.
[[nodiscard]] int KillRemoteAsyncMethod(uint64_t tracking_id);

// The pieces of a client-API call that every client writes alike (the
// remote data server's calls here, the application client of the cluster).
// <tag>text</tag>, the text escaped with its line ends; a failed write stays
// in body->status, which the post reports.
void WriteClientApiTextElement(BmBlock* body, const char* tag, const BmStr& text);
// <LibName>, <MethodName> and, with args non-null, <ArgData> holding one
// value element per argument: arg_object's members by name when given,
// else "arg-0", "arg-1", ... 0 or the value writer's failure.
[[nodiscard]] int WriteClientApiMethodCall(BmBlock* body, const BmStr& library,
                                           const BmStr& method, const VariantArray* args,
                                           JsObject* arg_object);
// With the reader on the first tag inside "CallMethodResponse": the
// "ResultData" value into *result, then the ends of the response, Body
// and Envelope; 13 for another shape, *result unchanged on failure.
[[nodiscard]] int ReadClientApiResultData(SoapClientCall* call, BmVariant* result);
