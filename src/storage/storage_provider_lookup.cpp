#include "storage/storage_provider_lookup.h"

#include "base/name_atom_table.h"
#include "db_scheme_paths.h"
#include "storage/object_doc_url.h"
#include "storage/url_checks.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"

StorageProviderInstances& GetStorageProviderInstances() {
  static StorageProviderInstances instances;
  return instances;
}

XmStorageProvider* GetUrlStorageProvider(const BmUrl& url) {
  const StorageProviderInstances& instances = GetStorageProviderInstances();
  if (UrlIsRemote(url)) return instances.remote;
  if (SchemeIs(url, "x-local")) {
    // An unknown host finds no database here; the file road refuses it.
    XmDb* db = AllowedDb(url.host);
    if (db == nullptr) return instances.file;
    if (db->spec != nullptr && db->spec->HasStoreHook()) return instances.hook;
    if (db->ownStorage != nullptr) return db->ownStorage;
    return instances.file;
  }
  if (SchemeIs(url, kObjectDocScheme)) {
    ObjectTypeEntry* type = GetUrlObjectType(url);
    return type != nullptr ? type->provider : nullptr;
  }
  return instances.file;
}

ObjectTypeEntry* GetUrlObjectType(const BmUrl& url) {
  if (!SchemeIs(url, kObjectDocScheme)) return nullptr;
  BmStr type_name;
  BmVariant id;
  if (ParseObjectDocPath(url.path, &type_name, &id) != 0) return nullptr;
  XmDb* db = AllowedDb(url.host);
  if (db == nullptr) return nullptr;
  // A name never interned names no registered type; looking it up without
  // interning keeps outside URLs from growing the name table.
  uint64_t atom = 0;
  if (!MemberNameTable().FindAtom(type_name.Text(), type_name.length, &atom)) return nullptr;
  return db->FindObjectType(atom);
}
