// Outgoing SOAP calls.
#include "clientapi/soap_client_call.h"

#include <cstring>

#include "app/global_switches.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "clientapi/soap_envelope.h"
#include "elements/elem_dynamic.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "host/app_charset_name.h"
#include "util/name_value_list.h"

namespace {

// GetHeaderMainValue drops the parameters, so "application/soap+xml; charset=utf-8" passes the
// comparison. A missing header is read as empty text and fails like a wrong type.
int CheckReplyType(const BmHttpClient& client) {
  const char* type = client.responseHeaders.GetValue("Content-Type");
  const BmStr media = GetHeaderMainValue(type != nullptr ? type : "");
  if (strcmp(media.Text(), "application/soap+xml") != 0) {
    return RaiseError("Invalid SOAP response content type");
  }
  return 0;
}

// Envelope, Body and the response element, whose local name must be the
// operation's + "Response".
int OpenReply(XmTagReader* reader, const BmStr& operation, BmStr* envelope_tag, BmStr* body_tag,
              BmStr* response_tag) {
  // With raise_errors false, a missing Envelope or Body comes back as plain 13 and sets no
  // message.
  if (int status = ReadSoapEnvelopeStart(reader, false, envelope_tag, body_tag)) return status;
  BmStr local;
  reader->GetLocalName(&local);
  const BmStr expected = StrConcat(operation, BmStr::FromText("Response"));
  // The local name is compared, so for operation "CallMethod" both "CallMethodResponse" and
  // "m:CallMethodResponse" match.
  if (local.length != expected.length || strcmp(local.Text(), expected.Text()) != 0) {
    return RaiseError("Invalid response message name");
  }
  // Unlike the check above, the stored tag keeps its prefix.
  response_tag->AssignText(reader->TagName);
  return 0;
}

// Must run after the reader's code page was set to the process's own: a reply with no charset, or
// with the application's, returns 0 and leaves that value in place.
int ApplyReplyCharset(const BmHttpClient& client, XmTagReader* reader) {
  const char* type = client.responseHeaders.GetValue("Content-Type");
  const BmStr charset = GetHeaderParam(type != nullptr ? type : "", "charset").ToLower();
  if (charset.IsEmpty() || charset.EqualsNoCase(GetAppCharsetName())) return 0;
  uint64_t code_page = 0;
  if (int status = BmStr::GetCodePage(charset.Text(), &code_page)) return status;
  reader->CodePage = code_page;
  return 0;
}

}  // namespace

// Brings a used call back to its starting state. The tags saved from an earlier reply stay until
// the next PostSoapRequest overwrites them.
void InitSoapClientCall(SoapClientCall* call) {
  call->operationName = BmStr();
  call->soap11 = call->serverToServer = call->stopAtResponse = 0;
  call->credentialsCount = 0;
  call->credentials = HttpCredentials();
  (void)call->body.SetSize(0);  // shrinking never fails
  call->body.size = 0;
  call->reader.ReportText = true;
  call->reader.CodePage = ProcessCodePage;
}

// Closes the envelope, sends it, checks the reply and opens it in call->reader. Since the closing
// tags are appended to call->body here, a second post needs a new InitSoapClientCall and a newly
// written body.
int PostSoapRequest(SoapClientCall* call, const BmUrl& url) {
  WriteSoapEnvelopeEnd(&call->body, call->operationName);
  // The envelope writers return nothing and leave a failed write in body.status, so this one test
  // covers the whole body before anything is sent.
  if (call->body.status != 0) return call->body.status;
  BmHttpClient client;
  if (int status = client.ActivateRequest(BmStr::FromText("POST"), url)) return status;
  client.serverAuth = call->credentials;
  // A call to another server instance bypasses the proxy and the system's HTTP stack;
  // LdsForceCompress decides about forced compression.
  if (call->serverToServer) {
    client.ldsClient = 1;
    client.useProxy = 0;
    client.useSystemStack = 0;
    client.compressAlways = LdsForceCompress ? 1 : 0;
  }
  client.body = call->body.data;
  client.bodyLength = call->body.size;
  if (int status = client.SetContentType(GetSoapRequestContentType(call->soap11 != 0))) {
    return status;
  }
  if (int status = client.SendRequest()) return status;
  if (int status = CheckReplyType(client)) return status;
  // Reset first, because ApplyReplyCharset writes the code page only for a differing charset. Both
  // steps precede LoadBytes so that the text is loaded with the right setting.
  call->reader.CodePage = ProcessCodePage;
  if (int status = ApplyReplyCharset(client, &call->reader)) return status;
  call->reader.ReportText = true;
  if (int status = call->reader.LoadBytes(client.replyBody.data, client.replyBody.size, url)) {
    return status;
  }
  if (int status = OpenReply(&call->reader, call->operationName, &call->envelopeTag, &call->bodyTag,
                             &call->responseTag)) {
    return status;
  }
  if (call->stopAtResponse) return 0;
  // NextToken leaves the response's start tag; NextTag alone would stay on it. For an empty
  // response element the reader ends on its end tag.
  if (int status = call->reader.NextToken()) return status;
  return call->reader.NextTag();
}

// Needs the Body and Envelope tags that PostSoapRequest stored, prefixes included, since the end
// tags are compared with them literally.
int ReadSoapResponseEnd(SoapClientCall* call) {
  return ReadSoapEnvelopeClose(&call->reader, call->bodyTag, call->envelopeTag);
}

// Uses a reader of its own and no SoapClientCall. *out is written only on success, and the caller
// then owns the one reference.
int ReadSoapResponse(BmHttpClient* reply, const BmStr& operation_name, XmElem** out) {
  if (int status = CheckReplyType(*reply)) return status;
  XmTagReader reader;
  reader.ReportText = true;
  reader.CodePage = ProcessCodePage;
  if (int status = reader.LoadBytes(reply->replyBody.data, reply->replyBody.size, BmUrl())) {
    return status;
  }
  BmStr envelope_tag;
  BmStr body_tag;
  BmStr response_tag;
  if (int status = OpenReply(&reader, operation_name, &envelope_tag, &body_tag, &response_tag)) {
    return status;
  }
  // The record takes the response's tag as its name, prefix included.
  XmElem* elem = NewDynamicElem(nullptr, MemberNameTable().Intern(response_tag), kFormElemRecord);
  if (elem == nullptr) return 5;
  // The element is still owned here, so a failed read must release it before returning.
  if (int status = elem->ReadDynamicXml(&reader, true, false)) {
    elem->Release();
    return status;
  }
  *out = elem;
  return 0;
}
