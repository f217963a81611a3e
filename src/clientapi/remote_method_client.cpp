/*
 * Sends server method calls to the remote data server as SOAP requests and reads back their
 * values. A call builds the operation's URL, starts an envelope, writes the library, the method
 * and the arguments into its body, posts it and parses ResultData from the response. Outside
 * client mode the same entry point runs the method in this process instead. A failed step ends the
 * call with its status, and the result is replaced only after the whole response has been read.
 */
#include "clientapi/remote_method_client.h"

#include <cstdio>
#include <cstring>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "clientapi/remote_method_check.h"
#include "clientapi/soap_client_call.h"
#include "clientapi/soap_envelope.h"
#include "documents/document_hooks.h"
#include "script/js_object.h"
#include "script/js_value_xml.h"
#include "util/xml_writer.h"

int BuildClientApiUrl(const BmStr& operation, BmUrl* url) {
  auto hook = GetRemoteMethodHooks().remote_server;
  if (hook == nullptr) return RaiseError("Remote data server is not configured");
  BmStr host_port;
  bool https = false;
  if (int status = hook(&host_port, &https)) return status;
  BmStr text = StrConcat(StrConcat(BmStr::FromText(https ? "https://" : "http://"), host_port),
                         StrConcatText("/api/qarso/", operation));
  return url->Parse(text.Text(), BmUrl::Empty());
}

// Only the text is escaped. The tag is written as it stands, so it must be a valid XML name.
void WriteClientApiTextElement(BmBlock* body, const char* tag, const BmStr& text) {
  AppendValueXmlText(body, "<");
  AppendValueXmlText(body, tag);
  AppendValueXmlText(body, ">");
  XmlEscapeTextToBlock(text, body, true);
  AppendValueXmlText(body, "</");
  AppendValueXmlText(body, tag);
  AppendValueXmlText(body, ">");
}

namespace {

// Named arguments go out under their member names in the object's order, and args is then ignored.
// Positional ones are named by index from zero: two values become arg-0 and arg-1.
int WriteArguments(BmBlock* body, const VariantArray& args, JsObject* arg_object) {
  if (arg_object != nullptr) {
    for (uint64_t i = 0; i < arg_object->members.Count(); ++i) {
      const JsMember* member = arg_object->members[i];
      const BmStr name = MemberNameTable().GetName(member->Name());
      if (int status = WriteValueXml(body, name, member->value)) return status;
    }
    return 0;
  }
  for (uint64_t i = 0; i < args.count; ++i) {
    // Large enough for any index: "arg-", at most 20 digits and the closing zero take 25 bytes.
    char name[32];
    snprintf(name, sizeof name, "arg-%llu", static_cast<unsigned long long>(i));
    if (int status = WriteValueXml(body, BmStr::FromText(name), *args.data[i])) return status;
  }
  return 0;
}

// The current tag's name without its prefix equals name ("/" + name for
// the end tag).
bool AtTag(const XmTagReader& reader, const char* name, bool end) {
  // For "/m:ResultData" with end set, the slash is skipped, then the prefix up to the colon, and
  // "ResultData" is compared. A start tag never matches when end is set, nor an end tag when it is
  // not.
  const char* tag = reader.TagName;
  if (end != (tag[0] == '/')) return false;
  if (end) ++tag;
  if (const char* colon = strchr(tag, ':')) tag = colon + 1;
  return strcmp(tag, name) == 0;
}

}  // namespace

int WriteClientApiMethodCall(BmBlock* body, const BmStr& library, const BmStr& method,
                             const VariantArray* args, JsObject* arg_object) {
  WriteClientApiTextElement(body, "LibName", library);
  WriteClientApiTextElement(body, "MethodName", method);
  // A null args leaves ArgData out, whereas an empty array still writes an empty ArgData element.
  // arg_object is therefore looked at only when args is given.
  if (args == nullptr) return 0;
  AppendValueXmlText(body, "<ArgData>");
  if (int status = WriteArguments(body, *args, arg_object)) return status;
  AppendValueXmlText(body, "</ArgData>");
  return 0;
}

// The reader must already stand on the ResultData start tag; another tag gives 13. The value is
// parsed into a local, so a response that breaks off after it leaves *result as it was.
int ReadClientApiResultData(SoapClientCall* call, BmVariant* result) {
  XmTagReader& reader = call->reader;
  if (!AtTag(reader, "ResultData", false)) return 13;
  if (int status = reader.NextToken()) return status;
  if (int status = reader.NextTag()) return status;
  BmVariant value;
  if (int status = ReadValueXml(&reader, nullptr, &value)) return status;
  // From here each step runs only if those before it succeeded, so status keeps the first failure
  // and the parsed value is released in one place.
  int status = reader.NextTag();
  if (status == 0 && !AtTag(reader, "ResultData", true)) status = 13;
  if (status == 0) status = reader.NextToken();
  if (status == 0) status = reader.NextTag();
  if (status == 0) status = ReadSoapResponseEnd(call);
  if (status != 0) {
    ReleaseValueObject(value);
    return status;
  }
  // The object that *result held is released first, as the move would overwrite its reference.
  ReleaseValueObject(*result);
  *result = std::move(value);
  return 0;
}

int CallLdsRemoteMethod(const BmStr& library_ref, const BmStr& method_name,
                        const VariantArray& args, JsObject* arg_object, BmVariant* result) {
  if (!LdsClientMode()) {
    // Run here as a client call with no request: the method's own client flag is still tested, but
    // there is no transaction to check a login against.
    return CheckServerMethodCall(library_ref, method_name, true, args, arg_object, nullptr, result);
  }
  BmUrl url;
  if (int status = BuildClientApiUrl(BmStr::FromText("CallMethod"), &url)) return status;
  SoapClientCall call;
  InitSoapClientCall(&call);
  call.serverToServer = 1;
  // Set before the envelope is started, because WriteSoapEnvelopeStart takes the name from it.
  call.operationName = BmStr::FromText("CallMethod");
  WriteSoapEnvelopeStart(&call.body, call.operationName, false);
  if (int status = WriteClientApiMethodCall(&call.body, library_ref, method_name, &args,
                                            arg_object)) {
    return status;
  }
  if (int status = PostSoapRequest(&call, url)) return status;
  return ReadClientApiResultData(&call, result);
}

int KillRemoteAsyncMethod(uint64_t tracking_id) {
  BmUrl url;
  if (int status = BuildClientApiUrl(BmStr::FromText("KillAsyncMethod"), &url)) return status;
  SoapClientCall call;
  InitSoapClientCall(&call);
  call.serverToServer = 1;
  // No result is read for this operation, so the outcome is just the status of the post.
  call.stopAtResponse = 1;
  call.operationName = BmStr::FromText("KillAsyncMethod");
  WriteSoapEnvelopeStart(&call.body, call.operationName, false);
  WriteClientApiTextElement(&call.body, "TrackingID", FormatXmlInteger(tracking_id, 2));
  return PostSoapRequest(&call, url);
}
