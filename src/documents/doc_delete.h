// Deleting stored documents, and the trash.
//
// DeleteDoc removes a document by URL with what hangs on it (large fields,
// secondary objects, full-text entries, cluster copies, cached query
// results). A database with USE-TRASH keeps a copy of each deleted object
// document as a "trash_object" with the same id in its trash database;
// CopyDocToTrash makes that copy (the "x-local" scheme calls it for
// old-style object documents before it removes their file).
//
// Order with the object model on: the trash copy is saved before the
// document leaves its storage (a failed copy stops the deletion), and the
// document's large fields are deleted only after the provider deleted the
// document, so no failing step loses data that is still referenced.
// Nothing already done is undone when a later step fails.
#pragma once

#include <cstdint>

#include "util/bm_url.h"

class BmObject;
class XmDoc;

// What deletion asks of the layers above documents. Set once at start-up
// by their owners; tests set fakes and restore the table. Unset entries
// answer as if the service were absent.
struct DeleteHooks {
  // KvTrans::CheckWriteAccess of the request transaction for deleting url
  // (doc: its opened document, or null). Unset: allowed.
  bool (*check_write_access)(BmObject* transaction, const BmUrl& url, XmDoc* doc,
                             bool deleting) = nullptr;
  // The cluster job that deletes url on the other nodes. Unset: 0.
  int (*enqueue_cluster_delete_doc)(const BmUrl& url) = nullptr;
  // The own full-text index (FT-V2 off): queue url's removal. Unset:
  // nothing.
  void (*queue_doc_ft_delete)(const BmUrl& url) = nullptr;
  // FT-V2: the database's full-text provider deletes url; 4 when the
  // database has none. Unset: 4.
  int (*ft_delete_doc)(const BmUrl& url) = nullptr;
};

DeleteHooks& GetDeleteHooks();

// Deletes the document of url. physical deletes for good (no trash copy);
// transaction (null: none) is asked for write access; from_cluster marks a
// deletion another node sent, which is not passed on. 0; 3 without a
// provider; 19 ("Access is denied") when refused; else the first failing
// step's status.
[[nodiscard]] int DeleteDoc(const BmUrl& url, bool physical, BmObject* transaction,
                            bool from_cluster);

// Saves a copy of the document of url in the trash database trash_db: with
// the object model an "x-db-obj" document with an integer id becomes a
// "trash_object" (3 for any other URL), without it the URL's host becomes
// trash_db and the form's OnDelete runs after the store.
[[nodiscard]] int CopyDocToTrash(const BmUrl& url, const BmStr& trash_db);

// The secondary objects of a document about to be deleted, through the
// storage services (0 without them).
[[nodiscard]] int RemoveDocSecondaryObjects(XmDoc* doc);
