/*
 * Answers a failed call with an HTTP 500 whose body is a SOAP fault, in the SOAP version that the
 * request's Content-Type shows. The error text goes out twice: in two response headers, where a
 * "$USER:" prefix marks a user error, and in the body, converted to the request's charset and
 * escaped for XML. Status, content type and both headers are set before the first write, since
 * they cannot change once the headers are out.
 */
#include "lds/lds_fault.h"
#include <cstring>
#include <string>
#include "base/bm_str.h"
#include "base/charset.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "clientapi/soap_envelope.h"
#include "util/name_value_list.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"
#include "web/web_hooks.h"

namespace {

// Control characters would end the header line early.
std::string HeaderSafe(const BmStr& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint64_t i = 0; i < text.length; ++i) {
    // Through a signed char, bytes from 0x80 up would be negative, pass for control characters and
    // index kHex out of range.
    auto c = static_cast<unsigned char>(text.data[i]);
    // A line feed (0x0A) becomes "%0A"; a tab and bytes from 0x80 up pass unchanged.
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The text is inserted as it is, so the caller has to escape it for XML first.
std::string FaultBody(const std::string& text, bool soap12) {
  std::string body = std::string("<soap:Envelope xmlns:soap=\"") +
          (soap12 ? kSoap12Namespace : kSoap11Namespace) + "\"><soap:Body><soap:Fault>";
  if (soap12) {
    body += "<soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code>";
    body += "<soap:Reason><soap:Text xml:lang=\"en\">" + text + "</soap:Text></soap:Reason>";
  } else {
    body += "<faultcode>soap:Server</faultcode><faultstring>" + text + "</faultstring>";
  }
  body += "</soap:Fault></soap:Body></soap:Envelope>";
  return body;
}

// SOAP 1.2 plainly or as the root part of an MTOM request.
bool IsSoap12Request(const KvTrans& trans) {
  const char* type = trans.reqHeaders.GetValue("Content-Type");
  if (type == nullptr) return false;
  const BmStr media = GetHeaderMainValue(type);
  if (media.EqualsNoCase(BmStr::FromText("application/soap+xml"))) return true;
  // The search runs over the whole header value, because the root part's type stands in the
  // parameters that GetHeaderMainValue cuts off.
  return media.EqualsNoCase(BmStr::FromText("multipart/related")) &&
         strstr(type, "application/soap+xml") != nullptr;
}

}  // namespace

int SendLdsFault(KvTrans* trans, int status) {
  // Status 2 with respStatus still 0 has no prepared answer, so it gets a fault like other
  // failures.
  if (trans->headersSent || (status == 2 && trans->respStatus != 0)) return status;
  const bool soap12 = IsSoap12Request(*trans);
  trans->keepAlive = false;  // as every failed request: the connection ends with it
  trans->respStatus = 500;
  trans->respStatusText = BmStr::FromText("Internal Server Error");
  const std::string type = std::string(soap12 ? "application/soap+xml" : "text/xml") +
                           "; charset=" + GetCharsetName(trans->reqCodePage).Text();
  trans->respContentType = BmStr::FromText(type.c_str());
  // The flags of the current error decide whether the user text is sent; only without such a
  // record does the status code decide.
  const BmErrorInfo* error = CurrentErrorFor(status);
  const bool user_facing = error != nullptr
                               ? (error->user_error != 0 || error->final_user_error != 0)
                               : IsUserErrorCode(status);
  // Clients get the text without server paths; the log keeps it whole.
  const BmStr full = ClientErrorText(GetFailureText(status));
  const BmStr message =
      user_facing ? StrConcatText("$USER:", ClientErrorText(GetFailureUserText(status))) : full;
  trans->SetRespHeader("X-Error-Msg", EncodeMimeHeaderText(message).Text());
  trans->SetRespHeader("X-Error-Message", HeaderSafe(message).c_str());
  BmStr converted;
  EncodeCharsetStr(&converted, trans->reqCodePage, full);
  const BmStr escaped = XmlEscapeText(converted.Text(), true);
  const std::string body = FaultBody(std::string(escaped.Text(), escaped.length), soap12);
  // Without deflate the headers are written explicitly here, and the body is not tried if that
  // fails. With deflate the body is written first and FlushResponse has to follow it.
  if (!trans->deflate) trans->respWriteMode = 0;
  if (!trans->deflate) {
    if (trans->WriteRespHeaders(true) != 0) return status;
  }
  (void)trans->WriteResp(body.data(), body.size());  // a broken stream shows in the close
  if (trans->deflate) (void)trans->FlushResponse();
  return status;
}
