// SOAP envelopes and the request envelope reader.
#include "clientapi/soap_envelope.h"

#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/thread_error.h"
#include "forms/soap_service_namespace.h"
#include "host/app_charset_name.h"

namespace {

// Only a failure is stored, so a later write that succeeds can't hide an earlier one. Callers may
// write a whole envelope and test block->status once at the end.
void PutText(BmBlock* block, const char* text) {
  uint64_t count = 0;
  if (int status = block->Write(text, strlen(text), &count)) block->status = status;
}

void PutStr(BmBlock* block, const BmStr& text) {
  uint64_t count = 0;
  if (int status = block->Write(text.data, text.length, &count)) block->status = status;
}

// Compares what follows the first colon, so "soap:Body" and "Body" both match "Body".
bool LocalNameIs(const XmTagReader& reader, const char* name) {
  const char* colon = strchr(reader.TagName, ':');
  return strcmp(colon != nullptr ? colon + 1 : reader.TagName, name) == 0;
}

// NextTag stays where it is when the reader already stands on a tag, so NextToken has to step off
// the current one first.
int NextTagAfter(XmTagReader* reader) {
  if (int status = reader->NextToken()) return status;
  return reader->NextTag();
}

// The reader reports an end tag with a leading slash. The prefix counts here: "/soap:Body" closes
// "soap:Body" but not "Body".
bool IsEndTag(const XmTagReader& reader, const BmStr& name) {
  return reader.TagName[0] == '/' && strcmp(reader.TagName + 1, name.Text()) == 0;
}

// prefix must already end in "<" or "</"; the closing bracket is added here.
int RaiseMessageError(const char* prefix, const char* name) {
  return RaiseError(StrConcat(StrConcatText(prefix, BmStr::FromText(name)),
                              BmStr::FromText("> element expected")));
}

// "0x" and hex digits, or decimal digits; no sign.
int ParseUnsignedText(const BmStr& text, int64_t* value) {
  // Only a lower-case "0x" selects hex; in "0X1F" the X is taken for a decimal digit and gives 13.
  const char* p = text.Text();
  const bool hex = p[0] == '0' && p[1] == 'x';
  if (hex) p += 2;
  // Empty text and a bare "0x" are refused here, so the loop sees at least one character.
  if (*p == 0) return 13;
  uint64_t result = 0;
  for (; *p != 0; ++p) {
    int digit = -1;
    if (*p >= '0' && *p <= '9') {
      digit = *p - '0';
    } else if (hex && ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'f')) {
      // Setting bit 0x20 folds upper case to lower: 'F' (0x46) becomes 'f' (0x66), which gives 5 +
      // 10 = 15.
      digit = (*p | 0x20) - 'a' + 10;
    }
    if (digit < 0) return 13;
    // "0x1F" gives 1, then 1 * 16 + 15 = 31; "120" gives 1, 12, 120. *value is set only after the
    // last digit was accepted.
    result = result * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
  }
  *value = static_cast<int64_t>(result);
  return 0;
}

}  // namespace

BmStr GetSoapContentType(bool soap11) {
  return StrConcatText(soap11 ? "text/xml; charset=" : "application/soap+xml; charset=",
                       GetAppCharsetName());
}

BmStr GetSoapRequestContentType(bool soap11) {
  if (soap11) return BmStr::FromText("text/xml");
  if (Utf8Mode) return BmStr::FromText("application/soap+xml");
  return StrConcatText("application/soap+xml; charset=", GetAppCharsetName());
}

// The operation is written unescaped, so it must be a valid XML name. Its xmlns is a default
// namespace, which unprefixed content elements inherit.
void WriteSoapEnvelopeStart(BmBlock* block, const BmStr& operation, bool soap11) {
  PutText(block, "<soap:Envelope xmlns:soap=\"");
  PutText(block, soap11 ? kSoap11Namespace : kSoap12Namespace);
  PutText(block, "\"><soap:Body><");
  PutStr(block, operation);
  PutText(block, " xmlns=\"");
  PutText(block, kSoapServiceNamespace);
  PutText(block, "\">");
}

// operation must be the text given to WriteSoapEnvelopeStart, or the tags won't match.
void WriteSoapEnvelopeEnd(BmBlock* block, const BmStr& operation) {
  PutText(block, "</");
  PutStr(block, operation);
  PutText(block, "></soap:Body></soap:Envelope>");
}

// Stores the Envelope and Body tags with their prefixes, because the closing checks compare whole
// tag names. On success the reader stands on the first tag inside Body, normally the operation
// element.
int ReadSoapEnvelopeStart(XmTagReader* reader, bool raise_errors, BmStr* envelope_tag,
                          BmStr* body_tag) {
  if (int status = reader->NextTag()) return status;
  if (!LocalNameIs(*reader, "Envelope")) {
    return raise_errors ? RaiseError("Invalid SOAP data: Envelope element expected") : 13;
  }
  envelope_tag->AssignText(reader->TagName);
  if (int status = NextTagAfter(reader)) return status;
  // The Header is optional. After SkipElement a plain NextTag is enough to reach the tag that must
  // be Body.
  if (LocalNameIs(*reader, "Header")) {
    if (int status = reader->SkipElement()) return status;
    if (int status = reader->NextTag()) return status;
  }
  if (!LocalNameIs(*reader, "Body")) {
    return raise_errors ? RaiseError("Invalid SOAP data: Body element expected") : 13;
  }
  body_tag->AssignText(reader->TagName);
  return NextTagAfter(reader);
}

// Each step leaves the current tag before looking for the next, so the reader must still be on the
// operation's end tag; if it already stood on Body's, that tag would be passed over.
int ReadSoapEnvelopeClose(XmTagReader* reader, const BmStr& body_tag, const BmStr& envelope_tag) {
  if (int status = NextTagAfter(reader)) return status;
  if (!IsEndTag(*reader, body_tag)) return 13;
  if (int status = NextTagAfter(reader)) return status;
  return IsEndTag(*reader, envelope_tag) ? 0 : 13;
}

// The reader stays on the operation's start tag so that the caller can inspect it.
// on_operation_start_ records this, and the first ReadTextElement or ExpectEndTag steps inside.
int SoapRequestReader::Begin(TFile* stream) {
  reader.ReportText = true;
  if (int status = reader.LoadText(stream, BmUrl())) return status;
  if (int status = ReadSoapEnvelopeStart(&reader, true, &envelopeTag, &bodyTag)) return status;
  operationTag.AssignText(reader.TagName);
  reader.GetLocalName(&operationName);
  on_operation_start_ = true;
  return 0;
}

// For <op><a>x</a></op>, the first call steps off op, finds a, collects "x" up to "/a" and ends on
// "/op". The next call therefore starts on a tag and needs no extra step.
int SoapRequestReader::ReadTextElement(const char* name, BmStr* text) {
  if (on_operation_start_) {
    on_operation_start_ = false;
    if (int status = reader.NextToken()) return status;
  }
  if (int status = reader.NextTag()) return status;
  // The whole tag is compared, so a child written with a prefix doesn't match a plain name.
  if (strcmp(reader.TagName, name) != 0) {
    return RaiseMessageError("Invalid SOAP message: <", name);
  }
  if (int status = reader.NextToken()) return status;
  const std::string end_tag = std::string("/") + name;
  if (int status = reader.ReadTextUntilTag(end_tag.c_str(), text)) return status;
  return NextTagAfter(&reader);
}

int SoapRequestReader::ReadIntElement(const char* name, int64_t* value) {
  BmStr text;
  if (int status = ReadTextElement(name, &text)) return status;
  return ParseUnsignedText(text, value);
}

// name is compared with its prefix, so for an operation sent as "m:Op" pass operationTag, not
// operationName.
int SoapRequestReader::ExpectEndTag(const char* name) {
  // Still set when no child was read, as in <op></op>; the reader must then leave the start tag to
  // reach the end tag.
  if (on_operation_start_) {
    on_operation_start_ = false;
    if (int status = NextTagAfter(&reader)) return status;
  }
  if (!IsEndTag(reader, BmStr::FromText(name))) {
    return RaiseMessageError("Invalid SOAP message: </", name);
  }
  return NextTagAfter(&reader);
}

// ExpectEndTag has already moved past the operation, so the check begins on the current tag, where
// ReadSoapEnvelopeClose would first advance.
int SoapRequestReader::ReadEnd() {
  if (!IsEndTag(reader, bodyTag)) return 13;
  if (int status = NextTagAfter(&reader)) return status;
  return IsEndTag(reader, envelopeTag) ? 0 : 13;
}
