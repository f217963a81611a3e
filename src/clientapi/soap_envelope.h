// SOAP envelopes around one operation element, the SOAP content types, and
// the reader of an incoming request envelope.
//
// Written (no declaration, no blanks):
//   <soap:Envelope xmlns:soap="NS"><soap:Body><op xmlns="SERVICE">
//   ...content...</op></soap:Body></soap:Envelope>
// NS is the version's envelope namespace; SERVICE the service namespace
// (forms/soap_service_namespace.h). Readers match Envelope, Header and Body
// by local name, ignoring prefixes and namespaces; a Header is skipped
// whole. One thread per reader.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "util/xm_tag_reader.h"

class BmBlock;
class TFile;

inline constexpr char kSoap11Namespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kSoap12Namespace[] = "http://www.w3.org/2003/05/soap-envelope";

// "text/xml; charset=" or "application/soap+xml; charset=" and the
// application's charset name.
BmStr GetSoapContentType(bool soap11);
// The Content-Type of a message sent: "text/xml" for SOAP 1.1; for 1.2
// "application/soap+xml", with "; charset=" and the charset name unless
// the application runs in UTF-8.
BmStr GetSoapRequestContentType(bool soap11);

void WriteSoapEnvelopeStart(BmBlock* block, const BmStr& operation, bool soap11);
void WriteSoapEnvelopeEnd(BmBlock* block, const BmStr& operation);

// From the reader on the envelope's first tag: Envelope, an optional
// Header (skipped), Body; the reader then stands on the next tag. With
// raise_errors the two "Invalid SOAP data: ..." messages, else 13.
[[nodiscard]] int ReadSoapEnvelopeStart(XmTagReader* reader, bool raise_errors, BmStr* envelope_tag,
                                        BmStr* body_tag);
// From the reader on an end tag of the operation (or what stands in its
// place): the next tags must close Body and Envelope, else 13.
[[nodiscard]] int ReadSoapEnvelopeClose(XmTagReader* reader, const BmStr& body_tag,
                                        const BmStr& envelope_tag);

// One incoming request. Calling order: Begin; ReadTextElement or
// ReadIntElement per child of the operation (or the reader directly);
// ExpectEndTag for the operation; ReadEnd.
class SoapRequestReader {
 public:
  XmTagReader reader;
  BmStr envelopeTag;
  BmStr bodyTag;
  BmStr operationTag;
  BmStr operationName;  // local name

  // Loads the whole stream and stands on the operation element's start tag.
  [[nodiscard]] int Begin(TFile* stream);
  // The next child must be <name> with text only; the reader then stands
  // on the tag after its end tag. "Invalid SOAP message: <name> element
  // expected" for another tag.
  [[nodiscard]] int ReadTextElement(const char* name, BmStr* text);
  // As ReadTextElement; "0x" and hex digits or decimal digits, no sign
  // (13 otherwise).
  [[nodiscard]] int ReadIntElement(const char* name, int64_t* value);
  // The current tag must be "/" + name ("Invalid SOAP message: </name>
  // element expected"); the reader moves to the next tag.
  [[nodiscard]] int ExpectEndTag(const char* name);
  // The current tag closes Body, the next Envelope; 13 otherwise.
  [[nodiscard]] int ReadEnd();

 private:
  bool on_operation_start_ = false;
};
