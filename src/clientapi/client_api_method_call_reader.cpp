// The request side of CallMethod and CallMethodAsync.
#include <cstring>
#include <new>

#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "clientapi/client_api_methods.h"
#include "clientapi/soap_envelope.h"
#include "host/app_charset_name.h"
#include "script/js_object.h"
#include "script/js_value_xml.h"
#include "web/kv_trans.h"
#include "web/request_param_object.h"

namespace {

// Positional arguments beyond this index are refused: the index sizes the
// argument array.
constexpr uint64_t kMaxArgIndex = 4095;

bool IsEndTag(const XmTagReader& reader) { return reader.TagName[0] == '/'; }

int NextTagAfter(XmTagReader* reader) {
  if (int status = reader->NextToken()) return status;
  return reader->NextTag();
}

// "arg-" and decimal digits: *index. 13 for anything else after "arg-".
int ParseArgIndex(const char* digits, uint64_t* index) {
  // A bare "arg-" would otherwise pass as index 0.
  if (*digits == 0) return 13;
  uint64_t value = 0;
  for (const char* p = digits; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 13;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after each digit, so value never passes 4095 * 10 + 9 = 40959 and cannot overflow
    // however long the text is. "4095" is accepted, "4096" gives 13, and leading zeros do no harm:
    // "007" is 7.
    if (value > kMaxArgIndex) return 13;
  }
  *index = value;
  return 0;
}

void ReleaseArguments(VariantArray* args, JsObject** named_args) {
  for (BmVariant* value : *args) ReleaseValueObject(*value);
  FreeVariantArray(args);
  if (*named_args != nullptr) (*named_args)->Release();
  *named_args = nullptr;
}

// One value element of ArgData into the arguments; value's reference is
// taken over.
int StoreArgument(const BmStr& tag, BmVariant* value, VariantArray* args, JsObject** named_args) {
  // The prefix alone decides the style: "arg-x" fails with 13 and does not become a named
  // argument.
  if (strncmp(tag.Text(), "arg-", 4) == 0) {
    uint64_t index = 0;
    if (int status = ParseArgIndex(tag.Text() + 4, &index)) return status;
    // The array grows to the highest index seen, so tags may come in any order: "arg-2" first
    // makes the count 3, and a later "arg-0" fills its place without a resize.
    if (index >= args->count) {
      if (int status = ResizeVariantArray(args, index + 1)) return status;
    }
    // A repeated index replaces the earlier value, whose object reference has to be dropped first.
    ReleaseValueObject(*args->data[index]);
    *args->data[index] = std::move(*value);
    // ReadArgData releases value after this call; undefined leaves it nothing to release, so the
    // reference now held by the array survives. The failure returns above leave value untouched
    // for that release.
    value->SetUndefined();
    return 0;
  }
  // The tags are the client's: the names are looked up, never interned.
  if (*named_args == nullptr) {
    *named_args = RequestParamObject::New();
    if (*named_args == nullptr) return 5;
  }
  const int status =
      static_cast<RequestParamObject*>(*named_args)->SetClientMember(tag, std::move(*value));
  // Cleared whatever the status: the reference counts as handed over even when the member was not
  // set.
  value->SetUndefined();
  return status;
}

// From the ArgData start tag to the tag after its end tag.
int ReadArgData(XmTagReader* reader, VariantArray* args, JsObject** named_args) {
  // An ArgData without content has no end tag to look for, so the reader just steps on.
  if (!reader->HasContent) return NextTagAfter(reader);
  if (int status = NextTagAfter(reader)) return status;
  while (!IsEndTag(*reader)) {
    BmStr tag;
    BmVariant value;
    if (int status = ReadValueXml(reader, &tag, &value)) return status;
    int status = StoreArgument(tag, &value, args, named_args);
    // Runs before the status check so that a value StoreArgument refused is released too.
    ReleaseValueObject(value);
    if (status != 0) return status;
    if (int next = reader->NextTag()) return next;
  }
  // The loop stops at whatever end tag comes first, so its name still has to be checked.
  if (strcmp(reader->TagName, "/ArgData") != 0) {
    return RaiseError("Invalid SOAP message: </ArgData> element expected");
  }
  return NextTagAfter(reader);
}

int ReadArguments(SoapRequestReader* request, VariantArray* args, JsObject** named_args) {
  XmTagReader& reader = request->reader;
  // Elements before ArgData are passed over; the operation's end tag means
  // no arguments.
  while (!IsEndTag(reader)) {
    if (strcmp(reader.TagName, "ArgData") == 0) {
      if (int status = ReadArgData(&reader, args, named_args)) return status;
      // Only the first ArgData is read; whatever follows it is left to the check of the closing
      // tags.
      break;
    }
    if (int status = reader.SkipElement()) return status;
    if (int status = reader.NextTag()) return status;
  }
  if (int status = ReadSoapEnvelopeClose(&reader, request->bodyTag, request->envelopeTag)) {
    return status;
  }
  // Tested after the whole message is read, so the order in which the two styles came does not
  // matter. The caller releases both sets on this failure.
  if (args->count > 0 && *named_args != nullptr) {
    return RaiseError("Mixed argument style is not allowed");
  }
  return 0;
}

}  // namespace

int BeginClientSoapRequest(KvTrans* trans, SoapRequestReader* request) {
  if (int status = trans->CheckSoapContentType()) return status;
  if (trans->bodyStream == nullptr)
    return RaiseError("Invalid SOAP data: Envelope element expected");
  const BmStr process_charset = GetAppCharsetName();
  // The names are compared byte for byte, case included; a charset spelled in another case takes
  // the decoding path below.
  if (trans->reqCharset.IsEmpty() ||
      (trans->reqCharset.length == process_charset.length &&
       memcmp(trans->reqCharset.Text(), process_charset.Text(), process_charset.length) == 0)) {
    return request->Begin(trans->bodyStream);
  }
  BmStr raw;
  // Decoding needs the whole body in memory, while the path above lets the parser read from the
  // stream itself.
  if (int status = trans->bodyStream->ReadAllToStr(&raw, false)) return status;
  BmStr text;
  DecodeCharsetStr(&text, trans->reqCodePage, raw);
  auto* memory = new (std::nothrow) TReadBufFile(text.Text(), text.length);
  if (memory == nullptr) return 5;
  const int status = request->Begin(memory);
  memory->Release();
  return status;
}

// The steps follow the order of the elements in the message, and the first failure skips the rest.
// The caller owns args and named_args only when 0 is returned; after a failure both have been
// released, though lib_name and method_name may already be filled. Values left in args from
// earlier use are released first, but named_args is overwritten as it stands and must not hold a
// reference on entry.
int ReadClientMethodCall(KvTrans* trans, BmStr* lib_name, BmStr* method_name, VariantArray* args,
                         JsObject** named_args) {
  *named_args = nullptr;
  for (BmVariant* value : *args) ReleaseValueObject(*value);
  FreeVariantArray(args);
  SoapRequestReader request;
  int status = BeginClientSoapRequest(trans, &request);
  if (status == 0) status = request.ReadTextElement("LibName", lib_name);
  if (status == 0) status = request.ReadTextElement("MethodName", method_name);
  if (status == 0) status = ReadArguments(&request, args, named_args);
  if (status != 0) ReleaseArguments(args, named_args);
  return status;
}
