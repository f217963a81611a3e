/*
 * Loads, stores and deletes single large fields of object documents. Each operation first has
 * ReadFieldCall resolve the URL, field id and storage provider, then runs its access checks, and
 * only then touches the field. Loading answers either as a multipart result or as the raw body,
 * which may be recoded to UTF-8 on the way. Storing and deleting drop the shared cached document
 * afterwards, so later readers don't get the old value.
 */
#include "lds/lds_large_field_ops.h"

#include <cstring>

#include "app/caller_access.h"
#include "base/bm_variant.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "base/utf8_char.h"
#include "clientapi/client_api_documents.h"
#include "clientapi/desktop_protocol.h"
#include "clientapi/lds_session.h"
#include "clientapi/xm_method_param_object.h"
#include "documents/doc_list.h"
#include "documents/xm_doc.h"
#include "documents/xm_storage_provider.h"
#include "lds/lds_doc_ops.h"
#include "lds/lds_service.h"
#include "lds/lds_url_ops.h"
#include "storage/storage_provider_lookup.h"
#include "util/global_settings.h"
#include "util/html_text.h"
#include "web/kv_trans.h"

namespace {

// The target of one call. After ReadFieldCall returns 0 the provider is not null; it is a plain
// pointer that this struct does not release.
struct FieldCall {
  BmUrl url;
  XmStorageProvider* provider = nullptr;
  uint64_t id = 0;
};

int ReadFieldCall(const LdsOpCall& call, FieldCall* field) {
  if (int status = ReadLdsUrl(call.request, "DocUrl", &field->url)) return status;
  // The comparison is case-sensitive and comes before the provider lookup, so other schemes never
  // reach a storage provider.
  if (strcmp(field->url.scheme.Text(), "x-db-obj") != 0) {
    return RaiseError("Url schema not allowed");
  }
  BmVariant value;
  if (int status = call.request->GetProperty(MemberNameTable().InternText("FieldID"), &value)) {
    return status;
  }
  int64_t id = 0;
  if (int status = value.GetInt64(&id)) return status;
  field->id = static_cast<uint64_t>(id);
  field->provider = GetUrlStorageProvider(field->url);
  if (field->provider == nullptr) {
    return RaiseError(StrConcatText("No storage provider is found for url: ", field->url.ToText()));
  }
  return 0;
}

// What PutDoc asks before a document is stored or deleted.
int CheckFieldChange(const LdsOpCall& call, const BmUrl& url, bool deleting) {
  // The caller's write right is asked first, then another session's lock, and last the step that
  // differs: deleting asks for the delete right at the URL, storing for the save right.
  if (int status = CheckCallerMayWriteUrl(url)) return status;
  if (call.session != nullptr) {
    BmStr locker;
    if (FindUrlLockOwner(call.session, url, &locker)) return ReportUrlLocked(url, locker);
  }
  if (deleting) return CheckUrlWriteStep(call.trans, url, true);
  return call.trans->CheckSaveAccess(url, nullptr);
}

// The caller's large-field rule, the client API's too: the field must
// belong to the document the caller was checked against.
int CheckFieldOfDoc(const LdsOpCall& call, const FieldCall& field, LargeFieldUse use) {
  return CheckClientLargeField(call.trans, field.url, field.provider, field.id, use);
}

// Without a LANGUAGE setting the answer is false, so recoding stays possible.
bool EnglishLanguage() {
  const char* language = GlobalSettings.GetValue("LANGUAGE");
  return language != nullptr &&
         (strcmp(language, "en") == 0 || strcmp(language, "english") == 0);
}

// Valid UTF-8 up to the first zero byte or the end.
bool ReadsAsUtf8(const BmBlock& data) {
  const char* bytes = reinterpret_cast<const char*>(data.data);
  uint64_t at = 0;
  // Bytes after the first zero are not examined, so the answer speaks only for the text before it.
  while (at < data.size && bytes[at] != 0) {
    uint32_t code_point = 0;
    int count = 0;
    // A sequence cut by the end of the block is not valid either.
    if (data.size - at < 4 && (static_cast<uint8_t>(bytes[at]) & 0x80) != 0) {
      // With fewer than four bytes left, decoding in place could read past the block. The rest is
      // copied into a zero-padded buffer instead: a final lone 0xC3 is then followed by 0, which
      // is no continuation byte, and the text counts as not valid. ASCII bytes need no such copy.
      char tail[5] = {0, 0, 0, 0, 0};
      memcpy(tail, bytes + at, data.size - at);
      if (!Utf8DecodeChar(tail, &code_point, &count)) return false;
    } else if (!Utf8DecodeChar(bytes + at, &code_point, &count)) {
      return false;
    }
    at += static_cast<uint64_t>(count);
  }
  return true;
}

// The field is loaded before the answer is begun, so a failing load returns while no header has
// been started.
int SendRawField(const LdsOpCall& call, const FieldCall& field, const BmStr& content_type,
                 uint64_t size) {
  BmBlock data;
  if (int status = field.provider->LoadLargeField(field.url, field.id, content_type, size, &data)) {
    return status;
  }
  // Must live until WriteResp returns, because bytes may point into it.
  BmStr recoded;
  const bool recode = RecodeLargeFieldHtml(data, content_type, &recoded);
  const uint8_t* bytes = recode ? reinterpret_cast<const uint8_t*>(recoded.Text()) : data.data;
  // The announced length has to be that of the bytes really sent; recoding usually changes it.
  const uint64_t length = recode ? recoded.length : data.size;
  if (int status = LdsBeginRawAnswer(call.trans, length, BmStr())) return status;
  return call.trans->WriteResp(bytes, length);
}

int SendMultipartField(const LdsOpCall& call, const FieldCall& field, const BmStr& content_type,
                       uint64_t size) {
  BmBlock data;
  XmMethodParamObject* result = call.result;
  // Both flags choose how the result is written, so they are set before BeginWriting.
  result->multipart = 1;
  result->directWriting = 1;
  if (int status = result->BeginWriting()) return status;
  const BmStr name = BmStr::FromText("Data");
  // The result first refers to the external part, and only then are the parts opened and the
  // field's bytes written into externalOutput.
  if (int status = result->WriteExternalParamRef(name)) return status;
  if (int status = result->WriteExternalParts(name, BmStr(), false, 0)) return status;
  if (int status = field.provider->LoadLargeField(field.url, field.id, content_type, size, &data)) {
    return status;
  }
  // Without an open external part there is nowhere to write the data.
  if (result->externalOutput == nullptr) return 3;
  uint64_t count = 0;
  if (int status = result->externalOutput->Write(data.data, data.size, &count)) return status;
  return result->FinishWriting();
}

}  // namespace

// The cheap tests come first and the scan of the whole text last. The content type must be exactly
// "text/html": with parameters after it the bytes stay as they are.
bool RecodeLargeFieldHtml(const BmBlock& data, const BmStr& content_type, BmStr* out) {
  if (!Utf8Mode || EnglishLanguage() || strcmp(content_type.Text(), "text/html") != 0) {
    return false;
  }
  const uint8_t* bytes = data.data;
  // FF FE and EF BB BF are the byte-order marks of UTF-16 little-endian and UTF-8; text that
  // starts with one already tells its encoding.
  if (data.size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return false;
  if (data.size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return false;
  const char* text = reinterpret_cast<const char*>(bytes);
  if (!GetHtmlCharsetText(text, data.size).IsEmpty() || ReadsAsUtf8(data)) return false;
  BmStr raw;
  // If the copy fails, the caller falls back to sending the original bytes.
  if (raw.AssignBytes(text, data.size) != 0) return false;
  DecodeCharsetStr(out, GetDefaultTextFileCodePage(), raw);
  return true;
}

// All three checks, on the document, the URL and the field, have to pass before the provider is
// asked for data. They come ahead of the remaining parameters, so a refused caller gets the
// refusal even if those are malformed.
int LdsLoadLargeField(const LdsOpCall& call) {
  FieldCall field;
  if (int status = ReadFieldCall(call, &field)) return status;
  if (int status = CheckCallerMayReadDoc(field.url)) return status;
  if (int status = call.trans->CheckUrlReadAccess(field.url)) return status;
  if (int status = CheckFieldOfDoc(call, field, LargeFieldUse::kLoad)) return status;
  BmStr content_type;
  BmVariant value;
  int64_t size = 0;
  if (int status = ReadLdsStr(call.request, "ContentType", &content_type)) return status;
  if (int status = call.request->GetProperty(MemberNameTable().InternText("Size"), &value)) {
    return status;
  }
  // Size is optional: absent or null leaves 0, and a negative number is raised to 0 below, before
  // the conversion to unsigned could make it huge.
  if (value.kind != kKindUndefined && value.kind != kKindNull) {
    if (int status = value.ToInt64(&size)) return status;
  }
  // Only a readable boolean false asks for the raw form; a value absent
  // from the request or the library reads as the multipart form.
  bool multipart = true;
  if (call.request->GetProperty(MemberNameTable().InternText("UseMultipartResponse"), &value) !=
          0 ||
      value.kind == kKindUndefined || value.kind == kKindNull || value.ToBool(&multipart) != 0) {
    ClearThreadError();
    // Set again because the failed conversion may have written to the variable.
    multipart = true;
  }
  const uint64_t bytes = static_cast<uint64_t>(size < 0 ? 0 : size);
  if (multipart) return SendMultipartField(call, field, content_type, bytes);
  return SendRawField(call, field, content_type, bytes);
}

// The small parameters are read and the checks made before the Data stream is opened, so a refused
// call stores nothing. The rest of the request can be read only after the store has consumed that
// stream.
int LdsPutLargeField(const LdsOpCall& call) {
  FieldCall field;
  if (int status = ReadFieldCall(call, &field)) return status;
  BmStr path;
  BmStr content_type;
  // The path is optional: a failed read is cleared and leaves an empty path.
  if (ReadLdsStr(call.request, "FieldPathname", &path) != 0) {
    ClearThreadError();
    path = BmStr();
  }
  if (int status = ReadLdsStr(call.request, "ContentType", &content_type)) return status;
  if (int status = CheckFieldChange(call, field.url, false)) return status;
  if (int status = CheckFieldOfDoc(call, field, LargeFieldUse::kPut)) return status;
  TFile* data = nullptr;
  if (int status = call.request->GetBinaryParam(BmStr::FromText("Data"), &data)) return status;
  Ref<TFile> stream = Ref<TFile>::Adopt(data);
  // Passed in and out: the store may give the field another id. If 7 comes back as 9, the client
  // is told NewFieldID 9; if it stays 7, the result carries no id.
  uint64_t id = field.id;
  if (int status = StoreLargeField(field.url, field.provider, path, data, content_type, &id)) {
    return status;
  }
  // The shared copy may hold the old value loaded.
  DropCachedDoc(field.url);
  if (int status = call.request->ReadNextParamFinish()) return status;
  if (int status = ReadLdsToEnd(call.request)) return status;
  if (id != field.id) {
    BmVariant value;
    value.SetInteger(static_cast<int64_t>(id));
    if (int status = SetLdsResult(call.result, "NewFieldID", value)) return status;
  }
  return call.result->WriteParams();
}

int LdsDeleteLargeField(const LdsOpCall& call) {
  FieldCall field;
  if (int status = ReadFieldCall(call, &field)) return status;
  // With no binary data to wait for, the request is read to its end first, so a malformed one
  // fails before anything is deleted.
  if (int status = ReadLdsToEnd(call.request)) return status;
  if (int status = CheckFieldChange(call, field.url, true)) return status;
  if (int status = CheckFieldOfDoc(call, field, LargeFieldUse::kDelete)) return status;
  if (int status = DeleteLargeField(field.url, field.provider, field.id)) return status;
  // The shared copy may hold the value loaded: it would go on answering it.
  DropCachedDoc(field.url);
  return call.result->WriteParams();
}
