// The script class DatabaseCopier: its members, its constructor function,
// and the configuration steps of a copier (source and destination).
#include <cstring>
#include <new>

#include "app/caller_context.h"
#include "app/current_application.h"
#include "app/storage_config.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "cluster/db_copier.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "elements/xm_elem.h"
#include "script/global_code_bindings.h"
#include "script/js_method_args.h"
#include "script/js_standard_environments.h"
#include "storage/xm_db.h"
#include "util/url_scheme_table.h"
#include "util/xm_tag_reader.h"

namespace {

// The cast is unchecked: the handlers below get their object from SetPropertyFromTable and
// CallMethodFromTable, to which DbCopier hands itself.
DbCopier* Self(BmObject* object) { return static_cast<DbCopier*>(object); }

// The path is stored as it comes; DbCopier::Run checks whether the caller may reach it. An empty
// text turns copy points off.
int SetCopyPointFilePath(BmObject* object, const BmVariant* value) {
  Self(object)->copyPointFilePath = value->ToStr();
  return 0;
}

int SetLogName(BmObject* object, const BmVariant* value) {
  Self(object)->logName = value->ToStr();
  return 0;
}

int SetSourceDbName(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                    BmVariant*) {
  // At least one argument is needed, else 16; further ones are ignored.
  if (args == nullptr || args->count < 1) return 16;
  return Self(object)->SetSourceDbName((*args)[0]->ToStr());
}

int LoadDestinationStorageConfigFile(BmObject* object, JsArgList* args, JsEnvironment*,
                                     const JsSourcePos& position, BmVariant*) {
  if (args == nullptr || args->count < 1) return 16;
  BmUrl url;
  const BmStr text = (*args)[0]->ToStr();
  // The source of the calling script serves as the base, so a relative url is resolved against the
  // script and not against the process.
  if (int status = url.Parse(text.Text(), BmUrl::FromAtom(position.source))) return status;
  return Self(object)->LoadDestinationStorageConfig(url);
}

// A migration reads and writes files and another storage: not for a
// restricted script (a Safe script, a restricted field expression).
int Run(BmObject* object, JsArgList*, JsEnvironment* env, const JsSourcePos&, BmVariant*) {
  if (Restricted(env)) return kStatusRestricted;
  return Self(object)->Run();
}

// Resetting the record after the close leaves a null provider, so a second call does nothing. Both
// the destructor and a change of destination come through here.
void CloseDestination(OpenedStorage* storage) {
  if (storage->provider != nullptr && storage->close != nullptr) storage->close(storage->provider);
  *storage = OpenedStorage();
}

// Whether the top element of the file at url has a "storage" child. The
// loaded document cannot tell: its form gives it the element either way.
int CopierConfigHasStorage(const BmUrl& url, bool* found) {
  *found = false;
  TFile* stream = nullptr;
  UrlResourceInfo info;
  if (int status = url.Load(UrlLoadOptions(), &stream, &info)) return status;
  XmTagReader reader;
  int status = reader.LoadText(stream, url);
  (void)stream->Close();                       // read-only
  if (status == 0) status = reader.NextTag();  // the top element
  // A top element without content, such as <config/>, has no children: found stays false and the
  // answer is still 0.
  if (status == 0 && !reader.HasContent) return 0;
  // Tags alone are tokens here: each step lands on the next child or on
  // the top element's end tag.
  if (status == 0) status = reader.NextToken();
  while (status == 0) {
    // A name starting with a slash is the top element's own end tag, because the end tags of
    // children are consumed on the way: every child has been seen.
    if (reader.TagName[0] == '/') return 0;
    if (strcmp(reader.TagName, "storage") == 0) {
      *found = true;
      return 0;
    }
    // A child with content is skipped whole, so that a "storage" nested deeper is not taken for a
    // child of the top element. An empty child has nothing to skip.
    status = reader.HasContent ? reader.SkipElement() : reader.NextToken();
  }
  // Status 7 from the reader counts as "no such child", not as a failure; other statuses go to the
  // caller.
  return status == 7 ? 0 : status;
}

}  // namespace

JsSetterTable DbCopier::setters;
JsMethodTable DbCopier::methods;

// The destination goes first: its provider was opened over sourceDb, so the database reference has
// to outlast it.
DbCopier::~DbCopier() {
  CloseDestination(&destination);
  if (sourceDb != nullptr) sourceDb->Release();
}

// Properties can be set but not read from script: any name answers 15.
int DbCopier::GetProperty(uint64_t, BmVariant*) { return 15; }

int DbCopier::SetProperty(uint64_t atom, const BmVariant& value) {
  return SetPropertyFromTable(setters, this, atom, value);
}

int DbCopier::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                         const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

// Reports methods only. For the name of a setter the answer is false and is_method is left
// untouched.
bool DbCopier::HasMember(uint64_t atom, bool* is_method) {
  if (methods.Lookup(atom) == nullptr) return false;
  *is_method = true;
  return true;
}

int DbCopier::CheckCopierCaller() {
  if (CallerApplication() != MainApplication() || GetCurrentApplication() != MainApplication()) {
    return RaiseError("Prohibited");
  }
  return 0;
}

int DbCopier::SetSourceDbName(const BmStr& name) {
  XmApplication* application = MainApplication();
  if (application == nullptr) return RaiseError("Database has not been set");
  if (int status = CheckCopierCaller()) return status;
  XmDb* db = nullptr;
  if (int status = application->ObtainDb(name, &db)) return status;
  // The new reference is taken before the old one is dropped, so that setting the same database
  // again cannot release its last reference in between. When ObtainDb fails, the former source
  // stays.
  db->AddRef();
  if (sourceDb != nullptr) sourceDb->Release();
  sourceDb = db;
  return 0;
}

int DbCopier::LoadDestinationStorageConfig(const BmUrl& url) {
  if (sourceDb == nullptr) return RaiseError("Database has not been set");
  DocOpenParams params;
  DocLoadOptions options;
  if (int status = options.FormUrl.Parse("x-app://app/qa_app_config.xmd", BmUrl::Empty())) {
    return status;
  }
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, nullptr, params, options, &doc)) return status;
  XmElem* top = doc->TopElem();
  // This points into doc, so the element has to be read before doc is released below.
  XmElem* storage =
      top != nullptr ? top->FindChildByName(MemberNameTable().InternText("storage")) : nullptr;
  StorageLayer layer = kSqlStorageLayer;
  StorageConnectParams connect;
  bool in_file = false;
  // The file is read a second time, as plain tags, because storage alone does not prove that the
  // file has the element.
  int status = CopierConfigHasStorage(url, &in_file);
  if (status == 0) {
    status =
        storage != nullptr && in_file ? ReadStorageConfigElement(storage, &layer, &connect) : 3;
  }
  doc->Release();
  OpenedStorage opened;
  if (status == 0) status = OpenStorageProvider(layer, sourceDb, connect, &opened);
  if (status != 0) return status;
  // The old destination is closed only now that the new one is open: a failure in any earlier step
  // leaves the copier with the destination it had.
  CloseDestination(&destination);
  destination = opened;
  return 0;
}

int DatabaseCopierFunction(uint64_t, JsArgList*, JsEnvironment* env, const JsSourcePos&,
                           BmVariant* result) {
  if (Restricted(env)) return kStatusRestricted;
  auto* copier = new (std::nothrow) DbCopier();
  if (copier == nullptr) return 5;
  result->SetObject(copier);
  return 0;
}

int RegisterDbCopierClass() {
  // "Run" is added last, so finding it means that the tables are full. A repeated call adds no
  // entries but still binds the function.
  if (DbCopier::methods.Lookup(MemberNameTable().InternText("Run")) == nullptr) {
    DbCopier::setters.Add("CopyPointFilePath", &SetCopyPointFilePath);
    DbCopier::setters.Add("LogName", &SetLogName);
    DbCopier::methods.Add("SetSourceDbName", &SetSourceDbName);
    DbCopier::methods.Add("LoadDestinationStorageConfigFile", &LoadDestinationStorageConfigFile);
    DbCopier::methods.Add("Run", &Run);
  }
  return BindGlobalFunction("DatabaseCopier", CodeAccessClass::kProcess, &DatabaseCopierFunction);
}
