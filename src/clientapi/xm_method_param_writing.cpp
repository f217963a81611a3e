// XmMethodParamObject: writing a message, plain or as an MTOM package.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/base64.h"
#include "base/bm_block.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "clientapi/soap_envelope.h"
#include "clientapi/xm_method_param_object.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/form_settings.h"
#include "forms/soap_service_namespace.h"
#include "forms/xm_form_elem.h"
#include "host/app_charset_name.h"
#include "host/unique_id.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"

namespace {

// The domain of the root part's content id.
constexpr char kRootIdDomain[] = "tarvo.dev";

// Pads to sixteen digits, so 255 becomes "00000000000000ff" and a boundary built from two of these
// has a fixed length of 32. The buffer holds the digits and the terminating zero.
BmStr Hex16(uint64_t value) {
  char text[20];
  snprintf(text, sizeof text, "%016" PRIx64, value);
  return BmStr::FromText(text);
}

BmStr Decimal(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "%" PRIu64, value);
  return BmStr::FromText(text);
}

BmStr EntryName(const MethodParamEntry& entry) { return MemberNameTable().GetName(entry.name); }

}  // namespace

// A failed write is not returned: its status is left in output->status and the following writes
// still run. A 0 from the methods built on Put and PutStr therefore says nothing about the stream;
// that is read from output->status. Without an output both do nothing.
void XmMethodParamObject::Put(const char* text) {
  if (!output) return;
  uint64_t count = 0;
  if (int status = output->Write(text, strlen(text), &count)) output->status = status;
}

void XmMethodParamObject::PutStr(const BmStr& text) {
  if (!output) return;
  uint64_t count = 0;
  if (int status = output->Write(text.data, text.length, &count)) output->status = status;
}

// Decides the layout of the element: its content starts on a new line and the closing tag gets its
// own indentation. BeginParamElement and EndParamElement must both ask here, or the two tags stop
// matching in layout. A null entry answers false.
bool XmMethodParamObject::IsRecordOrBinary(const MethodParamEntry* entry) const {
  return entry != nullptr && (entry->type == kFormElemRecord || entry->binary);
}

// Sends the headers and everything up to the first parameter. The steps depend on each other: the
// boundary goes into contentType, contentType into the headers, and the headers must leave before
// any body byte. Without a transaction no headers are written and the text goes to whatever output
// was already set.
int XmMethodParamObject::BeginWriting() {
  if (writingStarted) return RaiseError("Writing already sterted");
  if (writingFinished) return RaiseError("Writing already finished");
  if (transaction != nullptr) {
    transaction->respStatus = 200;
    transaction->respStatusText = BmStr::FromText("OK");
  }
  if (multipart) {
    boundary = StrConcat(Hex16(MakeUniqueID(true)),
                         Hex16(static_cast<uint64_t>(RandomInRange(0, INT64_MAX))));
    rootId_ = StrConcat(StrConcat(Decimal(MakeUniqueID(true)), BmStr::FromText("@")),
                        BmStr::FromText(kRootIdDomain));
    // The quote opened before the boundary is closed by the first character of the next piece. The
    // outer type names the XOP package, while start-info names the SOAP version's own media type,
    // and both must agree with the root part's header written below.
    contentType = StrConcat(StrConcatText("multipart/related; boundary=\"", boundary),
                            BmStr::FromText(soap11 ? "\"; type=\"application/xop+xml\"; "
                                                     "start-info=\"text/xml\""
                                                   : "\"; type=\"application/xop+xml\"; "
                                                     "start-info=\"application/soap+xml\""));
  } else {
    contentType = GetSoapRequestContentType(soap11 != 0);
  }
  if (transaction != nullptr) {
    transaction->respContentType = contentType;
    if (int status = transaction->WriteRespHeaders(false)) return status;
    TFile* stream = transaction->GetRespStream();
    // Adopt takes over a reference without adding one, so the stream gets an extra reference
    // first; otherwise output would later release one it never held.
    if (stream != nullptr) stream->AddRef();
    output = Ref<TFile>::Adopt(stream);
  }
  if (multipart) {
    Put("\r\n--");
    PutStr(boundary);
    Put(soap11 ? "\r\nContent-Type: application/xop+xml; type=\"text/xml\"\r\nContent-ID: <"
               : "\r\nContent-Type: application/xop+xml; type=\"application/soap+xml\"\r\n"
                 "Content-ID: <");
    PutStr(rootId_);
    Put(">\r\n\r\n");
  }
  // Code page 0 stands for the application's charset. A code page without a known name falls back
  // to the same charset in the declaration below, so the encoding attribute does not go out empty
  // for it.
  const BmStr charset = codePage == 0 ? GetAppCharsetName() : GetCharsetName(codePage);
  Put("<?xml version=\"1.0\" encoding=\"");
  PutStr(charset.IsEmpty() ? GetAppCharsetName() : charset);
  Put("\"?>\r\n<soap:Envelope xmlns:soap=\"");
  Put(soap11 ? kSoap11Namespace : kSoap12Namespace);
  Put("\">\r\n\t<soap:Body>\r\n\t\t<");
  PutStr(GetMessageElementName());
  Put(" xmlns=\"");
  Put(kSoapServiceNamespace);
  Put("\">\r\n");
  // Set last: after a failed header write the object still counts as not started, and the
  // parameter methods keep answering 3.
  writingStarted = 1;
  return 0;
}

// Opens one parameter at a time: openParam holds its name until EndParamElement clears it, and a
// second Begin before that answers 3. An unknown name also answers 3, before anything is written.
int XmMethodParamObject::BeginParamElement(const BmStr& name) {
  if (!writingStarted || !openParam.IsEmpty()) return 3;
  const MethodParamEntry* entry = FindParam(name);
  if (entry == nullptr) return 3;
  Put("\t\t\t<");
  PutStr(name);
  Put(">");
  if (IsRecordOrBinary(entry)) Put("\r\n");
  openParam = name;
  return 0;
}

// Turns the value into text, escapes it into a block and only then writes, so a failed conversion
// or escape leaves no partial value in the output. The parameter stays open afterwards; closing it
// is the caller's step.
int XmMethodParamObject::WriteParamValue(const BmVariant& value) {
  if (!writingStarted || openParam.IsEmpty()) return 3;
  const MethodParamEntry* entry = FindParam(openParam);
  BmStr text;
  if (value.kind == kKindDate) {
    text = FormatXmlDateTime(value.date, 2, 2);
  } else if (entry != nullptr && entry->binary && value.kind == kKindString) {
    // Base64 keeps bytes that XML text cannot hold.
    text = EncodeBase64(value.text.data, value.text.length);
  } else {
    text = value.ToStr();
    // Only this branch needs recoding, since dates and Base64 are plain ASCII. The text is taken
    // to be in ProcessCodePage, so it is converted only when the message declares another one.
    if (codePage != 0 && codePage != ProcessCodePage) {
      BmStr converted;
      EncodeCharsetStr(&converted, codePage, text);
      text = static_cast<BmStr&&>(converted);
    }
  }
  // Every carriage return is kept as "&#13;": a value's CR LF line ends
  // reach the reader as they were (the shared escape drops a CR before LF).
  BmBlock escaped;
  if (memchr(text.Text(), '\r', text.length) == nullptr) {
    XmlEscapeTextToBlock(text, &escaped, true);
  } else {
    uint64_t from = 0;
    // Runs one step past the last character so that the tail after the last CR is written too. For
    // "a", CR, LF, "b" (length 4) the stop at i = 1 writes "a" and "&#13;" and sets from to 2; the
    // stop at i = 4 writes LF and "b" with no reference after it. Two adjacent CRs give an empty
    // piece between them.
    for (uint64_t i = 0; i <= text.length; ++i) {
      if (i < text.length && text.data[i] != '\r') continue;
      BmStr piece;
      if (int status = piece.AssignBytes(text.data + from, i - from)) return status;
      XmlEscapeTextToBlock(piece, &escaped, true);
      uint64_t ignored = 0;
      if (i < text.length && escaped.Write("&#13;", 5, &ignored) != 0) return 5;
      from = i + 1;
    }
  }
  if (escaped.status != 0) return escaped.status;
  if (output) {
    uint64_t count = 0;
    if (int status = output->Write(escaped.data, escaped.size, &count)) output->status = status;
  }
  return 0;
}

int XmMethodParamObject::EndParamElement() {
  if (!writingStarted || openParam.IsEmpty()) return 3;
  const MethodParamEntry* entry = FindParam(openParam);
  if (entry == nullptr) return 3;
  if (IsRecordOrBinary(entry)) Put("\t\t\t");
  Put("</");
  PutStr(openParam);
  Put(">\r\n");
  openParam = BmStr();
  return 0;
}

// Writes an xop:Include in place of the value. The cid in href must equal the Content-ID that
// WriteExternalParts writes later, so the id is kept in externalContentId. A non-empty
// externalName marks the single external parameter as taken.
int XmMethodParamObject::WriteExternalParamRef(const BmStr& name) {
  if (!externalName.IsEmpty()) return RaiseError("Multiple external parameters not supported");
  if (!writingStarted) return 3;
  externalName = name;
  externalContentId = Decimal(MakeUniqueID(false));
  Put("\t\t\t<");
  PutStr(name);
  Put("><xop:Include xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" href=\"cid:");
  PutStr(externalContentId);
  Put("\"/></");
  PutStr(name);
  Put(">\r\n");
  return 0;
}

// Closes the envelope, since the root part must end before the next delimiter, and then writes the
// headers of the external part. The bytes themselves are left to the caller, who sends them next
// and then calls FinishWriting. The name must be the one given to WriteExternalParamRef.
int XmMethodParamObject::WriteExternalParts(const BmStr& name, const BmStr& content_type,
                                            bool has_length, uint64_t length) {
  if (name.length != externalName.length || strcmp(name.Text(), externalName.Text()) != 0) {
    return RaiseError("External parameters mismatch");
  }
  if (int status = WriteEnvelopeEnd()) return status;
  Put("\r\n--");
  PutStr(boundary);
  Put("\r\nContent-ID: <");
  PutStr(externalContentId);
  Put(">\r\n");
  if (!content_type.IsEmpty()) {
    Put("Content-Type: ");
    PutStr(content_type);
    Put("\r\n");
  }
  if (has_length) {
    Put("Content-Length: ");
    PutStr(Decimal(length));
    Put("\r\n");
  }
  // The empty line ends the part's headers; whatever is written after it is the part's content.
  Put("\r\n");
  externalOutput = output.get();
  return 0;
}

// A method without declared results still gets an empty element in its message: one named "Ping"
// gives "<PingResult/>".
int XmMethodParamObject::WriteEnvelopeEnd() {
  if (!writingStarted) return 3;
  if (method != nullptr && method->methodResults.Count() == 0) {
    Put("\t\t\t<");
    PutStr(method->GetName());
    Put("Result/>\r\n");
  }
  Put("\t\t</");
  PutStr(GetMessageElementName());
  Put(">\r\n\t</soap:Body>\r\n</soap:Envelope>\r\n");
  return 0;
}

// In a package the envelope was already closed by WriteExternalParts, so only the closing
// delimiter, the boundary with two trailing hyphens, remains. Once writingFinished is set,
// BeginWriting refuses to run again: one object writes one message.
int XmMethodParamObject::FinishWriting() {
  if (!writingStarted) return 3;
  if (multipart) {
    Put("\r\n--");
    PutStr(boundary);
    Put("--\r\n");
  } else if (int status = WriteEnvelopeEnd()) {
    return status;
  }
  writingStarted = 0;
  writingFinished = 1;
  return 0;
}

// Writes the whole message from the stored members, the counterpart of direct writing. Entries and
// members are matched by index, so both arrays must keep the same order; the loop stops at the
// shorter one.
int XmMethodParamObject::WriteParams() {
  if (directWriting || entries == nullptr) return 3;
  if (int status = BeginWriting()) return status;
  // In a package the first binary value travels as the external part.
  const MethodParamEntry* external = nullptr;
  BmStr external_bytes;
  for (uint64_t i = 0; i < entries->Count() && i < members.Count(); ++i) {
    const MethodParamEntry& entry = *(*entries)[i];
    const BmVariant& value = members[i]->value;
    const BmStr name = EntryName(entry);
    // An XmElem record writes its own tags, so it bypasses BeginParamElement. Level 3 matches the
    // three tabs that the other parameters start with.
    if (entry.type == kFormElemRecord && value.kind == kKindObject && value.object != nullptr &&
        value.object->IsClass("XmElem")) {
      auto* elem = static_cast<XmElem*>(value.object);
      XmlWriteOptions options;
      options.Indent = XmlExportTabs;
      options.Level = 3;
      options.CodePage = codePage;
      options.ForceDecimal = 1;  // integers as plain decimal for SOAP peers
      BmBlock block;
      XmlPrefixCollector prefixes;
      if (elem->FormElem->name != 0) {
        elem->WriteXml(&block, nullptr, options, &prefixes);
      } else {
        elem->WriteChildrenXml(&block, nullptr, options, &prefixes);
      }
      if (output) {
        uint64_t count = 0;
        if (int status = output->Write(block.data, block.size, &count)) output->status = status;
      }
      continue;
    }
    if (value.kind == kKindUndefined) {
      if (entry.optional) continue;
      return RaiseError(StrConcatText("Required parameter value has not been set: ", name));
    }
    // Only the first binary string becomes the external part. Later ones go through
    // WriteParamValue and travel inside the envelope as Base64. The bytes are held back because
    // they may be sent only after the envelope is closed.
    if (multipart && external == nullptr && entry.binary && value.kind == kKindString) {
      external = &entry;
      external_bytes = value.text;
      if (int status = WriteExternalParamRef(name)) return status;
      continue;
    }
    if (int status = BeginParamElement(name)) return status;
    if (int status = WriteParamValue(value)) return status;
    if (int status = EndParamElement()) return status;
  }
  if (multipart) {
    if (external == nullptr) return 3;  // a package is closed by its external part
    if (int status =
            WriteExternalParts(EntryName(*external), BmStr::FromText("application/octet-stream"),
                               true, external_bytes.length)) {
      return status;
    }
    // Raw bytes, neither escaped nor encoded; their number is the length just announced in the
    // part's Content-Length.
    PutStr(external_bytes);
  }
  return FinishWriting();
}

// In direct writing an assignment sends the parameter at once, so the order of assignments is the
// order in the message. A name that is no parameter fails with 3 in BeginParamElement and is not
// stored either.
int XmMethodParamObject::SetProperty(uint64_t atom, const BmVariant& value) {
  if (directWriting && writingStarted) {
    const BmStr name = MemberNameTable().GetName(atom);
    if (int status = BeginParamElement(name)) return status;
    if (int status = WriteParamValue(value)) return status;
    if (int status = EndParamElement()) return status;
  }
  return JsObject::SetProperty(atom, value);
}
