// XmHookStorageProvider: the storage provider of every database that has a
// store hook. Each operation becomes a call of the hook: of the hook
// object's method where the hook object replaces the function, else of the
// hook document's function (store_hook_call.h).
//
// The database comes from the host of the URL the operation is given. A
// hook that is declared but not bound answers 2 with the two console lines
// of ReportUnboundStoreHook: storing nothing and answering success would
// lose the caller's data.
//
// Documents reach the hook as XML with decimal integers (whatever their
// size) in a Binary object; large fields likewise. Stateless; one
// process-wide instance, called on any thread without a lock.
#pragma once

#include <cstdint>

#include "documents/xm_storage_provider.h"

class XmHookStorageProvider : public XmStorageProvider {
 public:
  static XmHookStorageProvider* Instance();

  // "x-db-obj" documents are read with their object type's form; a failing
  // hook with hook debug on logs "Unable to load storage hook doc " and
  // answers 4.
  [[nodiscard]] int LoadDoc(XmDoc* doc, const DocLoadOptions& options) override;
  // A failing hook raises "'PutDoc' hook failed\r\n" + its error text (8).
  [[nodiscard]] int PutDoc(XmDoc* doc) override;
  // The hook gets url (doc may be null); a failing hook raises
  // "'DeleteDoc' hook failed\r\n" + its error text (8).
  [[nodiscard]] int DeleteDoc(const BmUrl& url, XmDoc* doc, uint8_t strict) override;
  [[nodiscard]] int LoadLargeField(const BmUrl& doc_url, uint64_t id, const BmStr& content_type,
                                   uint64_t size, BmBlock* out) override;
  // An id of 0 becomes a fresh random one, given back in *new_id.
  [[nodiscard]] int PutLargeField(const BmUrl& doc_url, const BmStr& path, uint64_t id,
                                  TFile* stream, const BmStr& content_type,
                                  uint64_t* new_id) override;
  [[nodiscard]] int DeleteLargeField(const BmUrl& doc_url, uint64_t id) override;
  [[nodiscard]] int BeginAtomicOperation(const BmUrl& url, uint64_t operation_id) override;
  [[nodiscard]] int CommitAtomicOperation(const BmUrl& url, uint64_t operation_id) override;
};
