// XmStorageProvider: the nineteen operations through which documents,
// static URL data and large fields reach the storage that keeps them.
//
// Declared here because documents call it (FetchDoc loads object documents
// through it, saving stores them); the storage folder above implements it
// (file storage, block files, SQL, store hooks), chooses the provider of a
// URL and adds the operations every provider shares (ChangeDocFields in
// storage/provider_shared_ops.h). Each implementation overrides what it
// provides; every other operation answers its default below, reads no
// argument and touches no state. A default 3 travels upwards like any
// failure: no caller takes it as a request to try another road.
//
// A pure interface: no BmObject base, no reference count, no data and no
// virtual destructor; the owner of a provider decides its lifetime.
// Providers are called on any thread; the interface takes no lock.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/t_array.h"
#include "elements/storage_provider_face.h"

class BmBlock;
class BmObject;
class BmUrl;
class TFile;
class XmCatalog;
class XmDb;
class XmDoc;
class XmForm;
struct DocLoadOptions;
struct XQueryRequest;

// Whose a stored large field is, as its provider records it.
enum class LargeFieldOwner : uint8_t {
  kThisDoc,     // the document asked about
  kOtherDoc,    // another document
  kUnrecorded,  // stored before owners were recorded
  kMissing,     // no stored field has the id
  kNotKept,     // the provider records no owners
};

class XmStorageProvider : public XmStorageProviderFace {
 public:
  // Makes ready the storage structures of the catalog of an object form.
  // Default 3.
  [[nodiscard]] virtual int PrepareCatalogStorage(XmForm* form);
  // The catalog this storage serves for a catalog form. Default 3.
  [[nodiscard]] virtual int CreateCatalog(XmDb* db, XmForm* catalog_form, XmCatalog** out);
  // Static URL data: appends the data under url to out (given empty),
  // stores data under url, removes it, lists the URLs under a folder URL
  // (the caller frees them with FreeUrlArray). Default 3 each.
  [[nodiscard]] virtual int LoadUrl(const BmUrl& url, BmBlock* out);
  [[nodiscard]] virtual int PutUrl(const BmUrl& url, const BmBlock& data);
  [[nodiscard]] virtual int DeleteUrl(const BmUrl& url);
  [[nodiscard]] virtual int ListUrls(const BmUrl& folder, TArray<BmUrl*>* out);
  // Binds doc (URL set, no form, no elements yet) to its object type's form
  // and fills its tree from storage. Default 3.
  [[nodiscard]] virtual int LoadDoc(XmDoc* doc, const DocLoadOptions& options);
  // Stores doc's tree under its URL. Default 3.
  [[nodiscard]] virtual int PutDoc(XmDoc* doc);
  // Removes the stored document of url; doc is its opened document or
  // null. Default 3.
  [[nodiscard]] virtual int DeleteDoc(const BmUrl& url, XmDoc* doc, uint8_t strict);
  // Large fields: LoadLargeField appends the field to out (the face's
  // operation); PutLargeField stores stream under id (0: a new field) and
  // gives the id it is stored under. Default 3 each.
  [[nodiscard]] int LoadLargeField(const BmUrl& doc_url, uint64_t id, const BmStr& content_type,
                                   uint64_t size, BmBlock* out) override;
  [[nodiscard]] virtual int PutLargeField(const BmUrl& doc_url, const BmStr& path, uint64_t id,
                                          TFile* stream, const BmStr& content_type,
                                          uint64_t* new_id);
  [[nodiscard]] virtual int DeleteLargeField(const BmUrl& doc_url, uint64_t id);
  // A large field belongs to the document it was stored under; a provider
  // that records owners stores it beside the field and refuses a load, a
  // store or a deletion of the field through another document.
  // GetLargeFieldOwner tells whose field id is, seen from doc_url.
  // ClaimLargeField records doc_url as the owner of a field that has none
  // recorded and leaves every other field alone; the load road calls it for
  // each field a stored document names, so that a field stored before
  // owners were kept goes to the first document loaded that names it.
  // Defaults: kNotKept; 0 with nothing done.
  [[nodiscard]] virtual int GetLargeFieldOwner(const BmUrl& doc_url, uint64_t id,
                                               LargeFieldOwner* out);
  [[nodiscard]] virtual int ClaimLargeField(const BmUrl& doc_url, uint64_t id);
  // Answers a query inside the storage. Default 3.
  [[nodiscard]] virtual int XQuery(XQueryRequest* query, XmCatalog* catalog, BmObject** out);
  // Every stored static URL path in path order, with its data when
  // with_data is set. Default: raises "Not supported for this storage
  // provider", 8.
  [[nodiscard]] virtual int EnumUrls(uint8_t with_data, TArray<BmStr*>* paths,
                                     TArray<BmBlock*>* data);
  // Brackets a store in one atomic operation. Default 0, nothing done.
  [[nodiscard]] virtual int BeginAtomicOperation(const BmUrl& url, uint64_t operation_id);
  [[nodiscard]] virtual int CommitAtomicOperation(const BmUrl& url, uint64_t operation_id);

 protected:
  XmStorageProvider() = default;
  ~XmStorageProvider() = default;
};
