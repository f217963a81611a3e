#include "storage/xm_hook_storage_provider.h"

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/save_hooks.h"
#include "documents/xm_doc.h"
#include "elements/element_settings.h"
#include "forms/xm_form.h"
#include "host/unique_id.h"
#include "script/js_binary.h"
#include "storage/object_doc_url.h"
#include "storage/store_hook_call.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/xml_writer.h"

namespace {

// The spec of the URL's database, and whether the hook can be called: a
// hook without its document answers ReportUnboundStoreHook's 2.
int BoundSpec(const BmUrl& url, XmDbSpec** out) {
  XmDbSpec* spec = CurrentDbRegistry().ObtainDbSpec(url.host);
  if (spec == nullptr) return kStatusOutOfMemory;
  *out = spec;
  return spec->hookDoc == nullptr ? ReportUnboundStoreHook(*spec, url) : 0;
}

int RaiseHookFailed(const char* prefix, int status) {
  return RaiseError(StrConcatText(prefix, GetFailureText(status)));
}

// The document as the hook reads it: decimal integers, the modification
// marks that ELEM-INCLUDE-MODIFIED asks for, the form's URL.
XmlWriteOptions HookWriteOptions(const XmDoc& doc) {
  XmlWriteOptions options;
  if (doc.Form != nullptr) options.FormUrl = doc.Form->url;
  auto* tabs = GetSaveHooks().xml_export_tabs;
  options.Indent = tabs != nullptr && tabs();
  options.ForceDecimal = 1;
  options.MarkModified = ElemIncludeModified ? 1 : 0;
  return options;
}

// The object type of an "x-db-obj" URL in its database; "Unregistered
// object type: '<name>'" when the database has none of that name.
int FindUrlObjectType(const BmUrl& url, ObjectTypeEntry** out) {
  BmStr type_name;
  BmVariant id;
  if (int status = ParseObjectDocPath(url.path, &type_name, &id)) return status;
  XmDb* db = nullptr;
  if (int status = CurrentDbRegistry().ObtainDb(url.host, &db)) return status;
  uint64_t atom = 0;
  ObjectTypeEntry* type = nullptr;
  if (MemberNameTable().FindAtom(type_name.Text(), type_name.length, &atom)) {
    type = db->FindObjectType(atom);
  }
  if (type == nullptr) {
    return RaiseError(
        StrConcat(StrConcatText("Unregistered object type: '", type_name), BmStr::FromText("'")));
  }
  *out = type;
  return 0;
}

// Releases the binary when it goes out of scope.
struct BinaryHolder {
  JsBinary* binary = JsBinary::New();
  ~BinaryHolder() {
    if (binary != nullptr) binary->Release();
  }
};

}  // namespace

XmHookStorageProvider* XmHookStorageProvider::Instance() {
  static XmHookStorageProvider instance;
  return &instance;
}

int XmHookStorageProvider::LoadDoc(XmDoc* doc, const DocLoadOptions& options) {
  XmDbSpec* spec = nullptr;
  if (int status = BoundSpec(doc->Url, &spec)) return status;
  ObjectTypeEntry* type = nullptr;
  if (SchemeIs(doc->Url, kObjectDocScheme)) {
    if (int status = FindUrlObjectType(doc->Url, &type)) return status;
  }
  const BmStr url_text = doc->Url.ToText();
  const HookArg arg{HookStr(url_text)};
  BmVariant value;
  if (int status = CallStoreHookFunction(*spec, kHookLoadDoc, &arg, 1, kHookRunValue, &value)) {
    if (!spec->hookDebug) return status;
    LogStoreHookFailure(*spec, "Unable to load storage hook doc ", url_text, status);
    return kStatusNotFound;
  }
  const BmStr text = value.ToStr();
  ReleaseValueObject(value);
  DocLoadOptions copy = options;
  if (type != nullptr) copy.FormUrl = type->form->url;
  auto* stream = new TReadBufFile(text.Text(), text.length);
  const int status = doc->ReadXmlStream(stream, copy);
  stream->Release();
  return status;
}

int XmHookStorageProvider::PutDoc(XmDoc* doc) {
  XmDbSpec* spec = nullptr;
  if (int status = BoundSpec(doc->Url, &spec)) return status;
  BinaryHolder xml;
  if (xml.binary != nullptr) {
    if (int status = doc->WriteXml(&xml.binary->block, HookWriteOptions(*doc))) return status;
  }
  int status = 0;
  if (spec->hookObject != nullptr) {
    int64_t id = 0;
    if ((status = ReadOldStyleObjectDocId(doc->Url, &id)) != 0) return status;
    const BmVariant args[] = {HookStr(doc->Url.host), HookInt(id), HookObject(xml.binary)};
    status = CallHookObjectMethod(spec->hookObject, "PutObjectUrl", args, 3, nullptr);
  } else {
    const HookArg args[] = {
        {HookStr(doc->Url.ToText())}, {HookObject(xml.binary)}, {HookBool(false)}};
    status = CallStoreHookFunction(*spec, kHookPutDoc, args, 3, kHookRunNoValue, nullptr);
  }
  return status != 0 ? RaiseHookFailed("'PutDoc' hook failed\r\n", status) : 0;
}

int XmHookStorageProvider::DeleteDoc(const BmUrl& url, XmDoc* /*doc*/, uint8_t strict) {
  XmDbSpec* spec = nullptr;
  if (int status = BoundSpec(url, &spec)) return status;
  const HookArg args[] = {{HookStr(url.ToText())}, {HookBool(strict != 0)}};
  const int status =
      CallStoreHookFunction(*spec, kHookDeleteDoc, args, 2, kHookRunNoValue, nullptr);
  return status != 0 ? RaiseHookFailed("'DeleteDoc' hook failed\r\n", status) : 0;
}

int XmHookStorageProvider::LoadLargeField(const BmUrl& doc_url, uint64_t id,
                                          const BmStr& /*content_type*/, uint64_t /*size*/,
                                          BmBlock* out) {
  XmDbSpec* spec = nullptr;
  if (int status = BoundSpec(doc_url, &spec)) return status;
  const BmStr url_text = doc_url.ToText();
  const HookArg args[] = {{HookStr(url_text)}, {HookInt(static_cast<int64_t>(id))}};
  BmVariant value;
  if (int status =
          CallStoreHookFunction(*spec, kHookLoadLargeField, args, 2, kHookRunValue, &value)) {
    LogStoreHookFailure(*spec, "Unable to load hook large filed ", url_text, status);
    return status;
  }
  const BmStr text = value.ToStr();
  ReleaseValueObject(value);
  uint64_t written = 0;
  return out->Write(text.Text(), text.length, &written);
}

int XmHookStorageProvider::PutLargeField(const BmUrl& doc_url, const BmStr& /*path*/, uint64_t id,
                                         TFile* stream, const BmStr& /*content_type*/,
                                         uint64_t* new_id) {
  XmDbSpec* spec = nullptr;
  if (int status = BoundSpec(doc_url, &spec)) return status;
  if (id == 0) id = MakeUniqueID(true);
  BinaryHolder data;
  if (data.binary != nullptr) {
    if (int status = stream->ReadAllTo(&data.binary->block)) return status;
  }
  const BmStr url_text = doc_url.ToText();
  const HookArg args[] = {
      {HookStr(url_text)}, {HookInt(static_cast<int64_t>(id))}, {HookObject(data.binary)}};
  if (int status =
          CallStoreHookFunction(*spec, kHookPutLargeField, args, 3, kHookRunNoValue, nullptr)) {
    LogStoreHookFailure(*spec, "Unable to put hook large filed ", url_text, status);
    return status;
  }
  *new_id = id;
  return 0;
}

int XmHookStorageProvider::DeleteLargeField(const BmUrl& doc_url, uint64_t id) {
  XmDbSpec* spec = nullptr;
  if (int status = BoundSpec(doc_url, &spec)) return status;
  const BmStr url_text = doc_url.ToText();
  const HookArg args[] = {{HookStr(url_text)}, {HookInt(static_cast<int64_t>(id))}};
  const int status =
      CallStoreHookFunction(*spec, kHookDeleteLargeField, args, 2, kHookRunNoValue, nullptr);
  if (status != 0)
    LogStoreHookFailure(*spec, "Unable to delete hook large filed ", url_text, status);
  return status;
}

namespace {

int AtomicStep(const BmUrl& url, uint64_t operation_id, const char* method, StoreHookFunction fn,
               const char* log_prefix) {
  XmDbSpec* spec = nullptr;
  if (int status = BoundSpec(url, &spec)) return status;
  if (spec->hookObject != nullptr) {
    const BmVariant arg = HookInt(static_cast<int64_t>(operation_id));
    return CallHookObjectMethod(spec->hookObject, method, &arg, 1, nullptr);
  }
  const HookArg arg{HookInt(static_cast<int64_t>(operation_id))};
  const int status = CallStoreHookFunction(*spec, fn, &arg, 1, kHookRunNoValue, nullptr);
  if (status != 0) LogStoreHookFailure(*spec, log_prefix, BmStr(), status);
  return status;
}

}  // namespace

int XmHookStorageProvider::BeginAtomicOperation(const BmUrl& url, uint64_t operation_id) {
  return AtomicStep(url, operation_id, "BeginAtomicOperation", kHookBeginAtomicOperation,
                    "Unable to beginatomicoperation hook");
}

int XmHookStorageProvider::CommitAtomicOperation(const BmUrl& url, uint64_t operation_id) {
  return AtomicStep(url, operation_id, "CommitAtomicOperation", kHookCommitAtomicOperation,
                    "Unable to commit beginatomicoperation hook");
}
