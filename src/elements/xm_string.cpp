/*
 * Keeps a string element's value in memory or as a large field in the document's storage, and
 * converts it to and from XML text. Assignments pass from SetValue to StoreText, which applies the
 * character and length rules, updates Value and ValueSize together and sends the change
 * notification. Stored values are read through FetchValue, which brings in a large value on first
 * use. FlushLargeValue later moves a changed value out to storage or drops its field, guided by
 * the LargeValueChanged mark that StoreText leaves.
 */
#include "elements/xm_string.h"

#include <cstring>

#include "base/bm_block.h"
#include "base/bm_error_info.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/t_read_buf_file.h"
#include "base/ui_text.h"
#include "elements/elem_expr.h"
#include "elements/element_settings.h"
#include "elements/storage_provider_face.h"
#include "elements/value_change.h"
#include "elements/xm_doc_face.h"
#include "elements/xml_char_rule.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "util/html_text.h"
#include "util/xml_writer.h"

namespace {

bool SameBytes(const BmStr& a, const BmStr& b) {
  // Two empty strings are equal without a memcmp call, so their data pointers need not be valid.
  return a.length == b.length && (a.length == 0 || memcmp(a.data, b.data, a.length) == 0);
}

// Tests bytes, not characters: any non-ASCII letter in UTF-8 text fails on its first byte. An
// empty text passes.
bool IsAsciiAlnum(const BmStr& text) {
  for (uint64_t i = 0; i < text.length; ++i) {
    char c = text.data[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      return false;
    }
  }
  return true;
}

// The message of the current error when it carries status, else the
// status text.
BmStr ErrorTextOf(int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  if (error != nullptr && error->message.length > 0) return error->message;
  return GetStatusText(status);
}

// Writes the block's bytes; a failure is kept in the stream's status.
void WriteBlock(TFile* stream, const BmBlock& block) {
  if (block.status != 0 && stream->status == 0) stream->status = block.status;
  uint64_t written = 0;
  int status = stream->Write(block.data, block.size, &written);
  if (status != 0) stream->status = status;
}

}  // namespace

XmString::XmString(XmFormElem* form_elem, XmElem* parent)
    : XmElem(form_elem, parent, kFormElemString) {}

int XmString::GetValue(BmVariant* out) {
  // The on-demand result goes straight to the caller and is not kept in Value, so this path loads
  // no large field.
  if (FormElem->exprOnDemand) {
    BmVariant result;
    if (int status = EvalOnDemandExpr(this, &result)) return status;
    out->SetString(result.ToStr());
    return 0;
  }
  if (int status = FetchValue(nullptr)) return status;
  out->SetString(Value);
  return 0;
}

int XmString::SetValue(const BmVariant& value) {
  if (int status = CheckWritable()) return status;
  BmStr text = value.ToStr();
  // Preprocessing sees only non-empty text, but the default is looked up afterwards, so an
  // expression that yields an empty text still ends with the default.
  if (text.length > 0 && FormElem->preprocessExpr) {
    BmVariant candidate;
    candidate.SetString(text);
    BmVariant result;
    if (int status = EvalPreprocessExpr(this, candidate, &result)) return status;
    text = result.ToStr();
  }
  if (text.length == 0) {
    if (const BmStr* default_text = NotNullDefault()) text = *default_text;
  }
  return StoreText(std::move(text));
}

int XmString::StoreText(BmStr text) {
  // An equal text keeps a pending mark: nothing clears Modified.
  if (!SameBytes(text, Value)) Modified = 1;
  const auto& settings = FormElem->settings.str;
  if (text.length > 0) {
    if (settings.alphaNum && !IsAsciiAlnum(text)) {
      return RaiseUserError(GetUiText("errors.alphanum_value_required", "").Text());
    }
    // maxLen counts bytes, and 0 means no limit. With maxLen 4, "abc" followed by a two-byte
    // character has 5 bytes; the byte at index 4 is a continuation byte, so cut drops to 3 and
    // "abc" is kept.
    if (settings.maxLen > 0 && text.length > settings.maxLen) {
      uint64_t cut = settings.maxLen;
      // Never half a character: back off to the start of the one cut.
      if (Utf8Mode) {
        while (cut > 0 && (static_cast<uint8_t>(text.data[cut]) & 0xC0) == 0x80) --cut;
      }
      if (int status = text.SetLength(cut)) return status;
    }
    ValueSize = text.length;
    Value = std::move(text);
    if (LargeFieldsMode) LargeValueChanged = 1;
  } else {
    // An element that is already empty returns here without a notification.
    if (ValueSize == 0) return 0;
    // Queueing comes before clearing, so a failure leaves id, size and bytes in place. Success
    // also resets LargeFieldId and LargeValueChanged, which completes the empty state.
    if (LargeFieldId != 0) {
      if (int status = QueueDeletedLargeField(this, nullptr)) return status;
    }
    ValueSize = 0;
    Value.Free();
  }
  NotifyValueChanged(this, this);
  return 0;
}

bool XmString::IsBinary() { return FormElem->settings.str.binary; }

int XmString::WriteBinaryTo(TFile* stream) {
  if (int status = FetchValue(nullptr)) return status;
  uint64_t written = 0;
  return stream->Write(Value.data, Value.length, &written);
}

// ValueSize is known before loading, so this question needs no fetch.
bool XmString::HasValue() { return ValueSize != 0; }

void XmString::WriteValueText(TFile* stream, const XmlWriteOptions& options) {
  if (ValueSize == 0) return;
  if (int status = FetchValue(nullptr)) {
    // A status already in the stream is kept, so the first failure is the one reported.
    if (stream->status == 0) stream->status = status;
    return;
  }
  if (!FormElem->settings.str.binary) {
    WriteText(stream, options);
    return;
  }
  stream->WriteCrLf();
  TReadBufFile source(Value.data, Value.length);
  BmBlock block;
  int status = source.EncodeBase64To(&block, true);
  if (status != 0 && stream->status == 0) stream->status = status;
  WriteBlock(stream, block);
}

void XmString::WriteText(TFile* stream, const XmlWriteOptions& options) {
  BmStr safe;
  // The check here avoids asking for the element's name when nothing needs replacing. The result
  // may point into safe or Value, so both must outlive text.
  const BmStr* text = HasNonXmlChars(Value) ? &XmlSafeText(Value, Name().Text(), &safe) : &Value;
  BmStr converted;
  const uint64_t code_page = options.CodePage;
  if (code_page != 0 && code_page != ProcessCodePage) {
    bool declared_already = false;
    if (FormElem->settings.str.html) {
      BmStr charset = GetHtmlCharsetText(Value.Text(), Value.length);
      uint64_t declared = 0;
      declared_already = charset.length > 0 && BmStr::GetCodePage(charset.Text(), &declared) == 0 &&
                         declared == code_page;
    }
    // HTML that names the target code page itself is written with its bytes unchanged; converting
    // it would encode it twice.
    if (!declared_already) {
      EncodeCharsetStr(&converted, code_page, *text);
      text = &converted;
    }
  }
  BmBlock block;
  if (FormElem->cdataSection) {
    WriteXmlCData(text->Text(), &block);
  } else {
    XmDocFace* doc = FindDocument();
    // An element outside any document is escaped as if WriteMaskLineBreaks were on.
    XmlEscapeTextToBlock(*text, &block, doc == nullptr || doc->WriteMaskLineBreaks);
  }
  WriteBlock(stream, block);
}

int XmString::SetValueFromText(const BmStr& text) {
  BmVariant value;
  if (!FormElem->settings.str.binary) {
    value.SetString(text);
    return SetValue(value);
  }
  // Decoding comes before SetValue, so its rules apply to the bytes, not to the Base64 text:
  // "TWFu" counts as the 3 bytes "Man" against maxLen.
  TReadBufFile source(text.data, text.length);
  BmBlock bytes;
  uint64_t consumed = 0;
  if (int status = source.DecodeBase64To(&bytes, &consumed)) return status;
  BmStr decoded;
  decoded.TakeBlock(&bytes);
  value.SetString(std::move(decoded));
  return SetValue(value);
}

BmStr XmString::LoadContentType() const {
  return FormElem->settings.str.html ? BmStr::FromText("text/html") : BmStr();
}

int XmString::FetchValue(XmStorageProviderFace* provider) {
  // Nothing to load for an inline, empty or already loaded value. The last test also keeps a newly
  // assigned value from being overwritten by the stored one.
  if (LargeFieldId == 0 || ValueSize == 0 || Value.length > 0) return 0;
  XmDocFace* doc = FindDocument();
  if (doc == nullptr) return RaiseError("No upper document for the large field");
  if (provider == nullptr) provider = GetStorageProvider(doc->Url);
  if (provider == nullptr) return 3;
  BmBlock block;
  int status =
      provider->LoadLargeField(doc->Url, LargeFieldId, LoadContentType(), ValueSize, &block);
  if (status != 0) {
    // The id stays, so that the next save does not write the value empty.
    return RaiseError(StrConcatText("Unable to load external data: ", ErrorTextOf(status)));
  }
  Value.TakeBlock(&block);
  // The loaded length replaces the recorded size, so ValueSize and Value agree from here on.
  ValueSize = Value.length;
  if (LargeValueChanged) WriteHostMessage("!!! FetchValue(): valueChanged");
  // Without extData the loaded value becomes an inline one; with it the id stays, so a later store
  // can pass it on.
  if (!FormElem->settings.str.extData) LargeFieldId = 0;
  return 0;
}

int XmString::FlushLargeValue(XmDocFace* doc, XmStorageProviderFace* provider) {
  if (!LargeFieldsMode || !LargeValueChanged) return 0;
  // The threshold itself is still inline: 256 bytes stay in the XML, 257 go to a large field.
  if (FormElem->settings.str.extData && ValueSize > kLargeFieldThreshold) {
    BmStr content_type;
    if (int status = GetContentType(&content_type)) return status;
    BmStr path;
    if (int status = GetRelativePath(doc->TopElem(), &path)) return status;
    TReadBufFile source(Value.data, Value.length);
    // Starts as the current id, so an id that StoreLargeField leaves untouched is kept. On failure
    // neither the id nor the mark changes, and the next flush tries again.
    uint64_t new_id = LargeFieldId;
    int status = doc->StoreLargeField(provider, path, LargeFieldId, &source, content_type, &new_id);
    if (status == 0) {
      LargeFieldId = new_id;
      LargeValueChanged = 0;
    }
    return status;
  }
  // A value that is now short, or no longer extData, gives up its old field. The id is cleared
  // only after the deletion succeeded.
  if (LargeFieldId != 0) {
    if (int status = doc->DeleteLargeField(provider, LargeFieldId)) {
      PushCallStackFrame(status, JsSourcePos(), 0,
                         MemberNameTable().InternText("DeleteLargeField"));
      return status;
    }
    LargeFieldId = 0;
  }
  LargeValueChanged = 0;
  return 0;
}

int XmString::GetContentType(BmStr* out) {
  const FormExpr* code = FormElem->settings.str.contentTypeExpr.get();
  if (code == nullptr) {
    const auto& settings = FormElem->settings.str;
    *out = BmStr::FromText(settings.binary ? "" : settings.html ? "text/html" : "text/plain");
    return 0;
  }
  if (Parent == nullptr) return 3;
  JsEnvironment env;
  // The expression runs in the scope of the parent element. A failure is logged and still
  // returned, so the caller stops before storing.
  int status = MakeDocScopeChain(&env, Parent);
  if (status == 0) status = code->RunToStr(&env, out);
  if (status != 0) {
    BmStr line = StrConcatText("CONTENT-TYPE-EXPR error: ", GetFailureText(status));
    WriteLogLine("expr-err", line.Text(), 255);
  }
  return status;
}

int QueueDeletedLargeField(XmString* element, XmDocFace* doc) {
  if (element->LargeFieldId == 0) return 0;
  if (doc == nullptr) doc = element->FindDocument();
  if (doc == nullptr) return 3;
  // The id is forgotten only once the document has taken it over; otherwise the field would have
  // no owner left to delete it.
  if (int status = doc->QueueLargeFieldDeletion(element->LargeFieldId)) return status;
  element->LargeFieldId = 0;
  element->LargeValueChanged = 0;
  return 0;
}
