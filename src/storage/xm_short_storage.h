// XmShortStorage: every object of a type in one XML document, one record
// per object under its top element. At once the type's catalog and its
// storage provider; meant for types with few objects (linear lookups, the
// whole file rewritten on each durable change).
//
// The storage document x-local://<db>/obj/xml/<catalog>.xml (object
// catalogs) or x-local://<db>/secondary/<catalog>.xml is fetched once with
// the docs cache, so the application's document list holds it; records
// live in memory from then on. Large fields of all objects are files in
// "<catalog>_files" beside it, named by the field id's 16 hex digits. They
// belong to the objects' documents, whose saves and deletion write and
// free them; a record only refers to them (EXT-OBJECT-ID in the storage
// document), so the storage document never stores or deletes them itself.
// Older storage documents that kept a record's value as a field of their
// own named it the same way in the same folder: the object's document
// takes such a field over.
//
// Before the application has loaded its specification (AppSpecLoaded),
// stores and deletes only mark the document changed (start-up registers
// many objects; the flush at stop or the first later change writes them
// all); catalog operations write at once.
//
// Locking: one lock per storage serialises every document and catalog
// operation, saves of the storage document included; large-field
// operations take none. PutDoc updates the parent's has-children flag
// after leaving the lock, since that saves another document of the type
// through this storage.
#pragma once

#include <mutex>

#include "documents/xm_storage_provider.h"
#include "storage/xm_catalog.h"

class XmDoc;

class XmShortStorage : public XmCatalog, public XmStorageProvider {
 public:
  XmShortStorage(XmDb* db, XmForm* catalog_form);

  // Opens (and on first use creates) the storage document. A new storage
  // of a catalog that is not an object catalog is marked for rebuild and
  // its document changed. A failure leaves the storage unusable.
  [[nodiscard]] int Open();
  XmDoc* StorageDoc() const { return doc_; }
  BmUrl StorageUrl() const;

  // --- Provider.
  [[nodiscard]] int LoadDoc(XmDoc* doc, const DocLoadOptions& options) override;
  [[nodiscard]] int PutDoc(XmDoc* doc) override;
  [[nodiscard]] int DeleteDoc(const BmUrl& url, XmDoc* doc, uint8_t strict) override;
  [[nodiscard]] int LoadLargeField(const BmUrl& doc_url, uint64_t id, const BmStr& content_type,
                                   uint64_t size, BmBlock* out) override;
  // A field id of 0 gets a new random unique id (a fixed file name would
  // make every new field of the type share one file).
  [[nodiscard]] int PutLargeField(const BmUrl& doc_url, const BmStr& path, uint64_t id,
                                  TFile* stream, const BmStr& content_type,
                                  uint64_t* new_id) override;
  [[nodiscard]] int DeleteLargeField(const BmUrl& doc_url, uint64_t id) override;

  // --- Catalog.
  int Invalidate(bool) override { return 3; }
  [[nodiscard]] int ProcessRecord(XmElem* record, bool rebuild_only) override;
  [[nodiscard]] int GetRecordById(const BmVariant& id, XmElem** out) override;
  [[nodiscard]] int FindRecords(const BmVariant& value, uint64_t key_atom, JsArray* out) override;
  [[nodiscard]] int DeleteRecordsByKey(const BmVariant& value, uint64_t key_atom) override;

  // --- BmObject.
  bool IsArray() override { return true; }
  [[nodiscard]] int GetSize(uint64_t* size) override;
  // The records are in memory: always known.
  bool KnownSize(uint64_t* count) override { return GetSize(count) == 0; }
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;

 protected:
  ~XmShortStorage() override = default;

 private:
  XmElem* Top() const;
  // The record whose "id" equals id, or null; *position gets its index.
  XmElem* FindRecord(const BmVariant& id, uint64_t* position) const;
  [[nodiscard]] int ObtainRecord(const BmVariant& id, XmElem** out);
  [[nodiscard]] int MakeDurable();
  [[nodiscard]] int UpdateOwnHasChildren(XmElem* record, const BmVariant& id);
  void MarkParentHasChildren(XmElem* record);
  [[nodiscard]] int LargeFieldPath(uint64_t id, BmStr* path) const;

  XmDoc* doc_ = nullptr;  // listed in the document list, which holds it
  std::recursive_mutex lock_;
};
