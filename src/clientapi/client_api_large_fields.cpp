// GetLargeField, PutLargeField and PutLargeFieldFromUrl of the client API:
// one large field of an object document by its id, through the storage
// provider of the document's "x-db-obj" URL.
#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/charset.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "clientapi/client_api_documents.h"
#include "clientapi/client_api_query.h"
#include "clientapi/client_api_rfc2231.h"
#include "documents/doc_list.h"
#include "documents/xm_doc.h"
#include "documents/xm_storage_provider.h"
#include "host/app_charset_name.h"
#include "storage/storage_provider_lookup.h"
#include "util/compound_html.h"
#include "util/content_type.h"
#include "util/html_text.h"
#include "util/name_value_list.h"
#include "util/url_scheme_table.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"

namespace {

// The owning document's URL: an object document's, whose provider keeps
// the field.
int GetObjectDocUrl(KvTrans* trans, BmUrl* url, XmStorageProvider** provider) {
  if (int status = GetQueryUrlParam(trans, "DocUrl", url)) return status;
  if (strcmp(url->scheme.Text(), "x-db-obj") != 0) return RaiseError("Url schema not allowed");
  *provider = GetUrlStorageProvider(*url);
  if (*provider == nullptr) {
    return RaiseError(StrConcatText("No storage provider is found for url: ", url->ToText()));
  }
  return 0;
}

int GetFieldId(KvTrans* trans, bool hex_allowed, uint64_t* id, bool* was_hex) {
  BmStr text;
  if (int status = GetRequiredQueryParam(trans, "FieldID", &text)) return status;
  return ParseLargeFieldId(text, hex_allowed, id, was_hex);
}

// {"Success":1[,"NewFieldID":<16 hex digits>][,"DataSize":<n>]}; the id is
// written bare, as the clients of this method read it.
int SendStoreReply(KvTrans* trans, uint64_t sent_id, uint64_t stored_id, const uint64_t* size) {
  std::string json = "{\"Success\":1";
  if (stored_id != sent_id) {
    const BmStr hex = FormatHex64(stored_id);
    json.append(",\"NewFieldID\":").append(hex.Text(), hex.length);
  }
  if (size != nullptr) json.append(",\"DataSize\":").append(std::to_string(*size));
  json += "}";
  return SendClientApiJson(trans, BmStr::FromText(json.c_str()));
}

// ContentType as given (a leading '.' names a file suffix), else the
// type of FileName; plain text is marked with the process charset.
BmStr ReplyContentType(const BmStr& content_type, const BmStr& file_name) {
  BmStr type = content_type;
  if (type.length > 0 && type.Text()[0] == '.') type = ContentTypeForPath(type);
  if (type.IsEmpty()) type = FilePathToFileUrl(file_name.Text()).GetStdContentType();
  if (strcmp(type.Text(), "text/plain") == 0) {
    type = StrConcat(type, StrConcatText("; charset=", GetAppCharsetName()));
  }
  return type;
}

// An HTML field is held whole: its attachments may be inlined and its
// charset goes into the content type.
int SendHtmlField(KvTrans* trans, BmBlock* html, bool prepare_images) {
  if (prepare_images) {
    BmBlock inlined;
    if (int status = InlineCompoundHtmlAttachments(*html, &inlined)) return status;
    html->Assign(inlined);
    if (html->size != inlined.size) return 5;
  }
  BmStr charset = GetHtmlCharsetText(reinterpret_cast<const char*>(html->data), html->size);
  if (charset.IsEmpty()) charset = GetAppCharsetName();
  trans->respContentType = StrConcat(trans->respContentType, StrConcatText("; charset=", charset));
  return 0;
}

// The field a request names: its object document, the document's storage
// provider and the field id as sent.
struct FieldRequest {
  BmUrl url;
  XmStorageProvider* provider = nullptr;
  uint64_t id = 0;
  bool was_hex = false;
};

// What every large-field method reads first: the HTTP method, the query,
// the object document's URL and the field id.
int ReadFieldRequest(KvTrans* trans, const char* http_method, bool hex_allowed,
                     FieldRequest* request) {
  if (int status = CheckClientApiHttpMethod(trans, http_method)) return status;
  if (int status = ParseClientApiQuery(trans)) return status;
  if (int status = GetObjectDocUrl(trans, &request->url, &request->provider)) return status;
  return GetFieldId(trans, hex_allowed, &request->id, &request->was_hex);
}

}  // namespace

int ClientApiGetLargeField(KvTrans* trans) {
  FieldRequest request;
  if (int status = ReadFieldRequest(trans, "GET", true, &request)) return status;
  const BmUrl& url = request.url;
  XmStorageProvider* provider = request.provider;
  uint64_t id = request.was_hex ? ApplyForceDecimal(request.id) : request.id;
  BmStr size_text;
  uint64_t size = 0;
  bool size_hex = false;
  if (int status = GetRequiredQueryParam(trans, "Size", &size_text)) return status;
  if (int status = ParseLargeFieldId(size_text, false, &size, &size_hex)) return status;
  BmStr content_type;
  BmStr file_name;
  BmStr prepare;
  (void)GetOptionalQueryParam(trans, "ContentType", &content_type);
  (void)GetOptionalQueryParam(trans, "FileName", &file_name);
  (void)GetOptionalQueryParam(trans, "PrepareHtmlImages", &prepare);
  if (int status = trans->CheckUrlReadAccess(url)) return status;
  if (int status = CheckClientLargeField(trans, url, provider, id, LargeFieldUse::kLoad)) {
    return status;
  }

  // The field is loaded before the head goes out, so that a failing
  // provider is still answered with an error.
  BmBlock field;
  if (int status = provider->LoadLargeField(url, id, content_type, size, &field)) return status;
  trans->SetRespHeader("Cache-Control", "no-cache");
  const BmStr type = ReplyContentType(content_type, file_name);
  trans->respContentType = type;
  if (!file_name.IsEmpty()) {
    const std::string disposition =
        "attachment; " +
        EncodeRfc2231Value("filename", std::string_view(file_name.Text(), file_name.length));
    trans->SetRespHeader("Content-Disposition", disposition.c_str());
  }
  if (strcmp(type.Text(), "text/html") == 0) {
    if (int status = SendHtmlField(trans, &field, strcmp(prepare.Text(), "1") == 0)) {
      return status;
    }
  }
  trans->hasContentLength = true;
  trans->respContentLength = field.size;
  if (int status = StartClientApiReply(trans, trans->respContentType.Text())) return status;
  return trans->WriteResp(field.data, field.size);
}

int ClientApiPutLargeField(KvTrans* trans) {
  FieldRequest request;
  if (int status = ReadFieldRequest(trans, "POST", false, &request)) return status;
  const BmUrl& url = request.url;
  XmStorageProvider* provider = request.provider;
  const uint64_t sent_id = request.id;
  BmStr path;
  BmStr content_type;
  (void)GetOptionalQueryParam(trans, "FieldPathname", &path);
  if (int status = GetRequiredQueryParam(trans, "ContentType", &content_type)) return status;
  if (int status = trans->CheckSaveAccess(url, nullptr)) return status;
  if (int status = CheckClientLargeField(trans, url, provider, sent_id, LargeFieldUse::kPut)) {
    return status;
  }

  const char* header = trans->reqHeaders.GetValue("Content-Type");
  trans->reqCharset = GetHeaderParam(header != nullptr ? header : "", "charset").ToLower();
  TReadBufFile no_body("", 0);
  TFile* body = trans->bodyStream != nullptr ? trans->bodyStream : &no_body;
  uint64_t id = sent_id;
  if (trans->reqCharset.IsEmpty() ||
      strcmp(trans->reqCharset.Text(), GetAppCharsetName().ToLower().Text()) == 0) {
    if (int status = StoreLargeField(url, provider, path, body, content_type, &id)) return status;
  } else {
    // Text in another charset is stored in the process code page.
    uint64_t code_page = 0;
    if (int status = BmStr::GetCodePage(trans->reqCharset.Text(), &code_page)) return status;
    BmStr bytes;
    if (int status = body->ReadAllToStr(&bytes, false)) return status;
    BmStr text;
    DecodeCharsetStr(&text, code_page, bytes);
    TReadBufFile converted(text.Text(), text.length);
    if (int status = StoreLargeField(url, provider, path, &converted, content_type, &id)) {
      return status;
    }
  }
  DropCachedDoc(url);  // the shared copy may hold the old value loaded
  return SendStoreReply(trans, sent_id, id, nullptr);
}

int ClientApiPutLargeFieldFromUrl(KvTrans* trans) {
  trans->useSoapFault = true;
  FieldRequest request;
  if (int status = ReadFieldRequest(trans, "POST", true, &request)) return status;
  const BmUrl& url = request.url;
  XmStorageProvider* provider = request.provider;
  const uint64_t sent_id = request.id;
  BmStr path;
  BmStr content_type;
  (void)GetOptionalQueryParam(trans, "ContentType", &content_type);
  (void)GetOptionalQueryParam(trans, "FieldPathname", &path);
  BmUrl source;
  if (int status = GetQueryUrlParam(trans, "SrcUrl", &source)) return status;
  // Only the server's shared exchange folder can be a source.
  if (strcmp(source.scheme.Text(), "x-local") != 0 || strcmp(source.host.Text(), "share") != 0) {
    return RaiseError("Source url is not allowed");
  }
  if (int status = trans->CheckSaveAccess(url, nullptr)) return status;
  if (int status = CheckClientLargeField(trans, url, provider, sent_id, LargeFieldUse::kPut)) {
    return status;
  }

  TFile* stream = nullptr;
  if (int status = source.Load(UrlLoadOptions(), &stream)) return status;
  uint64_t size = 0;
  uint64_t id = sent_id;
  int status = stream->GetStreamSize(&size);
  if (status == 0) status = StoreLargeField(url, provider, path, stream, content_type, &id);
  const int closed = stream->Close();
  if (status == 0) status = closed;
  if (status != 0) return status;
  DropCachedDoc(url);
  return SendStoreReply(trans, sent_id, id, &size);
}
