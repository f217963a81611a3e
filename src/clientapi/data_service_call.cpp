/*
 * Carries out one SOAP call to a remote service, from binding to parsed results. PrepareLdsCall
 * ties the request and result objects to the same METHOD and directs the request's output into the
 * body block. PostLdsCall sends that block, turns the reply bytes into a stream and lets
 * ReadResults parse it. The stream is shared by the call and its result object, so both must let
 * go of it before it is freed.
 */
#include "clientapi/data_service_call.h"

#include <cstring>

#include "app/global_switches.h"
#include "base/raise_error.h"
#include "base/t_read_buf_file.h"
#include "clientapi/web_service.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "net/bm_http_client.h"

namespace {

int ReadResults(LdsCall* call) {
  XmMethodParamObject* result = call->result.get();
  for (const NameValuePair* pair : call->replyHeaders.pairs) {
    if (result->headers.AppendPair(pair->name.Text(), pair->value.Text()) == nullptr) return 5;
  }
  result->input = call->reply;
  if (int status = result->BeginReading()) return status;
  // An operation named GetItem must be answered by GetItemResponse; the name is checked before any
  // result is read.
  const BmStr expected = StrConcatText(call->operation.Text(), BmStr::FromText("Response"));
  if (result->operationName.length != expected.length ||
      std::memcmp(result->operationName.Text(), expected.Text(), expected.length) != 0) {
    return RaiseError("Invalid response message name");
  }
  return ReadCallParams(result);
}

}  // namespace

LdsCall::LdsCall()
    : request(Ref<XmMethodParamObject>::Adopt(new XmMethodParamObject())),
      result(Ref<XmMethodParamObject>::Adopt(new XmMethodParamObject())),
      body(Ref<BmBlock>::Adopt(new BmBlock)) {}

LdsCall::~LdsCall() { DestroyLdsCall(this); }

int PrepareLdsCall(LdsCall* call, const BmUrl& service_url, const BmStr& operation_name) {
  call->serviceUrl = service_url;
  call->operation = StrConcatText("", operation_name);
  if (call->serviceForm == nullptr) call->serviceForm = GetLdsServiceLibrary().interface;
  const char* path = service_url.path.Text();
  // This is a plain substring search, so "/LdsService" counts anywhere in the path, not just at
  // its end.
  call->toDataService = service_url.path.length != 0 && std::strstr(path, "/LdsService") != nullptr;
  const XmFormElem* root = call->serviceForm != nullptr ? call->serviceForm->topElem : nullptr;
  XmFormElem* method =
      root != nullptr ? root->ChildByName({operation_name.Text(), operation_name.length}) : nullptr;
  if (method == nullptr || !method->IsMethod()) return 3;
  if (int status = call->request->BindToMethod(method, 0)) return status;
  if (int status = call->result->BindToMethod(method, 1)) return status;
  call->body->size = 0;
  call->request->output = Ref<TFile>::Share(call->body.get());
  return 0;
}

int PostLdsCall(LdsCall* call) {
  XmMethodParamObject* request = call->request.get();
  if (!request->writingFinished) {
    // A request that the caller began to write cannot be completed from the members here, so it
    // has to be finished before posting.
    if (request->writingStarted) return 3;
    if (int status = request->WriteParams()) return status;
  }
  BmHttpClient client;
  if (int status = client.ActivateRequest(BmStr::FromText("POST"), call->serviceUrl)) {
    return status;
  }
  if (call->toDataService) {
    client.ldsClient = 1;
    client.useProxy = 0;
    client.useSystemStack = 0;
    client.compressAlways = LdsForceCompress ? 1 : 0;
  }
  client.compressLargeBody = call->compressLarge;
  client.keepAlive = call->keepAlive;
  // Taken only after the request is wholly written, since appending to the block may move its
  // data.
  client.body = call->body->data;
  client.bodyLength = call->body->size;
  if (int status = client.SetContentType(request->contentType)) return status;
  const int sent = client.SendRequest();
  // The headers are copied before the send status is tested, so the caller can see those received
  // even when the send failed.
  for (const NameValuePair* pair : client.responseHeaders.pairs) {
    if (call->replyHeaders.AppendPair(pair->name.Text(), pair->value.Text()) == nullptr) return 5;
  }
  if (sent != 0) return sent;
  // The reply's bytes pass to the stream, which frees them.
  BmBlock& bytes = client.replyBody;
  call->reply = Ref<TFile>::Adopt(new TReadBufFile(bytes.data, bytes.size, true));
  // The client is destroyed on return; clearing its block leaves the stream as the only owner of
  // the bytes.
  bytes.data = nullptr;
  bytes.size = bytes.capacity = 0;
  if (call->rawReply) return 0;
  if (int status = ReadResults(call)) {
    call->result->input.Reset();
    call->reply.Reset();
    return status;
  }
  return 0;
}

// May run twice, by an explicit call and again from the destructor, so each step must accept a
// member that is already empty.
void DestroyLdsCall(LdsCall* call) {
  call->reply.Reset();
  call->replyHeaders.Clear();
  call->body.Reset();
  call->operation.Free();
  call->serviceUrl.Clear();
  call->request.Reset();
  call->result.Reset();
}
