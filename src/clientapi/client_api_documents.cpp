#include "clientapi/client_api_documents.h"

#include <cstring>

#include "app/caller_access.h"
#include "app/restricted_zone.h"
#include "base/bm_block.h"
#include "base/charset.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "clientapi/client_api_dispatch.h"
#include "clientapi/client_api_query.h"
#include "clientapi/client_doc_save.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_xml.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "request/request_auth_calls.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"

namespace {

constexpr char kReadOnlyMark[] = " READ-ONLY=\"1\"";

// Documents are read from the application's databases only: a URL of any
// other scheme would let a caller make the server read its own files or
// other hosts.
bool IsDocumentScheme(const BmUrl& url) {
  for (const char* scheme : {"x-local", "x-db-obj", "x-app"}) {
    if (strcmp(url.scheme.Text(), scheme) == 0) return true;
  }
  return false;
}

}  // namespace

int CheckRestrictedZoneUrl(KvTrans* trans, const BmUrl& url) {
  return CheckZoneAllowsUrl(trans->restrictedZone, url);
}

int CheckClientLargeField(KvTrans* trans, const BmUrl& doc_url, XmStorageProvider* provider,
                          uint64_t id, LargeFieldUse use) {
  const int status = CheckCallerMayReachLargeField(doc_url, provider, id, use);
  if (status != 4 || use == LargeFieldUse::kLoad) return status;
  return trans->SendForbidden();
}

namespace {

// Where READ-ONLY="1" goes in the written top element: right after its
// name; 0 when nothing was written for it.
uint64_t ReadOnlyMarkOffset(const BmBlock& xml, const BmStr& top_name) {
  const uint64_t at = 1 + top_name.length;
  if (xml.size <= at || xml.data[0] != '<' ||
      memcmp(xml.data + 1, top_name.Text(), top_name.length) != 0) {
    return 0;
  }
  return at;
}

// The mark of a caller without write access goes into this reply only:
// the document's own HasWriteAccess is left alone, so that a caller who
// may write and reads the same document later does not see it.
int WriteDocReply(KvTrans* trans, XmDoc* doc, uint64_t code_page, bool read_only) {
  XmElem* top = doc->TopElem();
  XmlWriteOptions options;
  if (doc->Form != nullptr) options.FormUrl = doc->Form->url;
  options.Indent = XmlExportTabs;
  options.MarkReadOnly = 1;
  options.CodePage = code_page;
  BmBlock xml;
  uint64_t mark_at = 0;
  if (top != nullptr) {
    XmlPrefixCollector prefixes;
    top->WriteXml(&xml, doc, options, &prefixes);
    if (xml.status != 0) return xml.status;
    if (read_only && !doc->NoWriteAccess) mark_at = ReadOnlyMarkOffset(xml, top->Name());
  }
  if (trans->headersSent) return RaiseError("Response headers already sent.");
  if (int status = trans->SetRespWriteMode(2)) return status;
  trans->SetRespHeader("Cache-Control", "no-cache");
  const BmStr content_type = StrConcatText("text/xml; charset=", GetCharsetName(code_page));
  if (int status = StartClientApiReply(trans, content_type.Text())) return status;
  if (mark_at == 0) return trans->WriteResp(xml.data, xml.size);
  int status = trans->WriteResp(xml.data, mark_at);
  if (status == 0) status = trans->WriteResp(kReadOnlyMark, sizeof kReadOnlyMark - 1);
  if (status == 0) status = trans->WriteResp(xml.data + mark_at, xml.size - mark_at);
  return status;
}

int ReadReplyCodePage(KvTrans* trans, uint64_t* code_page) {
  *code_page = ProcessCodePage;
  BmStr charset;
  if (!GetOptionalQueryParam(trans, "Charset", &charset) || charset.IsEmpty()) return 0;
  return BmStr::GetCodePage(charset.Text(), code_page);
}

}  // namespace

int ClientApiGetDoc(KvTrans* trans) {
  if (int status = CheckClientApiHttpMethod(trans, "GET")) return status;
  if (int status = ParseClientApiQuery(trans)) return status;
  BmUrl url;
  if (int status = GetQueryUrlParam(trans, "DocUrl", &url)) return status;
  if (!IsDocumentScheme(url)) return RaiseError("Invalid url scheme");
  // Accepted in its boolean forms; the document is not locked for the
  // caller (a lock nobody releases would outlive the request).
  bool try_lock = false;
  if (int status = GetQueryBoolParam(trans, "TryLock", false, &try_lock)) return status;
  // In a zone only the zone's own documents are read.
  if (int status = CheckCallerMayReadDoc(url)) return status;
  if (int status = trans->CheckUrlReadAccess(url)) return status;
  uint64_t code_page = 0;
  if (int status = ReadReplyCodePage(trans, &code_page)) return status;
  XmDoc* fetched = nullptr;
  if (int status = FetchDoc(url, nullptr, DocOpenParams(), DocLoadOptions(), &fetched)) {
    return status;
  }
  // Default load options never list the document: the reference is ours.
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(fetched);
  if (XmElem* top = doc->TopElem()) {
    const int status = EvalElemAccessRule(top, trans->authObject, false);
    if (status == 2) return trans->SendForbidden();
    if (status != 0) return status;
  }
  const bool read_only = !doc->CheckWriteAccess(doc->TopElem());
  return WriteDocReply(trans, doc.get(), code_page, read_only);
}

int ClientApiPutDoc(KvTrans* trans) {
  if (int status = CheckClientApiHttpMethod(trans, "POST")) return status;
  if (int status = ParseClientApiQuery(trans)) return status;
  BmUrl url;
  if (int status = GetQueryUrlParam(trans, "DocUrl", &url)) return status;
  if (int status = CheckCallerMayWriteUrl(url)) return status;
  bool write_doc_info = true;
  bool never_saved = false;
  if (int status = GetQueryBoolParam(trans, "WriteDocInfo", true, &write_doc_info)) return status;
  if (int status = GetQueryBoolParam(trans, "NeverSaved", false, &never_saved)) return status;
  // Without a body the document would be read from its URL instead.
  TReadBufFile no_body("", 0);
  TFile* source = trans->bodyStream != nullptr ? trans->bodyStream : &no_body;
  XmDoc* fetched = nullptr;
  if (int status = FetchDoc(url, source, DocOpenParams(), DocLoadOptions(), &fetched)) {
    return RaiseError(StrConcatText("Unable to parse document data: ", GetFailureText(status)));
  }
  XmDoc* doc = fetched;
  doc->NeverSaved = never_saved ? 1 : 0;
  bool listed = false;
  int status = trans->CheckSaveAccess(url, doc);
  if (status == 0) {
    doc->WriteDocInfo = write_doc_info ? 1 : 0;
    status = doc->ReloadLastSavedData();
  }
  if (status == 0) status = SaveClientDoc(trans, doc, url, false, &listed);
  if (!listed) doc->Release();
  if (status != 0) return status;
  return SendClientApiJson(trans, BmStr::FromText("{\"Success\":1}"));
}

void InstallClientApiDocuments() {
  // An open zone reads the documents it lists without a login; writes
  // and large fields are a login's outside restricted zones.
  RegisterClientApiMethod("GetDoc", AccessClass::kZoneOpen, &ClientApiGetDoc);
  RegisterClientApiMethod("PutDoc", AccessClass::kLogin, &ClientApiPutDoc);
  RegisterClientApiMethod("GetLargeField", AccessClass::kLogin, &ClientApiGetLargeField);
  RegisterClientApiMethod("PutLargeField", AccessClass::kLogin, &ClientApiPutLargeField);
  RegisterClientApiMethod("PutLargeFieldFromUrl", AccessClass::kLogin,
                          &ClientApiPutLargeFieldFromUrl);
}
