/*
 * Calls another server over SOAP and turns its reply into typed values. A caller opens the request
 * with BeginCall, appends its parameters to the body and sends it with PostCall, which leaves the
 * reader on the reply. ReadClientApiReply then uses up that reader to build an element, and the
 * ReadReply functions pick single children out of it by name. The SoapClientCall carries the state
 * from step to step, so the order is fixed. Failures come back as a non-zero status.
 */
#include "cluster/remote_server_call.h"

#include <string_view>

#include "base/ref.h"
#include "base/thread_error.h"
#include "clientapi/async_task_list.h"
#include "clientapi/soap_client_call.h"
#include "clientapi/soap_envelope.h"
#include "elements/doc_load_options.h"
#include "elements/elem_factory.h"
#include "elements/elem_path.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "net/bm_http_client.h"

namespace {

constexpr char kClientApiFormUrl[] = "x-app://app/qa_client_api.xmd";

}  // namespace

int RemoteServer::MakeApiUrl(const char* operation, BmUrl* url) const {
  const BmStr text = StrConcat(StrConcat(BmStr::FromText(useHttps ? "https://" : "http://"), host),
                               StrConcatText("/api/qarso/", BmStr::FromText(operation)));
  return url->Parse(text.Text(), BmUrl::Empty());
}

// The reset has to come first, or it would wipe the fields set below it. PostCall takes the URL's
// last part from operationName, so the address and the envelope name the same operation.
void RemoteServer::BeginCall(const char* operation, SoapClientCall* call) const {
  InitSoapClientCall(call);
  call->serverToServer = 1;
  call->operationName = BmStr::FromText(operation);
  call->credentials.user = login;
  call->credentials.password = password;
  WriteSoapEnvelopeStart(&call->body, call->operationName, false);
}

int RemoteServer::PostCall(SoapClientCall* call, bool stop_at_response) const {
  BmUrl url;
  if (int status = MakeApiUrl(call->operationName.Text(), &url)) return status;
  call->stopAtResponse = stop_at_response ? 1 : 0;
  // Each call authenticates with this server's own login: a session cookie
  // that another client's call received, or default credentials that the
  // process set, would serve it as someone else.
  HttpOwnLoginScope own_login;
  // own_login lives until this call has returned, so it covers the whole request.
  return PostSoapRequest(call, url);
}

// Needs a call posted with stop_at_response, because the element is read from its own start tag.
// *out is written on success only.
int ReadClientApiReply(SoapClientCall* call, const char* element_name, XmElem** out) {
  BmUrl form_url;
  if (int status = form_url.Parse(kClientApiFormUrl, BmUrl::Empty())) return status;
  Ref<XmForm> form;
  if (int status = FetchForm(form_url, nullptr, &form)) return status;
  // The reply elements are children of the form's one top element.
  XmFormElem* top = form->children.count > 0 ? form->children[0] : form.get();
  XmFormElem* form_elem = nullptr;
  if (int status = GetFormElemByPath(top, element_name, &form_elem)) return status;
  XmElem* elem = Instantiate(form_elem, nullptr, 0);
  // 5 is the value of kStatusOutOfMemory.
  if (elem == nullptr) return 5;
  if (int status = ReadElemXml(elem, &call->reader, DocLoadOptions())) {
    // A half-read element is dropped here; the caller has nothing to release after a failure.
    elem->Release();
    return status;
  }
  *out = elem;
  return 0;
}

namespace {

// The child's value; undefined when the child is absent or holds none.
int ReadReplyValue(XmElem* parent, const char* name, BmVariant* out) {
  XmElem* child = FindElemByPath(parent, name);
  // *out stays untouched here, so callers pass a fresh variant and test it for undefined.
  if (child == nullptr || !child->HasValue()) return 0;
  return child->GetValue(out);
}

}  // namespace

int ReadReplyText(XmElem* parent, const char* name, BmStr* out) {
  BmVariant value;
  if (int status = ReadReplyValue(parent, name, &value)) return status;
  *out = value.kind == kKindUndefined ? BmStr() : value.ToStr();
  // The release comes after the conversion, which may still need the object that the value holds.
  ReleaseValueObject(value);
  return 0;
}

// An absent child gives *set false, *out 0 and status 0, which tells it apart from a written 0.
int ReadReplyInteger(XmElem* parent, const char* name, uint64_t* out, bool* set) {
  BmVariant value;
  if (int status = ReadReplyValue(parent, name, &value)) return status;
  *set = value.kind != kKindUndefined;
  int64_t number = 0;
  int status = *set ? value.ToInt64(&number) : 0;
  ReleaseValueObject(value);
  *out = static_cast<uint64_t>(number);
  return status;
}

// An absent child reads as false, just like a written false.
int ReadReplyBool(XmElem* parent, const char* name, bool* out) {
  BmVariant value;
  if (int status = ReadReplyValue(parent, name, &value)) return status;
  bool flag = false;
  int status = value.kind != kKindUndefined ? value.ToBool(&flag) : 0;
  ReleaseValueObject(value);
  *out = flag;
  return status;
}

int ReadReplyTrackingId(XmElem* parent, uint64_t* id) {
  BmStr text;
  if (int status = ReadReplyText(parent, "TrackingID", &text)) return status;
  // The parser's own status is replaced by an error that quotes the refused text.
  if (ParseTrackingId(std::string_view(text.Text(), text.length), id) != 0) {
    return RaiseError(
        StrConcat(StrConcatText("Invalid TrackingID in the reply: '", text), BmStr::FromText("'")));
  }
  return 0;
}
