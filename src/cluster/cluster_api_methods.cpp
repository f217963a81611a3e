#include "cluster/cluster_api_methods.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/base64.h"
#include "base/bm_block.h"
#include "base/bm_error_info.h"
#include "base/log_registry.h"
#include "base/name_atom_table.h"
#include "base/owned_str_array.h"
#include "base/ref.h"
#include "base/status_code.h"
#include "base/str_view.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "clientapi/soap_envelope.h"
#include "cluster/cluster_api_query.h"
#include "cluster/cluster_config.h"
#include "cluster_api_common.h"
#include "documents/doc_delete.h"
#include "documents/doc_load_options.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "documents/xm_storage_provider.h"
#include "elements/doc_load_options.h"
#include "elements/xm_string.h"
#include "forms/xm_form_elem.h"
#include "storage/storage_listing.h"
#include "storage/xm_db.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"
#include "web/request_param_object.h"

namespace {

using Method = int (*)(KvTrans* trans, const RequestParamObject& params);

}  // namespace

namespace cluster_internal {

void AppendText(BmBlock* block, std::string_view text) {
  uint64_t count = 0;
  (void)block->Write(text.data(), text.size(), &count);  // a full block shows in the answer
}

bool ParseDecimalId(std::string_view text, int64_t* out) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > 19) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');  // 19 digits cannot wrap
  }
  if (value > (negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1)) return false;
  *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

BmStr FullErrorText(int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  if (error != nullptr) return error->GetFullDesc();
  // A bare status still names itself, so that the line says what failed.
  const std::string text = std::string(View(GetStatusText(status))) + " (status " +
                           std::to_string(status) + ")";
  return BmStr::FromText(text.c_str());
}

int RequiredText(const RequestParamObject& params, const char* name, BmStr* out) {
  const BmVariant* value = params.FindValueByName(name, strlen(name));
  if (value == nullptr)
    return RaiseError(StrConcatText("No such property: ", BmStr::FromText(name)));
  *out = value->ToStr();
  return 0;
}

int DefaultDb(XmDb** out) {
  XmApplication* app = GetCurrentApplication();
  return app->ObtainDb(app->defaultDbName.Get(), out);
}

// The answer's start: buffered body, status 200.
void BeginAnswer(KvTrans* trans) {
  if (trans->SetRespWriteMode(2) != 0) {
    // The error stays the thread's current one; the method goes on.
  }
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
}

int AnswerSoap(KvTrans* trans, const char* operation, const BmBlock& content) {
  trans->respContentType = GetSoapContentType(false);
  if (int status = trans->WriteRespHeaders(false)) return status;
  BmBlock body;
  const BmStr name = BmStr::FromText(operation);
  WriteSoapEnvelopeStart(&body, name, false);
  uint64_t count = 0;
  if (content.size > 0) (void)body.Write(content.data, content.size, &count);
  WriteSoapEnvelopeEnd(&body, name);
  return trans->WriteResp(body.data, body.size);
}

}  // namespace cluster_internal

using namespace cluster_internal;

namespace {

// A URL parameter naming the default database: the scheme among the
// allowed ones, the host the database itself, no ".." segment and no
// encoded separator in its path once decoded.
int ParamUrl(const RequestParamObject& params, const char* name, const char* scheme1,
             const char* scheme2, BmUrl* url) {
  BmStr text;
  if (int status = RequiredText(params, name, &text)) return status;
  if (int status = url->Parse(text.Text(), BmUrl::Empty())) return status;
  const std::string_view scheme = View(url->scheme);
  if (scheme != scheme1 && (scheme2 == nullptr || scheme != scheme2)) {
    return RaiseError("Url schema is not allowed");
  }
  return 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int CheckHostAndPath(const BmUrl& url, XmDb* db) {
  if (View(url.host) != View(db->name)) return RaiseError("Url host is not allowed");
  const std::string_view path = View(url.path);
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    const int high = i + 2 < path.size() && path[i] == '%' ? HexDigit(path[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(path[i + 2]) : -1;
    if (low < 0) {
      decoded += path[i];
      continue;
    }
    const char c = static_cast<char>(high * 16 + low);
    if (c == '/' || c == '\\') return RaiseError("Url path is not allowed");
    decoded += c;
    i += 2;
  }
  for (size_t start = 0; start <= decoded.size();) {
    size_t end = decoded.find_first_of("/\\", start);
    if (end == std::string::npos) end = decoded.size();
    if (decoded.compare(start, end - start, "..") == 0)
      return RaiseError("Url path is not allowed");
    start = end + 1;
  }
  return 0;
}

int DbUrl(const RequestParamObject& params, const char* name, const char* scheme1,
          const char* scheme2, BmUrl* url, XmDb** db) {
  if (int status = ParamUrl(params, name, scheme1, scheme2, url)) return status;
  if (int status = DefaultDb(db)) return status;
  return CheckHostAndPath(*url, *db);
}

// "FieldID": a decimal integer; a negative one stands for its 64-bit two's
// complement, as the master writes ids with the top bit set.
int FieldId(const RequestParamObject& params, uint64_t* id) {
  const BmVariant* value = params.FindValueByName("FieldID", 7);
  if (value == nullptr) return 15;
  const BmStr text = value->ToStr();
  int64_t number = 0;
  if (!ParseDecimalId(View(text), &number)) {
    if (BmErrorInfo* error = GetThreadError(13))
      error->message = StrConcatText("Invalid FieldID: ", text);
    return 13;
  }
  *id = static_cast<uint64_t>(number);
  return 0;
}

// The storage provider of the document URL; an error for a URL that names
// no object of a storage.
int Provider(const BmUrl& url, XmStorageProvider** provider) {
  *provider = GetDocStorageProvider(url);
  if (*provider != nullptr) return 0;
  return RaiseError(StrConcatText("No storage holds the document ", url.ToText()));
}

// The request body as a fresh reading stream over the buffered bytes.
int Body(KvTrans* trans, Ref<TFile>* out) {
  if (int status = trans->BufferRequestBody()) return status;
  const BmBlock* body = trans->bodyBuffer.get();
  auto* reader = new (std::nothrow)
      TReadBufFile(body != nullptr ? body->data : nullptr, body != nullptr ? body->size : 0);
  if (reader == nullptr) return 5;
  *out = Ref<TFile>::Adopt(reader);
  return 0;
}

int Hello(KvTrans* trans, const RequestParamObject&) {
  BeginAnswer(trans);
  BmBlock content;
  AppendText(&content, "<server_node_id>");
  AppendText(&content, View(XmlEscapeText(GetClusterConfig().nodeId.Text(), false)));
  AppendText(&content, "</server_node_id>");
  return AnswerSoap(trans, "HelloResponse", content);
}

// True for UTF-8 text that XML can hold: no control byte but tab, LF and
// CR, no malformed or overlong sequence, no surrogate, nothing above
// U+10FFFF.
bool IsXmlText(const uint8_t* bytes, uint64_t size) {
  for (uint64_t i = 0; i < size;) {
    const uint8_t c = bytes[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      if (c == 0x7F) return false;
      ++i;
      continue;
    }
    uint32_t n = 0;
    uint32_t code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (size - i <= n) return false;
    for (uint32_t k = 1; k <= n; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      code = code << 6 | (bytes[i + k] & 0x3F);
    }
    if ((n == 2 && code < 0x800) || (n == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// A static file's bytes as the master reads them back unchanged: text as
// "<Data>" with &, <, > and every tab, LF and CR as references (a parser
// would fold a raw CR LF into LF); other bytes, which XML cannot hold, as
// "<Base64Data>".
void AppendStaticData(BmBlock* content, const BmBlock* data) {
  const uint8_t* bytes = data != nullptr ? data->data : nullptr;
  const uint64_t size = data != nullptr ? data->size : 0;
  if (!IsXmlText(bytes, size)) {
    AppendText(content, "<Base64Data>");
    AppendText(content, View(EncodeBase64(bytes, size)));
    AppendText(content, "</Base64Data>");
    return;
  }
  AppendText(content, "<Data>");
  uint64_t from = 0;
  for (uint64_t i = 0; i < size; ++i) {
    const char* reference = nullptr;
    switch (bytes[i]) {
      case '&': reference = "&amp;"; break;
      case '<': reference = "&lt;"; break;
      case '>': reference = "&gt;"; break;
      case '\t': reference = "&#9;"; break;
      case '\n': reference = "&#10;"; break;
      case '\r': reference = "&#13;"; break;
      default: continue;
    }
    AppendText(content, std::string_view(reinterpret_cast<const char*>(bytes + from), i - from));
    AppendText(content, reference);
    from = i + 1;
  }
  AppendText(content, std::string_view(reinterpret_cast<const char*>(bytes + from), size - from));
  AppendText(content, "</Data>");
}

int QueryDbStaticUrls(KvTrans* trans, const RequestParamObject&) {
  BeginAnswer(trans);
  XmDb* db = nullptr;
  if (int status = DefaultDb(&db)) return status;
  OwnedStrArray paths;
  TArray<BmBlock*> data;
  int status = db->ownStorage != nullptr ? db->ownStorage->EnumUrls(1, &paths, &data)
                                         : ListDbStorageFiles(db, &paths, &data);
  BmBlock content;
  if (status == 0) {
    AppendText(&content, "<Objects>");
    for (uint64_t i = 0; i < paths.count && i < data.count; ++i) {
      AppendText(&content, "<Object><UrlPath>");
      AppendText(&content, View(XmlEscapeText(paths.At(i).Text(), true)));
      AppendText(&content, "</UrlPath>");
      AppendStaticData(&content, data[i]);
      AppendText(&content, "</Object>");
    }
    AppendText(&content, "</Objects>");
  }
  for (BmBlock* block : data) delete block;
  data.Free();
  if (status != 0) return status;
  return AnswerSoap(trans, "QueryDbStaticUrlsResponse", content);
}

int PutUrl(KvTrans* trans, const RequestParamObject& params) {
  BeginAnswer(trans);
  BmUrl url;
  XmDb* db = nullptr;
  if (int status = DbUrl(params, "Url", "x-local", nullptr, &url, &db)) return status;
  Ref<TFile> body;
  if (int status = Body(trans, &body)) return status;
  if (int status = url.Put(body.get(), 0, 0)) return status;
  return trans->WriteRespHeaders(false);
}

// A copy from the master is stored as it came: no stamps, no derived
// data, no save actions of its form.
int SaveCopy(XmDoc* doc) {
  doc->WriteDocInfo = 0;
  doc->SecondaryData = 0;
  doc->RunActionOnBeforeSave = 0;
  doc->RunActionOnSave = 0;
  return SaveDoc(doc);
}

int PutDoc(KvTrans* trans, const RequestParamObject& params) {
  BeginAnswer(trans);
  BmUrl url;
  XmDb* db = nullptr;
  if (int status = DbUrl(params, "Url", "x-local", "x-db-obj", &url, &db)) return status;
  Ref<TFile> body;
  if (int status = Body(trans, &body)) return status;
  DocOpenParams open;
  DocLoadOptions options;
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, body.get(), open, options, &doc)) {
    return RaiseError(StrConcatText("Unable to parse document data: ", FullErrorText(status)));
  }
  const int status = SaveCopy(doc);
  doc->Release();
  if (status != 0) return status;
  return trans->WriteRespHeaders(false);
}

int DeleteDocMethod(KvTrans* trans, const RequestParamObject& params) {
  BeginAnswer(trans);
  BmUrl url;
  if (int status = ParamUrl(params, "Url", "x-local", "x-db-obj", &url)) return status;
  if (View(url.host) != "trash") {
    XmDb* db = nullptr;
    if (int status = DefaultDb(&db)) return status;
    if (int status = CheckHostAndPath(url, db)) return status;
    if (int status = DeleteDoc(url, false, nullptr, true)) {
      const BmStr text =
          StrConcatText(StrConcatText(StrConcatText("Unable to delete doc ", url.ToText()).Text(),
                                      BmStr::FromText(". "))
                            .Text(),
                        FullErrorText(status));
      WriteErrorsLog("ClusterApiCore", text.Text());
      ClearThreadError();
    }
  }
  return trans->WriteRespHeaders(false);
}

// The string of the slave's copy that holds the field: the one that refers
// to its id, else the large string at its dotted path below the root.
XmString* FieldElement(XmDoc* doc, uint64_t id, const BmStr& path, bool* by_id) {
  XmElem* element = doc->TopElem();
  if (element == nullptr) return nullptr;
  *by_id = true;
  XmElem* found = id != 0 ? element->FindExtDataElem(id) : nullptr;  // 0 is no field
  if (found != nullptr) return static_cast<XmString*>(found);
  *by_id = false;
  const std::string_view text = View(path);
  for (size_t start = 0; element != nullptr && start <= text.size();) {
    size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    uint64_t atom = 0;
    if (!MemberNameTable().FindAtom(text.data() + start, end - start, &atom)) return nullptr;
    element = element->FindChildByName(atom);
    start = end + 1;
  }
  if (element == nullptr || element->TypeCode() != kFormElemString ||
      !element->FormElem->settings.str.extData) {
    return nullptr;
  }
  return static_cast<XmString*>(element);
}

// Field ids are the storage's own: a block file's are chain positions that
// only it hands out, so the master's id is kept only where the slave's copy
// of the document already refers to it (file and SQL storages take any id).
// Otherwise the bytes become the value of the copy's string, whose save
// stores them under an id the storage chooses and refers to that one.
int StoreField(const BmUrl& url, XmStorageProvider* provider, const BmStr& path,
               const BmStr& type, uint64_t id, const BmBlock& bytes) {
  TReadBufFile reader(bytes.data, bytes.size);
  DocOpenParams open;
  DocLoadOptions options;
  XmDoc* doc = nullptr;
  if (FetchDoc(url, nullptr, open, options, &doc) != 0) {
    ClearThreadError();  // no copy yet: the field is kept as sent
    return StoreLargeField(url, provider, path, &reader, type, &id);
  }
  bool by_id = false;
  XmString* field = FieldElement(doc, id, path, &by_id);
  int status = 0;
  if (field == nullptr) {
    status = StoreLargeField(url, provider, path, &reader, type, &id);
  } else if (by_id) {
    uint64_t stored = id;
    status = StoreLargeField(url, provider, path, &reader, type, &stored);
    if (status == 0 && stored != id) {
      field->LargeFieldId = stored;
      field->Value.Free();  // read from the field when wanted
      field->ValueSize = bytes.size;
      status = SaveCopy(doc);
    }
  } else {
    status = field->Value.AssignBytes(bytes.data, bytes.size);
    field->ValueSize = field->Value.length;
    field->LargeValueChanged = 1;
    if (status == 0) status = SaveCopy(doc);
  }
  doc->Release();
  return status;
}

int PutLargeField(KvTrans* trans, const RequestParamObject& params) {
  BeginAnswer(trans);
  BmUrl url;
  XmDb* db = nullptr;
  if (int status = DbUrl(params, "DocUrl", "x-db-obj", nullptr, &url, &db)) return status;
  uint64_t id = 0;
  if (int status = FieldId(params, &id)) return status;
  const BmVariant* path = params.FindValueByName("FieldPathname", 13);
  const BmVariant* type = params.FindValueByName("ContentType", 11);
  if (type == nullptr) return 15;
  XmStorageProvider* provider = nullptr;
  if (int status = Provider(url, &provider)) return status;
  if (int status = trans->BufferRequestBody()) return status;
  const BmBlock none;
  const BmBlock* body = trans->bodyBuffer.get();
  if (int status = StoreField(url, provider, path != nullptr ? path->ToStr() : BmStr(),
                              type->ToStr(), id, body != nullptr ? *body : none)) {
    const BmStr text = StrConcatText(
        StrConcatText(StrConcatText("Unable to store large field ", url.ToText()).Text(),
                      BmStr::FromText(": "))
            .Text(),
        FullErrorText(status));
    return RaiseError(text);
  }
  return trans->WriteRespHeaders(false);
}

int DeleteLargeField(KvTrans* trans, const RequestParamObject& params) {
  BeginAnswer(trans);
  BmUrl url;
  XmDb* db = nullptr;
  if (int status = DbUrl(params, "DocUrl", "x-db-obj", nullptr, &url, &db)) return status;
  uint64_t id = 0;
  if (int status = FieldId(params, &id)) return status;
  XmStorageProvider* provider = nullptr;
  if (int status = Provider(url, &provider)) return status;
  const int status = ::DeleteLargeField(url, provider, id);
  if (status != 0) {
    char hex[32];
    snprintf(hex, sizeof hex, " 0x%016" PRIX64 ". ", id);
    const BmStr text = StrConcatText(
        StrConcatText(StrConcatText("Unable to delete large field ", url.ToText()).Text(),
                      BmStr::FromText(hex))
            .Text(),
        FullErrorText(status));
    WriteErrorsLog("ClusterApiCore", text.Text());
    ClearThreadError();
  }
  return trans->WriteRespHeaders(false);
}

struct MethodRow {
  const char* name;
  AccessClass access;
  Method run;

  constexpr MethodRow(const char* row_name, AccessClass row_access, Method row_run)
      : name(row_name), access(row_access), run(row_run) {}
};

// Who may call each method: a peer node, whose bearer token is its login
// (cluster_api.h). Hello only greets; the others read or write any record
// of the database and ask for the administrator, which a peer node is.
constexpr MethodRow kMethods[] = {
    {"Hello", AccessClass::kLogin, Hello},
    {"QueryDbStaticUrls", AccessClass::kAdministrator, QueryDbStaticUrls},
    {"QueryDbObjects", AccessClass::kAdministrator, QueryDbObjects},
    {"PutUrl", AccessClass::kAdministrator, PutUrl},
    {"PutDoc", AccessClass::kAdministrator, PutDoc},
    {"DeleteDoc", AccessClass::kAdministrator, DeleteDocMethod},
    {"PutLargeField", AccessClass::kAdministrator, PutLargeField},
    {"DeleteLargeField", AccessClass::kAdministrator, DeleteLargeField},
};

}  // namespace

AccessClass ClusterApiMethodAccess(std::string_view method) {
  for (const MethodRow& row : kMethods) {
    if (method == row.name) return row.access;
  }
  return AccessClass::kAdministrator;
}

void WalkClusterApiMethods(AccessRowVisitor visit, void* context) {
  for (const MethodRow& row : kMethods) visit({"cluster API", row.name, row.access}, context);
}

int RunClusterApiMethod(KvTrans* trans, std::string_view method, const RequestParamObject& params) {
  for (const MethodRow& row : kMethods) {
    if (method == row.name) return row.run(trans, params);
  }
  return RaiseError(
      StrConcatText("Unknown cluster API method: ", BmStr::FromText(std::string(method).c_str())));
}
