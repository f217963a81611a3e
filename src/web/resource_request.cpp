// "/tarvo_res": one attachment of compound HTML, out of a file ("url") or
// out of a document element's value ("doc_url", "elem_path"), named by
// "res_id". The caller must pass CheckAuth, the read check of the URL and,
// for an element, the element's own read rule: attachments are content like
// any other.
#include <cstring>
#include <string>

#include "base/bm_variant.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/t_read_buf_file.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_path.h"
#include "elements/xm_elem.h"
#include "util/compound_html.h"
#include "util/url_scheme_table.h"
#include "web/kv_trans.h"
#include "web/request_params.h"

namespace {

int RaiseSchemaNotAllowed() { return RaiseError("Url schema is not allowed"); }

BmStr ContentTypeOfName(const BmStr& name) {
  BmUrl file;
  file.scheme = BmStr::FromText("file");
  file.path = name;
  return file.GetStdContentType();
}

int ReadAttachment(const void* bytes, uint64_t size, const BmStr& name, BmBlock* out) {
  auto* stream = new TReadBufFile(bytes, size);
  int status = GetCompoundHtmlAttachment(stream, name, out);
  stream->Release();
  return status;
}

int Answer(KvTrans* trans, const BmStr& content_type, const BmBlock& data) {
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  trans->respContentType = content_type;
  if (int status = trans->WriteRespHeaders(false)) return status;
  return trans->WriteResp(data.data, data.size);
}

int ServeUrlResource(KvTrans* trans, const NameValueList& params) {
  const char* text = params.GetValue("url");
  if (text == nullptr) return 3;
  BmUrl url;
  if (int status = url.Parse(text, BmUrl::Empty())) return status;
  const char* scheme = url.scheme.Text();
  if (strcmp(scheme, "x-local") != 0 && strcmp(scheme, "x-app") != 0) {
    return RaiseSchemaNotAllowed();
  }
  const char* res_id = params.GetValue("res_id");
  if (res_id == nullptr) return 3;
  if (int status = trans->CheckUrlReadAccess(url)) return status;
  TFile* stream = nullptr;
  if (int status = url.Load(UrlLoadOptions(), &stream)) return status;
  Ref<BmBlock> whole = Ref<BmBlock>::Adopt(new BmBlock);
  int status = stream->ReadAllTo(whole.get());
  (void)stream->Close();  // read-only: nothing to lose
  if (status != 0) return status;
  Ref<BmBlock> data = Ref<BmBlock>::Adopt(new BmBlock);
  BmStr name = BmStr::FromText(res_id);
  if ((status = ReadAttachment(whole->data, whole->size, name, data.get())) != 0) return status;
  return Answer(trans, ContentTypeOfName(name), *data.get());
}

// The element's value, after the read rules of its record and of itself.
int ReadElementText(KvTrans* trans, XmDoc* doc, const char* path, BmStr* text) {
  // Paths start at the document's top element and step with '.'
  // ("doc.page"); a wrong one is told by name.
  XmElem* elem = FindElemByPath(doc, path);
  if (elem == nullptr)
    return RaiseError(StrConcatText("Element not found: ", BmStr::FromText(path)));
  for (XmElem* e = elem; e != nullptr && e != doc; e = e->Parent) {
    int status = EvalElemAccessRule(e, trans->authObject, false);
    if (status == 2) return trans->SendForbidden();
    if (status != 0) return status;
  }
  BmVariant value;
  if (elem->GetValue(&value) == 0) *text = value.ToStr();
  return 0;
}

int ServeElemResource(KvTrans* trans, const NameValueList& params) {
  const char* text = params.GetValue("doc_url");
  if (text == nullptr) return 3;
  BmUrl url;
  if (int status = url.Parse(text, BmUrl::Empty())) return status;
  const char* scheme = url.scheme.Text();
  if (strcmp(scheme, "x-local") != 0 && strcmp(scheme, "x-db-obj") != 0) {
    return RaiseSchemaNotAllowed();
  }
  const char* path = params.GetValue("elem_path");
  const char* res_id = params.GetValue("res_id");
  if (path == nullptr || res_id == nullptr) return 3;
  if (int status = trans->CheckUrlReadAccess(url)) return status;
  XmDoc* doc = nullptr;
  int status = FetchDoc(url, nullptr, DocOpenParams(), DocLoadOptions(), &doc);
  if (status == kStatusFileNotFound) return trans->SendNotFound();
  if (status != 0) return status;
  // Default options load outside the document list: the creation reference
  // is ours to drop.
  Ref<XmDoc> held = Ref<XmDoc>::Adopt(doc);
  BmStr value;
  if ((status = ReadElementText(trans, doc, path, &value)) != 0) return status;
  if (trans->headersSent) return 2;  // refused by the element's rule
  Ref<BmBlock> data = Ref<BmBlock>::Adopt(new BmBlock);
  BmStr name = BmStr::FromText(res_id);
  if ((status = ReadAttachment(value.Text(), value.length, name, data.get())) != 0) return status;
  BmStr type = ContentTypeOfName(name);
  if (type.IsEmpty()) type = BmStr::FromText("application/binary");
  return Answer(trans, type, *data.get());
}

}  // namespace

int KvTrans::HandleResourceRequest() {
  int status = CallOnWebRequestForFixedPath();
  if (status == 2) return 0;
  if (status != 0) return status;
  if (!method.EqualsNoCase(BmStr::FromText("GET"))) return 3;
  if ((status = CheckAuth()) != 0) return status;
  SetActivityName("Processing resource request..", true);
  NameValueList params;
  if ((status = ParseUrlEncodedParams(url.query, &params)) != 0) return status;
  return params.Find("url") != nullptr ? ServeUrlResource(this, params)
                                       : ServeElemResource(this, params);
}
