// XmMethodParamObject: the parameters (side 0, PARAM entries) or results
// (side 1, RESULT entries) of one form METHOD bound to one SOAP message,
// as the members of a strict script object in declaration order.
//
// Reading (xm_method_param_reading.cpp): set headers and input;
// BeginReading; find the METHOD named operationName; BindToMethod; then
// ReadNextParam until 4, each parameter either read (ReadParamValue,
// ReadNextParamFinish) or, when complete or STREAM-ACCESS, left to the
// method (GetXmlParam, GetBinaryParam, then ReadNextParamFinish).
// Messages: SOAP 1.1 ("text/xml"), SOAP 1.2 ("application/soap+xml") or
// an MTOM package ("multipart/related", XOP) whose one external parameter
// is a MIME part read after the envelope.
//
// Writing (xm_method_param_writing.cpp): the whole message from the
// members (WriteParams), or piece by piece in direct writing
// (BeginWriting, parameter elements or member assignments, at most one
// external parameter, FinishWriting), into output or a transaction's
// response. Plain message, CR LF after each line:
//   <?xml version="1.0" encoding="utf-8"?>
//   <soap:Envelope xmlns:soap="NS">
//   	<soap:Body>
//   		<Method[Response] xmlns="SERVICE">
//   			<name>text</name>         one line per parameter
//   			<MethodResult/>           when the METHOD has no RESULT
//   		</Method[Response]>
//   	</soap:Body>
//   </soap:Envelope>
// Binary entries travel as Base64 inside the envelope (the WSDL announces
// xs:base64Binary), as raw bytes in an MTOM part.
//
// One thread per object. Statuses: 3 for calls out of order, 13 for a
// malformed envelope, 8 with the messages of each operation.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/ref.h"
#include "base/t_file.h"
#include "forms/form_records.h"
#include "script/js_object.h"
#include "util/name_value_list.h"
#include "util/xm_tag_reader.h"

class KvTrans;
class XmFormElem;

using MethodParamEntry = MethodParam;

class XmMethodParamObject : public JsObject {
 public:
  XmMethodParamObject();

  XmFormElem* method = nullptr;  // one reference
  int32_t side = 0;
  const MethodParamArray* entries = nullptr;  // the METHOD's list
  uint8_t soap11 = 0;
  uint8_t multipart = 0;
  uint64_t codePage = 0;
  BmStr boundary;
  BmStr externalName;
  BmStr externalContentId;
  NameValueList headers;
  Ref<TFile> input;
  uint8_t readingStarted = 0;
  uint8_t envelopeEndRead = 0;
  uint8_t complete = 0;
  XmTagReader reader;
  MethodParamEntry* currentEntry = nullptr;
  BmStr currentName;
  Ref<TFile> partStream;
  BmStr envelopeTag;
  BmStr bodyTag;
  BmStr operationTag;
  BmStr currentTag;
  BmStr operationName;
  uint8_t directWriting = 0;
  uint8_t writingStarted = 0;
  uint8_t writingFinished = 0;
  BmStr contentType;
  KvTrans* transaction = nullptr;  // borrowed
  Ref<TFile> output;
  BmStr openParam;
  TFile* externalOutput = nullptr;  // borrowed: output

  // --- Binding and reading.
  // Members named after the side's entries: results' records new elements,
  // DEFAULT texts as strings, NULL-FALSE bools false, the rest undefined.
  [[nodiscard]] int BindToMethod(XmFormElem* method_elem, int32_t side_code);
  // The METHOD's name, + "Response" on the results side.
  BmStr GetMessageElementName() const;
  MethodParamEntry* FindParam(const BmStr& name) const;
  [[nodiscard]] int BeginReading();
  // 0 with a current parameter, 4 when there are no more.
  [[nodiscard]] int ReadNextParam();
  [[nodiscard]] int ReadParamValue();
  [[nodiscard]] int ReadNextParamFinish();
  [[nodiscard]] int ReadParamsUntil(const BmStr& name);
  // The named parameter current, the reader on its content.
  [[nodiscard]] int GetXmlParam(const BmStr& name);
  // The named MIME part's stream with one reference.
  [[nodiscard]] int GetBinaryParam(const BmStr& name, TFile** out);

  // --- Writing.
  [[nodiscard]] int BeginWriting();
  [[nodiscard]] int BeginParamElement(const BmStr& name);
  [[nodiscard]] int WriteParamValue(const BmVariant& value);
  [[nodiscard]] int EndParamElement();
  [[nodiscard]] int WriteExternalParamRef(const BmStr& name);
  // has_length false: no Content-Length header.
  [[nodiscard]] int WriteExternalParts(const BmStr& name, const BmStr& content_type,
                                       bool has_length, uint64_t length);
  [[nodiscard]] int WriteEnvelopeEnd();
  [[nodiscard]] int FinishWriting();
  [[nodiscard]] int WriteParams();

  // In direct writing after BeginWriting, writes the member's parameter
  // element first; otherwise the JsObject behaviour.
  int SetProperty(uint64_t atom, const BmVariant& value) override;

 protected:
  ~XmMethodParamObject() override;

 private:
  [[nodiscard]] int ReadEnvelopeEnd();
  [[nodiscard]] int ReadNextPart();
  [[nodiscard]] int ReadRecordValue(BmVariant* out);
  [[nodiscard]] int CollectParamText(BmStr* out);
  void Put(const char* text);
  void PutStr(const BmStr& text);
  bool IsRecordOrBinary(const MethodParamEntry* entry) const;
  bool rootIdSet_ = false;
  BmStr rootId_;
};
