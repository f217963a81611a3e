// StorageServices: what documents ask of the storage layer above them
// (databases, providers, object-document URLs, URL checks).
//
// The storage folder fills the table once at start-up, before other
// threads run; tests set doubles and restore the table. Read without a
// lock. Every entry has a stated answer when unset, so documents work
// without a storage layer: no URL has a provider, no URL is remote, no URL
// is an object URL, and databases are not kept (shared documents are
// opened but listed nowhere).
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "util/bm_url.h"

class BmObject;
class XmDoc;
class XmForm;
class XmStorageProvider;

struct StorageServices {
  // The provider that serves url (borrowed), or null.
  XmStorageProvider* (*get_storage_provider)(const BmUrl& url) = nullptr;
  // Whether the remote data server serves url's database (LDS client
  // mode). Unset: false.
  bool (*is_remote)(const BmUrl& url) = nullptr;
  // Splits an "x-db-obj" path into object type and id (an integer for a
  // "0x" id, else a string): 0, 3 when it is no object path, 13 for a
  // malformed number. Unset: 3.
  int (*parse_object_doc_url_path)(const BmStr& path, BmStr* object_type, BmVariant* id) = nullptr;
  // The id of an old-style "x-local" object URL: 0, or 3. Unset: 3.
  int (*get_old_style_object_doc_id)(const BmUrl& url, int64_t* id) = nullptr;
  // The database of a name, created on first use (borrowed). Unset: 0 with
  // null.
  int (*obtain_db)(const BmStr& name, BmObject** db) = nullptr;
  // Appends doc to db's shared documents under the database's lock when
  // the list has room. Unset: nothing.
  void (*add_shared_doc)(BmObject* db, XmDoc* doc) = nullptr;
  // Puts replacement into old's slot of db's shared documents under the
  // database's lock; false (nothing changed) when old is not listed there.
  // The list's reference on old is the caller's to release. Unset: false.
  bool (*replace_shared_doc)(BmObject* db, XmDoc* old, XmDoc* replacement) = nullptr;
  // Registers a catalog form with db at url (the SHARE's URL). Unset: 3.
  int (*register_catalog)(BmObject* db, XmForm* form, const BmUrl& url) = nullptr;
  // The object-document URL of db's object type whose key is the top
  // element name, for an old-style object id: 0, or 3 when db has no such
  // type. Unset: 3.
  int (*make_object_doc_url)(BmObject* db, uint64_t top_name, int64_t id, BmUrl* out) = nullptr;
  // The catalog records and the secondary objects of a saved document
  // (XmDoc::UpdateCatalogs, XmDoc::UpdateSecondaryObjects). Unset: 0,
  // nothing to update.
  int (*update_catalogs)(XmDoc* doc, int64_t flags) = nullptr;
  int (*update_secondary_objects)(XmDoc* doc) = nullptr;
  // The secondary objects (and base twin) of a document being deleted.
  // Unset: 0, nothing to remove.
  int (*remove_secondary_objects)(XmDoc* doc) = nullptr;
  // The trash database of a database that uses the trash (USE-TRASH);
  // false when it does not. Unset: false.
  bool (*trash_db_of)(const BmStr& db_name, BmStr* trash_db) = nullptr;
};

StorageServices& GetStorageServices();

// The table's answers with their unset defaults.
XmStorageProvider* GetDocStorageProvider(const BmUrl& url);
bool IsRemoteUrl(const BmUrl& url);
[[nodiscard]] int ParseObjectDocUrlPath(const BmStr& path, BmStr* object_type, BmVariant* id);
[[nodiscard]] int GetOldStyleObjectDocId(const BmUrl& url, int64_t* id);
[[nodiscard]] int ObtainDb(const BmStr& name, BmObject** db);
bool ReplaceSharedDoc(BmObject* db, XmDoc* old, XmDoc* replacement);
