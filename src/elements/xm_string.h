// XmString: the value of a string element (type code 0): plain text,
// binary bytes (Base64 in XML), HTML text, and large values kept outside
// the document XML as large fields of its storage.
//
// States (LargeFieldId, ValueSize, Value): empty (0, 0, ""); inline (0, n,
// bytes); large and not loaded (id, n, ""); large and loaded (id, n,
// bytes). Every reader of the value calls FetchValue first. The element
// holds a value exactly when ValueSize is not 0; it never reads as null.
//
// Large fields are stored and released only while LargeFieldsMode is on.
#pragma once

#include <cstdint>

#include "elements/xm_elem.h"

class XmStorageProviderFace;

class XmString : public XmElem {
 public:
  // Values up to this many bytes stay inline even with EXT-DATA.
  static constexpr uint64_t kLargeFieldThreshold = 256;

  uint64_t LargeFieldId = 0;      // 0: the value is inline
  uint8_t LargeValueChanged = 0;  // assigned since last stored or released
  uint64_t ValueSize = 0;         // known also while not loaded
  BmStr Value;                    // the bytes as far as they are in memory

  XmString(XmFormElem* form_elem, XmElem* parent);

  // EXPR-ON-DEMAND: the expression's text; otherwise the (fetched) value,
  // the empty string when there is none.
  [[nodiscard]] int GetValue(BmVariant* out) override;
  // The value's text (ToStr: undefined gives "undefined"), PREPROCESS-EXPR,
  // NOT-NULL's DEFAULT for an empty text, ALPHANUM, MAX-LEN (cut on a
  // character boundary in UTF-8 mode); the empty text queues a large field
  // for deletion. An equal text changes nothing but the notification.
  [[nodiscard]] int SetValue(const BmVariant& value) override;
  bool IsBinary() override;
  // The raw (fetched) bytes; the stream's write status.
  [[nodiscard]] int WriteBinaryTo(TFile* stream) override;
  bool HasValue() override;
  // Binary: CR LF and Base64 lines of 60 characters, each ended by CR LF.
  // Text: converted to the options' code page (HTML that already declares
  // it is not), then as a CDATA section or escaped. A failed fetch writes
  // nothing and leaves its status in the stream's status.
  void WriteValueText(TFile* stream, const XmlWriteOptions& options) override;
  // Binary: the Base64 text decoded; otherwise SetValue with the text.
  [[nodiscard]] int SetValueFromText(const BmStr& text) override;

  // Loads a large value that is not loaded through provider (null: the
  // provider of the document's URL). A failed load keeps the field's id, so
  // the value is not lost at the next save.
  [[nodiscard]] int FetchValue(XmStorageProviderFace* provider);
  // At save: stores a changed EXT-DATA value above the threshold as a large
  // field, or releases the field of a shorter one.
  [[nodiscard]] int FlushLargeValue(XmDocFace* doc, XmStorageProviderFace* provider);
  // CONTENT-TYPE-EXPR's text, else "" for binary, "text/html" for HTML,
  // "text/plain" for the rest.
  [[nodiscard]] int GetContentType(BmStr* out);
  // "text/html" for HTML, else "": what a provider is told on loading.
  BmStr LoadContentType() const;

 private:
  [[nodiscard]] int StoreText(BmStr text);
  void WriteText(TFile* stream, const XmlWriteOptions& options);
};

// Hands the element's large field to the document's list of fields to
// delete (doc null: the enclosing document; none: 3) and forgets it.
[[nodiscard]] int QueueDeletedLargeField(XmString* element, XmDocFace* doc);
