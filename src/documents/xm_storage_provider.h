// XmStorageProvider: the operations through which documents and their large
// fields reach the storage that keeps them.
//
// Declared here because documents call it (FetchDoc loads object documents
// through it, saving stores them); the storage folder above implements it
// (file storage, block files, SQL, store hooks) and completes the interface
// with its catalog and static-URL operations. Every operation that an
// implementation does not provide answers 3, except the atomic pair, whose
// default does nothing and answers 0.
//
// A pure interface: no reference count and no virtual destructor; the
// owner of a provider decides its lifetime.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "elements/storage_provider_face.h"

class BmBlock;
class BmUrl;
class TFile;
class XmDoc;
struct DocLoadOptions;

class XmStorageProvider : public XmStorageProviderFace {
 public:
  // Binds doc (URL set, no form, no elements yet) to its object type's
  // form and fills its tree from storage.
  [[nodiscard]] virtual int LoadDoc(XmDoc* doc, const DocLoadOptions& options);
  // Stores doc's tree under its URL.
  [[nodiscard]] virtual int PutDoc(XmDoc* doc);
  // Removes the stored document of url (doc: its open document, may be null).
  [[nodiscard]] virtual int DeleteDoc(const BmUrl& url, XmDoc* doc, uint8_t strict);
  int LoadLargeField(const BmUrl& doc_url, uint64_t id, const BmStr& content_type, uint64_t size,
                     BmBlock* out) override;
  // Stores the rest of stream as the large field at path of the document
  // (id 0: a new field); *new_id gets the id it is stored under.
  [[nodiscard]] virtual int PutLargeField(const BmUrl& doc_url, const BmStr& path, uint64_t id,
                                          TFile* stream, const BmStr& content_type,
                                          uint64_t* new_id);
  [[nodiscard]] virtual int DeleteLargeField(const BmUrl& doc_url, uint64_t id);
  // Brackets the store of an old-style object document.
  [[nodiscard]] virtual int BeginAtomicOperation(const BmUrl& url, uint64_t operation_id);
  [[nodiscard]] virtual int CommitAtomicOperation(const BmUrl& url, uint64_t operation_id);

 protected:
  XmStorageProvider() = default;
  ~XmStorageProvider() = default;
};
