/*
 * Carries out document, large-field and URL operations by sending one request per operation to the
 * remote data service. A routine starts an LdsCall on its stack under the operation's name, fills
 * in named parameters, sends it and takes its results out of the answer. Small results such as
 * lock flags are read before the document or file content, because reading the content moves
 * through the answer's stream. Any non-zero status ends the routine at once and goes to the
 * caller, except where a failure is cleared on purpose.
 */
#include "lds/xm_lds_storage_provider.h"

#include <string>

#include "app/global_switches.h"
#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "clientapi/data_service_call.h"
#include "documents/doc_load_options.h"
#include "documents/doc_xml_reading.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "lds/lds_client_call.h"
#include "lds/lds_legacy_requests.h"
#include "lds/lds_service.h"
#include "util/url_scheme_table.h"
#include "util/xml_writer.h"

namespace {

int Refuse() { return RaiseError("New object model requires LDS v2 protocol"); }

int Set(LdsCall* call, const char* name, const BmVariant& value) {
  return SetLdsResult(call->request.get(), name, value);
}
int SetText(LdsCall* call, const char* name, const BmStr& text) {
  BmVariant value;
  value.SetString(text);
  return Set(call, name, value);
}
int SetFlag(LdsCall* call, const char* name, bool flag) {
  BmVariant value;
  value.SetBool(flag);
  return Set(call, name, value);
}
// The variant takes a signed 64-bit integer, so ids and sizes up to 2^63 - 1 arrive at the server
// as the same number.
int SetNumber(LdsCall* call, const char* name, uint64_t number) {
  BmVariant value;
  value.SetInteger(static_cast<int64_t>(number));
  return Set(call, name, value);
}

// Results are looked up by atom, so the name is interned first; the lookup's own status is passed
// on unchanged.
int GetResult(LdsCall* call, const char* name, BmVariant* out) {
  return call->result->GetProperty(MemberNameTable().InternText(name), out);
}

// A flag the server leaves out, or sends as null, reads as false with status 0. If the lookup
// itself fails, out is not written, which is why callers initialise their variable.
int ReadBool(LdsCall* call, const char* name, bool* out) {
  BmVariant value;
  if (int status = GetResult(call, name, &value)) return status;
  *out = false;
  if (value.kind == kKindUndefined || value.kind == kKindNull) return 0;
  return value.ToBool(out);
}

// Data as XML into doc, then the rest of the answer. The element's
// tokens are copied out and read as the document's own text, the road
// every stored document takes.
int ReadDocData(LdsCall* call, XmDoc* doc, const DocLoadOptions& options) {
  // GetXmlParam leaves the reader inside the Data element, and its name in currentTag tells the
  // loop below where to stop.
  XmMethodParamObject* result = call->result.get();
  if (int status = result->GetXmlParam(BmStr::FromText("Data"))) return status;
  XmTagReader& reader = result->reader;
  BmBlock xml;
  // Copies tokens up to the element's own end tag: with currentTag "Data", the tag "/Data" ends
  // the loop and is not copied. Running out of input shows up as a status from NextToken.
  while (!(reader.IsTag() && reader.TagName[0] == '/' &&
           strcmp(reader.TagName + 1, result->currentTag.Text()) == 0)) {
    reader.WriteToken(&xml);
    if (int status = reader.NextToken()) return status;
  }
  // WriteToken's outcome is not looked at in the loop; a failed append stays recorded in the
  // block, so this one check covers all the copied tokens.
  if (xml.status != 0) return xml.status;
  // The answer is read to its end before any parsing, so an error reported after Data is returned
  // while doc is still untouched by ReadXmlStream.
  if (int status = result->ReadNextParamFinish()) return status;
  if (int status = ReadLdsAnswerToEnd(call)) return status;
  TReadBufFile stream(xml.data, xml.size);
  return doc->ReadXmlStream(&stream, options);
}

// Bytes as the binary Data of a multipart request (the block is emptied).
int SetDataBytes(LdsCall* call, BmBlock* bytes) {
  // An earlier failed write to the block surfaces here, before the bytes become a parameter, so
  // PutDoc and SetData need no check of their own.
  if (bytes->status != 0) return bytes->status;
  BmStr data;
  data.TakeBlock(bytes);
  call->request->multipart = 1;
  BmVariant value;
  value.SetString(std::move(data));
  return Set(call, "Data", value);
}

// The stream is read into memory in full before the request goes out, so the content has to fit
// there.
int SetData(LdsCall* call, TFile* stream) {
  BmBlock bytes;
  if (int status = stream->ReadAllTo(&bytes)) return status;
  return SetDataBytes(call, &bytes);
}

// For operations that need nothing from the answer. It is still read to the end, since a failure
// can be reported there and becomes the operation's status.
int Run(LdsCall* call) {
  if (int status = SendLdsCall(call)) return status;
  return ReadLdsAnswerToEnd(call);
}

}  // namespace

// Initialisation of a local static happens once even when several threads arrive together, and as
// the object is never deleted it stays usable during process exit.
XmLdsStorageProvider& LdsStorageProvider() {
  static XmLdsStorageProvider* provider = new XmLdsStorageProvider();  // lives with the process
  return *provider;
}

int XmLdsStorageProvider::LoadDoc(XmDoc* doc, const DocLoadOptions& options) {
  if (LdsLegacyProtocol) return Refuse();
  LdsCall call;
  if (int status = StartLdsCall(&call, "LoadDoc")) return status;
  if (int status = SetText(&call, "Url", doc->Url.ToText())) return status;
  if (options.Lock) {
    if (int status = SetFlag(&call, "TryLock", true)) return status;
  }
  if (int status = SendLdsCall(&call)) return status;
  // The lock outcome is asked for just when a lock was requested, and before ReadDocData, which
  // consumes the answer to its end.
  if (options.Lock) {
    bool failed = false;
    if (int status = ReadBool(&call, "LockFailed", &failed)) return status;
    // A lock held by someone else is not an error: the document is marked with the other user's
    // login and its content is still loaded below.
    if (failed) {
      doc->LockedByOther = 1;
      BmVariant login;
      if (int status = GetResult(&call, "OtherLockerLogin", &login)) return status;
      doc->LockerLogin = login.ToStr();
    } else {
      doc->LockHeld = 1;
    }
    // NoWriteAccess is updated only on a load that asked for the lock; other loads leave the
    // document's value as it was.
    bool read_only = false;
    if (int status = ReadBool(&call, "AccessReadOnly", &read_only)) return status;
    doc->NoWriteAccess = read_only ? 1 : 0;
  }
  return ReadDocData(&call, doc, options);
}

// The document is serialised before the call is started, so a failure in WriteXml sends nothing to
// the server.
int XmLdsStorageProvider::PutDoc(XmDoc* doc) {
  if (LdsLegacyProtocol) return Refuse();
  XmlWriteOptions options;
  if (doc->Form != nullptr) options.FormUrl = doc->Form->url;
  BmBlock xml;
  if (int status = doc->WriteXml(&xml, options)) return status;
  LdsCall call;
  if (int status = StartLdsCall(&call, "PutDoc")) return status;
  if (int status = SetText(&call, "Url", doc->Url.ToText())) return status;
  if (doc->WriteDocInfo) {
    if (int status = SetFlag(&call, "WriteDocInfo", true)) return status;
  }
  // Both switches must be off for SkipActions to be sent. With RunActionOnBeforeSave on and
  // RunActionOnSave off, for instance, the flag is left out.
  if (!doc->RunActionOnBeforeSave && !doc->RunActionOnSave) {
    if (int status = SetFlag(&call, "SkipActions", true)) return status;
  }
  if (doc->NeverSaved) {
    if (int status = SetFlag(&call, "NeverSaved", true)) return status;
  }
  if (int status = SetDataBytes(&call, &xml)) return status;
  return Run(&call);
}

int XmLdsStorageProvider::DeleteDoc(const BmUrl& url, XmDoc*, uint8_t strict) {
  if (LdsLegacyProtocol) return Refuse();
  LdsCall call;
  if (int status = StartLdsCall(&call, "DeleteDoc")) return status;
  if (int status = SetText(&call, "Url", url.ToText())) return status;
  // Sent with either value, unlike the optional flags of PutDoc, so the server is told explicitly
  // when the delete is not strict.
  if (int status = SetFlag(&call, "StrictDelete", strict != 0)) return status;
  return Run(&call);
}

int XmLdsStorageProvider::LoadLargeField(const BmUrl& doc_url, uint64_t id,
                                         const BmStr& content_type, uint64_t size, BmBlock* out) {
  LdsCall call;
  if (int status = StartLdsCall(&call, "LoadLargeField")) return status;
  if (int status = SetText(&call, "DocUrl", doc_url.ToText())) return status;
  if (int status = SetNumber(&call, "FieldID", id)) return status;
  if (int status = SetText(&call, "ContentType", content_type)) return status;
  if (int status = SetNumber(&call, "Size", size)) return status;
  if (int status = SetFlag(&call, "UseMultipartResponse", false)) return status;
  // Must be set before sending: the field's bytes are then taken directly from the reply stream,
  // with no named results parsed.
  call.rawReply = 1;
  if (int status = SendLdsCall(&call)) return status;
  return call.reply->ReadAllTo(out);
}

int XmLdsStorageProvider::PutLargeField(const BmUrl& doc_url, const BmStr& path, uint64_t id,
                                        TFile* stream, const BmStr& content_type,
                                        uint64_t* new_id) {
  LdsCall call;
  if (int status = StartLdsCall(&call, "PutLargeField")) return status;
  if (int status = SetText(&call, "DocUrl", doc_url.ToText())) return status;
  if (int status = SetNumber(&call, "FieldID", id)) return status;
  if (int status = SetText(&call, "FieldPathname", path)) return status;
  if (int status = SetText(&call, "ContentType", content_type)) return status;
  if (int status = SetData(&call, stream)) return status;
  if (int status = SendLdsCall(&call)) return status;
  BmVariant value;
  int64_t answered = 0;
  *new_id = id;
  // Without a usable NewFieldID the field keeps its id. Called with id 7, an answer of 12 gives
  // 12, while a missing value, a string, 0 or -1 leaves 7.
  if (GetResult(&call, "NewFieldID", &value) == 0 && value.kind == kKindInteger &&
      value.GetInt64(&answered) == 0 && answered > 0) {
    *new_id = static_cast<uint64_t>(answered);
  }
  // A failed lookup of NewFieldID is tolerated, so the error it may have left is dropped; the
  // status that counts comes from reading the rest of the answer. As new_id is already written by
  // then, it means something only when 0 is returned.
  ClearThreadError();
  return ReadLdsAnswerToEnd(&call);
}

int XmLdsStorageProvider::DeleteLargeField(const BmUrl& doc_url, uint64_t id) {
  LdsCall call;
  if (int status = StartLdsCall(&call, "DeleteLargeField")) return status;
  if (int status = SetText(&call, "DocUrl", doc_url.ToText())) return status;
  if (int status = SetNumber(&call, "FieldID", id)) return status;
  return Run(&call);
}

int LdsLoadRemoteUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                     UrlResourceInfo* info) {
  if (LdsLegacyProtocol) return LdsLegacyGetUrl(url, options, out, info);
  LdsCall call;
  if (int status = StartLdsCall(&call, "LoadUrl")) return status;
  if (int status = SetText(&call, "Url", url.ToText())) return status;
  if (int status = SetFlag(&call, "UseBinaryResponse", true)) return status;
  if (int status = SetFlag(&call, "UseMultipartResponse", true)) return status;
  if (options.lock) {
    if (int status = SetFlag(&call, "TryLock", true)) return status;
  }
  if (int status = SendLdsCall(&call)) return status;
  // The outcome of the lock is read only if info is there to receive it. A refused lock is
  // recorded in info and the content is still returned.
  if (options.lock && info != nullptr) {
    bool failed = false;
    if (int status = ReadBool(&call, "LockFailed", &failed)) return status;
    if (failed) {
      info->lockFailed = 1;
      BmVariant login;
      if (int status = GetResult(&call, "OtherLockerLogin", &login)) return status;
      info->lockerLogin = login.ToStr();
    }
  }
  if (int status = call.result->GetBinaryParam(BmStr::FromText("Data"), out)) return status;
  if (info != nullptr) {
    // The content type is derived from the URL, not taken from the server's answer.
    info->contentType = url.GetStdContentType();
    info->url = url;
  }
  return 0;
}

int LdsPutRemoteUrl(const BmUrl& url, TFile* stream) {
  if (LdsLegacyProtocol) return LdsLegacyPutUrl(url, stream);
  LdsCall call;
  if (int status = StartLdsCall(&call, "PutUrl")) return status;
  if (int status = SetText(&call, "Url", url.ToText())) return status;
  if (int status = SetData(&call, stream)) return status;
  return Run(&call);
}

int LdsDeleteRemoteUrl(const BmUrl& url) {
  if (LdsLegacyProtocol) return 3;
  LdsCall call;
  if (int status = StartLdsCall(&call, "DeleteUrl")) return status;
  if (int status = SetText(&call, "Url", url.ToText())) return status;
  return Run(&call);
}

void LdsUnlockRemoteUrl(const BmUrl& url) {
  if (LdsLegacyProtocol) {
    (void)LdsLegacyUnlockUrl(url);  // always 0
    return;
  }
  LdsCall call;
  if (StartLdsCall(&call, "UnlockUrl") == 0 && SetText(&call, "Url", url.ToText()) == 0) {
    (void)Run(&call);  // a lock left behind ends with the server's session
  }
  // Unlocking reports nothing to its caller, so an error from a failed call must not stay behind
  // on the thread and be taken for one of a later operation.
  ClearThreadError();
}

int RunCreateDoc(const BmStr& object_type, bool assign_id, XmDoc* doc) {
  LdsCall call;
  if (int status = StartLdsCall(&call, "CreateDoc")) return status;
  if (int status = SetText(&call, "ObjectTypeID", object_type)) return status;
  if (assign_id) {
    if (int status = SetFlag(&call, "AssignID", true)) return status;
  }
  if (int status = SendLdsCall(&call)) return status;
  return ReadDocData(&call, doc, DocLoadOptions());
}

int LdsGetModObjects(bool deleted, bool has_date, const DateTime& date, XmElem** out) {
  LdsCall call;
  if (int status = StartLdsCall(&call, deleted ? "GetModDeletedObjects" : "GetModObjects")) {
    return status;
  }
  // Without a date MinModDate is left out altogether, so the request itself sets no lower bound.
  if (has_date) {
    BmVariant value;
    value.SetDate(date);
    if (int status = Set(&call, "MinModDate", value)) return status;
  }
  if (int status = SendLdsCall(&call)) return status;
  BmUrl form_url;
  if (int status = form_url.Parse("x-local://app/qa_replica_objects.xmd", BmUrl::Empty())) {
    return status;
  }
  // A fresh document read with the replica form forced, as stored
  // documents are read.
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(XmDoc::New());
  if (!doc) return 5;
  DocLoadOptions options;
  options.FormUrl = form_url;
  if (int status = ReadDocData(&call, doc.get(), options)) return status;
  XmElem* top = doc->TopElem();
  // An answer that parses but has no root element yields 3, and out is not written.
  if (top == nullptr) return 3;
  // The local Ref gives up the document on return, so the caller gets a reference of its own to
  // the root and must release it.
  top->AddRef();
  *out = top;
  return 0;
}
