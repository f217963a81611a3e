/*
 * Connects the document, form and element layers to the storage by filling their hook tables. The
 * functions before InstallStorageHooks are adapters: they turn the generic arguments of a hook,
 * such as a BmObject, a name or an atom, into a database, catalog or object type, and reduce the
 * answer to what the hook's signature allows. They keep no state of their own; databases come from
 * the argument or from the current registry.
 */
#include "storage/storage_hooks.h"

#include <mutex>

#include "base/name_atom_table.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "documents/xm_doc_script.h"
#include "elements/object_model_hooks.h"
#include "elements/storage_provider_face.h"
#include "forms/form_source_hooks.h"
#include "forms/xm_form.h"
#include "storage/catalog_update.h"
#include "storage/doc_id.h"
#include "storage/object_doc_url.h"
#include "storage/secondary_objects.h"
#include "storage/storage_provider_lookup.h"
#include "storage/url_checks.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "storage/xm_file_storage_provider.h"
#include "storage/xm_hook_catalog.h"
#include "storage/xm_hook_storage_provider.h"
#include "storage/xm_storage_provider.h"

namespace {

// Hands the provider out as its face type, the return type that the hook table of the element
// layer expects.
XmStorageProviderFace* ProviderFaceOfUrl(const BmUrl& url) { return GetUrlStorageProvider(url); }

// The URL builder reports no failure, so the answer is 0 in every case and exists for the hook's
// signature.
int MakeObjectUrl(const BmStr& db_name, const BmStr& type_name, const BmVariant& id, BmUrl* out) {
  MakeObjectDocUrl(out, db_name, type_name, id);
  return 0;
}

int MakeOldStyleUrl(const BmStr& db_name, int64_t id, BmUrl* out) {
  MakeOldStyleObjectUrl(out, db_name, id);
  return 0;
}

int ObtainDbObject(const BmStr& name, BmObject** out) {
  XmDb* db = nullptr;
  // The status does not end the function early: *out is written on failure too, and is null unless
  // ObtainDb set it.
  const int status = CurrentDbRegistry().ObtainDb(name, &db);
  *out = db;
  return status;
}

// The shared-documents list keeps its documents for the life of the
// process, so it takes a reference of its own: the document list may drop
// the one it holds (a reload) while the database still lists the document.
void AddSharedDoc(BmObject* db, XmDoc* doc) {
  bool added = false;
  // Taken before the list sees the document, so it is never listed without its reference.
  doc->AddRef();
  (void)static_cast<XmDb*>(db)->AddSharedDoc(doc, &added);  // a full list drops it
  // Gives back the reference taken above when the list did not take the document.
  if (!added) doc->Release();
}

bool SwapSharedDoc(BmObject* db_object, XmDoc* old, XmDoc* replacement) {
  auto* db = static_cast<XmDb*>(db_object);
  // One hold of the lock covers search and replacement, so index i still belongs to old when it is
  // overwritten.
  std::lock_guard<std::recursive_mutex> guard(db->sharedDocsLock);
  for (uint64_t i = 0; i < db->sharedDocs.Count(); ++i) {
    if (db->sharedDocs.At(i) == old) {
      db->sharedDocs.Replace(i, replacement);
      return true;
    }
  }
  return false;
}

int MakeTypeObjectUrl(BmObject* db_object, uint64_t top_name, int64_t id, BmUrl* out) {
  auto* db = static_cast<XmDb*>(db_object);
  // The atom has to name a type registered in this very database; otherwise *out stays as it was.
  if (db->FindObjectType(top_name) == nullptr) return 3;
  BmVariant value;
  value.SetInteger(id);
  MakeObjectDocUrl(out, db->name, MemberNameTable().GetName(top_name), value);
  return 0;
}

// A catalog form named by a SHARE tag, at its default place.
int RegisterSharedCatalog(BmObject* db, XmForm* form, const BmUrl& url) {
  XmCatalog* catalog = nullptr;
  // The hook reports only the status, so the registered catalog itself is not passed on.
  return static_cast<XmDb*>(db)->RegisterCatalog(form, url, &catalog);
}

// Searches the databases in registry order and takes the first hit: when two of them have a
// catalog of this name, the one listed earlier wins.
BmObject* FindCatalogByName(uint64_t name_atom) {
  XmDbRegistry& registry = CurrentDbRegistry();
  const uint64_t n = registry.DbCount();
  for (uint64_t i = 0; i < n; ++i) {
    if (XmCatalog* catalog = registry.DbAt(i)->FindCatalog(name_atom)) return catalog;
  }
  return nullptr;
}

// Only objects listed as catalogs are taken for catalogs.
XmCatalog* AsListedCatalog(BmObject* object) {
  // Compares addresses and never reads through object, so any BmObject may be passed in. A plain
  // cast would treat a foreign object as a catalog. The price is a pass over the catalogs of the
  // databases.
  XmDbRegistry& registry = CurrentDbRegistry();
  const uint64_t n = registry.DbCount();
  for (uint64_t i = 0; i < n; ++i) {
    const XmDb* db = registry.DbAt(i);
    const uint64_t count = db->catalogs.Count();
    for (uint64_t j = 0; j < count; ++j) {
      if (db->catalogs.At(j) == object) return db->catalogs.At(j);
    }
  }
  return nullptr;
}

XmFormElem* CatalogRecordForm(BmObject* object) {
  XmCatalog* catalog = AsListedCatalog(object);
  return catalog != nullptr ? catalog->recordElem : nullptr;
}

BmStr CatalogDbName(BmObject* object) {
  XmCatalog* catalog = AsListedCatalog(object);
  // Empty both for an object that is no listed catalog and for a catalog without a database.
  return catalog != nullptr && catalog->database != nullptr ? catalog->database->name : BmStr();
}

int UpdateCatalogsAfterSave(XmDoc* doc, int64_t flags) {
  // Any nonzero value counts as set: flags of 1 and of 4 both pass true.
  return UpdateDocCatalogs(doc, flags != 0);
}

int FindTypeOfDb(const BmStr& db_name, const BmStr& type_name, bool* own_id_space) {
  XmDb* db = nullptr;
  if (int status = CurrentDbRegistry().ObtainDb(db_name, &db)) return status;
  uint64_t atom = 0;
  ObjectTypeEntry* type = nullptr;
  // Looks the name up without interning it: a text that has no atom cannot name a registered type,
  // and unknown names do not fill the table.
  if (MemberNameTable().FindAtom(type_name.Text(), type_name.length, &atom)) {
    type = db->FindObjectType(atom);
  }
  // 4 tells an unknown type apart from a database that could not be obtained, whose own status is
  // returned above.
  if (type == nullptr) return 4;
  *own_id_space = type->form != nullptr && type->form->ownIdSpace;
  return 0;
}

// The name of the record's primary object type in the named database: the
// top element of that type's form.
int RecordObjectType(const BmStr& db_name, XmElem* record, BmStr* type_name) {
  XmDb* db = nullptr;
  if (int status = CurrentDbRegistry().ObtainDb(db_name, &db)) return status;
  const ObjectTypeEntry* primary = db->GetRecordPrimaryObjectType(record);
  // The name is read from the form's top element, so a type lacking either one answers 3 like a
  // record without a primary type.
  if (primary == nullptr || primary->form == nullptr || primary->form->topElem == nullptr) {
    return 3;
  }
  *type_name = MemberNameTable().GetName(primary->form->topElem->name);
  return 0;
}

bool TrashDbOf(const BmStr& db_name, BmStr* trash_db) {
  const XmDbSpec* spec = CurrentDbRegistry().FindDbSpec(db_name);
  // An unknown database and one that uses no trash answer alike, with *trash_db left alone.
  if (spec == nullptr || !spec->useTrash) return false;
  *trash_db = spec->trashText;
  return true;
}

}  // namespace

// The tables are filled without a lock, so this has to finish before other threads use the hooks.
void InstallStorageHooks() {
  StorageServices& services = GetStorageServices();
  services.get_storage_provider = &GetUrlStorageProvider;
  services.is_remote = &UrlIsRemote;
  services.parse_object_doc_url_path = &ParseObjectDocPath;
  services.get_old_style_object_doc_id = &ReadOldStyleObjectDocId;
  services.obtain_db = &ObtainDbObject;
  services.add_shared_doc = &AddSharedDoc;
  services.replace_shared_doc = &SwapSharedDoc;
  services.make_object_doc_url = &MakeTypeObjectUrl;
  services.register_catalog = &RegisterSharedCatalog;
  services.update_catalogs = &UpdateCatalogsAfterSave;
  services.trash_db_of = &TrashDbOf;
  // Adds the entries for dependent documents to the same services table.
  InstallSecondaryObjectServices();
  GetDocScriptHooks().obtain_new_doc_id = &ObtainNewDocIdForDb;
  GetDocScriptHooks().find_object_type = &FindTypeOfDb;

  // Plain files are the default storage of every URL no other provider claims.
  GetStorageProviderInstances().file = XmFileStorageProvider::Instance();
  GetStorageProviderInstances().hook = XmHookStorageProvider::Instance();
  (void)RegisterHookCatalogKind();  // the table has room for every kind at start-up

  GetFormSourceHooks().check_design_db = &CheckUrlDesignDb;
  GetStorageProviderHooks().get_storage_provider = &ProviderFaceOfUrl;
  ObjectModelHooks& object_hooks = GetObjectModelHooks();
  object_hooks.make_object_doc_url = &MakeObjectUrl;
  object_hooks.make_old_style_object_url = &MakeOldStyleUrl;
  object_hooks.find_catalog = &FindCatalogByName;
  object_hooks.catalog_record_form = &CatalogRecordForm;
  object_hooks.catalog_db_name = &CatalogDbName;
  object_hooks.record_object_type = &RecordObjectType;
}
