#include "storage/xm_short_storage.h"

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "db_scheme_paths.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/elem_factory.h"
#include "elements/elem_tree_ops.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "host/unique_id.h"
#include "name_atom.h"
#include "script/js_array.h"
#include "storage/large_field_refs.h"
#include "storage/object_doc_url.h"
#include "storage/provider_shared_ops.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

BmVariant ValueOf(XmElem* element) {
  BmVariant value;
  if (element == nullptr || element->GetValue(&value) != 0) value.SetUndefined();
  return value;
}

}  // namespace

XmShortStorage::XmShortStorage(XmDb* db, XmForm* catalog_form) : XmCatalog(db, catalog_form) {}

BmUrl XmShortStorage::StorageUrl() const {
  BmUrl url;
  url.scheme.AssignText("x-local");
  url.host = database->name;
  url.path = StrConcat(StrConcatText(form->objectCatalog ? "/obj/xml/" : "/secondary/",
                                     MemberNameTable().GetName(name)),
                       BmStr::FromText(".xml"));
  return url;
}

XmElem* XmShortStorage::Top() const { return doc_ != nullptr ? doc_->TopElem() : nullptr; }

int XmShortStorage::Open() {
  form->autoSave = true;
  const BmUrl url = StorageUrl();
  if (int status = RegisterAutoDocForm(url, form->url, true)) return status;
  DocOpenParams params;
  DocLoadOptions options;
  options.DocsCache = 1;
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, nullptr, params, options, &doc)) return status;
  if (doc->TopElem() == nullptr) return kStatusInvalidFormat;
  doc_ = doc;
  if (!form->objectCatalog && doc_->NeverSaved) {
    doc_->IsChanged = 1;
    needsRebuild = true;
  }
  return 0;
}

XmElem* XmShortStorage::FindRecord(const BmVariant& id, uint64_t* position) const {
  XmElem* top = Top();
  if (top == nullptr) return nullptr;
  const uint64_t id_atom = Atom("id");
  for (uint64_t i = 0; i < top->Children.count; ++i) {
    XmElem* record = top->Children.data[i];
    XmElem* id_child = record->FindChildByName(id_atom);
    if (id_child == nullptr) continue;
    if (ValueOf(id_child).Equals(id)) {
      if (position != nullptr) *position = i;
      return record;
    }
  }
  return nullptr;
}

int XmShortStorage::ObtainRecord(const BmVariant& id, XmElem** out) {
  if (XmElem* found = FindRecord(id, nullptr)) {
    *out = found;
    return 0;
  }
  XmElem* top = Top();
  if (top == nullptr) return kStatusNotSupported;
  XmElem* record = Instantiate(recordElem, top, 1);
  if (record == nullptr) return kStatusOutOfMemory;
  if (int status = top->AppendChild(record)) return status;
  *out = record;
  return 0;
}

int XmShortStorage::MakeDurable() {
  if (!AppSpecLoaded()) {
    doc_->IsChanged = 1;
    return 0;
  }
  if (int status = SaveDoc(doc_)) return status;
  doc_->IsChanged = 0;
  return 0;
}

int XmShortStorage::LoadDoc(XmDoc* doc, const DocLoadOptions& /*options*/) {
  ObjectTypeEntry* type = database->FindObjectType(objectType);
  if (type == nullptr) return kStatusNotSupported;
  BmVariant id;
  if (int status = ParseObjectDocUrlId(doc->Url, &id)) return status;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  XmElem* record = FindRecord(id, nullptr);
  if (record == nullptr) return kStatusNotFound;
  if (int status = doc->BindForm(type->form, 1)) return status;
  return AssignKeepingLargeFieldRefs(doc->TopElem(), record);
}

int XmShortStorage::PutDoc(XmDoc* doc) {
  BmVariant id;
  if (int status = ParseObjectDocUrlId(doc->Url, &id)) return status;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (doc_ == nullptr) return kStatusNotSupported;
    XmElem* record = nullptr;
    const bool existed = FindRecord(id, nullptr) != nullptr;
    if (int status = ObtainRecord(id, &record)) return status;
    if (existed) {
      ForgetLargeFieldRefs(record);  // the document's save has dealt with its fields
      (void)ClearElem(record);       // read-only children keep their values
    }
    if (int status = AssignKeepingLargeFieldRefs(record, doc->TopElem())) return status;
    if (form->hier) {
      if (int status = UpdateOwnHasChildren(record, id)) return status;
    }
    if (int status = MakeDurable()) return status;
  }
  if (form->hier) (void)UpdateParentHasChildren(doc, false);  // advisory flag
  return 0;
}

int XmShortStorage::DeleteDoc(const BmUrl& url, XmDoc* /*doc*/, uint8_t /*strict*/) {
  BmVariant id;
  if (int status = ParseObjectDocUrlId(url, &id)) return status;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  uint64_t position = 0;
  XmElem* record = FindRecord(id, &position);
  if (record == nullptr) return kStatusNotFound;
  ForgetLargeFieldRefs(record);  // the document's deletion frees them
  Top()->DeleteChildAt(position, false);
  return MakeDurable();
}

int XmShortStorage::LargeFieldPath(uint64_t id, BmStr* path) const {
  BmStr file;
  if (int status = StorageUrl().ToFilePath(&file)) return status;
  BmStr folder = file;
  if (file.EndsWith(".xml")) (void)folder.AssignBytes(file.Text(), file.length - 4);
  *path = JoinPath(StrConcat(folder, BmStr::FromText("_files")), FormatHex64(id));
  return 0;
}

int XmShortStorage::LoadLargeField(const BmUrl&, uint64_t id, const BmStr&, uint64_t,
                                   BmBlock* out) {
  BmStr path;
  if (int status = LargeFieldPath(id, &path)) return status;
  return CopyFileToBlock(path, out);
}

int XmShortStorage::PutLargeField(const BmUrl&, const BmStr&, uint64_t id, TFile* stream,
                                  const BmStr&, uint64_t* new_id) {
  if (id == 0) id = MakeUniqueID(true);
  BmStr path;
  if (int status = LargeFieldPath(id, &path)) return status;
  BmStr parent;
  if (int status = GetParentDirOf(path, &parent)) return status;
  if (int status = MakeDirectoryChain(parent)) return status;
  if (int status = ReplaceFileFromStream(path, stream)) return status;
  *new_id = id;
  return 0;
}

int XmShortStorage::DeleteLargeField(const BmUrl&, uint64_t id) {
  BmStr path;
  if (int status = LargeFieldPath(id, &path)) return status;
  if (int status = RemoveFile(path.Text())) return status;
  const BmStr folder = GetParentDirOrEmpty(path);
  if (IsEmptyFolder(folder)) (void)RemoveFile(folder.Text());  // only an empty folder goes
  return 0;
}

int XmShortStorage::UpdateOwnHasChildren(XmElem* record, const BmVariant& id) {
  XmElem* flag = record->FindChildByName(Atom(ObjectModel ? "hce" : "__hcc"));
  if (flag == nullptr) return kStatusNotSupported;
  const uint64_t parent_atom = form->parentIdElem != 0 ? form->parentIdElem : Atom("parent_id");
  XmElem* top = Top();
  for (uint64_t i = 0; i < top->Children.count; ++i) {
    XmElem* parent_id = top->Children.data[i]->FindChildByName(parent_atom);
    if (parent_id == nullptr || !ValueOf(parent_id).Equals(id)) continue;
    BmVariant on;
    if (ObjectModel) {
      on.SetBool(true);
    } else {
      on.SetInteger(1);
    }
    (void)flag->SetValue(on);  // the flag is advisory
    return 0;
  }
  (void)ClearElem(flag);  // as above
  return 0;
}

void XmShortStorage::MarkParentHasChildren(XmElem* record) {
  const uint64_t parent_atom = form->parentIdElem != 0 ? form->parentIdElem : Atom("parent_id");
  XmElem* parent_id = record->FindChildByName(parent_atom);
  if (parent_id == nullptr || !parent_id->HasValue()) return;
  XmElem* parent = FindRecord(ValueOf(parent_id), nullptr);
  if (parent == nullptr || parent == record) return;
  XmElem* flag = parent->FindChildByName(Atom("__hcc"));
  if (flag == nullptr) return;  // records of the object model keep "hce" instead
  BmVariant one;
  one.SetInteger(1);
  (void)flag->SetValue(one);  // advisory
}

int XmShortStorage::ProcessRecord(XmElem* record, bool /*rebuild_only*/) {
  const BmVariant id = ValueOf(record->FindChildByName(Atom("id")));
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (doc_ == nullptr) return kStatusNotSupported;
  XmElem* stored = nullptr;
  if (int status = ObtainRecord(id, &stored)) return status;
  if (form->hier) {
    if (int status = UpdateOwnHasChildren(record, id)) return status;
  }
  if (int status = AssignElemTree(stored, record, AssignElemOptions())) return status;
  if (form->hier) MarkParentHasChildren(record);
  if (int status = SaveDoc(doc_)) return status;
  record->Release();
  return 0;
}

int XmShortStorage::GetRecordById(const BmVariant& id, XmElem** out) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  XmElem* record = FindRecord(id, nullptr);
  if (record == nullptr) return kStatusNotFound;
  record->AddRef();
  *out = record;
  return 0;
}

int XmShortStorage::FindRecords(const BmVariant& value, uint64_t key_atom, JsArray* out) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  XmElem* top = Top();
  if (top == nullptr) return kStatusNotSupported;
  for (uint64_t i = 0; i < top->Children.count; ++i) {
    XmElem* record = top->Children.data[i];
    XmElem* key = record->FindChildByName(key_atom);
    if (record->Children.count == 0 || key == nullptr) return kStatusNotSupported;
    if (!ValueOf(key).Equals(value)) continue;
    BmVariant item;
    item.SetObject(record);
    if (int status = out->AppendCopy(item)) return status;
  }
  return 0;
}

int XmShortStorage::DeleteRecordsByKey(const BmVariant& value, uint64_t key_atom) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  XmElem* top = Top();
  if (top == nullptr) return kStatusNotSupported;
  uint64_t i = 0;
  while (i < top->Children.count) {
    XmElem* record = top->Children.data[i];
    XmElem* key = record->FindChildByName(key_atom);
    if (record->Children.count == 0 || key == nullptr) return kStatusNotSupported;
    if (ValueOf(key).Equals(value)) {
      RemoveChildAt(top, i);
    } else {
      ++i;
    }
  }
  return SaveDoc(doc_);
}

int XmShortStorage::GetSize(uint64_t* size) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  XmElem* top = Top();
  *size = top != nullptr ? top->Children.count : 0;
  return 0;
}

int XmShortStorage::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  XmElem* top = Top();
  if (top == nullptr) return kStatusNotFound;
  return top->GetNext(position, out, next);
}
