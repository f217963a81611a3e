/*
 * Supplies the default answers of the storage interface, so that a provider overrides only what it
 * can do. Operations that must deliver or change data fail, while the ownership and atomic-bracket
 * calls succeed without doing anything.
 */
#include "documents/xm_storage_provider.h"

#include "base/raise_error.h"

int XmStorageProvider::PrepareCatalogStorage(XmForm*) { return 3; }
int XmStorageProvider::CreateCatalog(XmDb*, XmForm*, XmCatalog**) { return 3; }
int XmStorageProvider::LoadUrl(const BmUrl&, BmBlock*) { return 3; }
int XmStorageProvider::PutUrl(const BmUrl&, const BmBlock&) { return 3; }
int XmStorageProvider::DeleteUrl(const BmUrl&) { return 3; }
int XmStorageProvider::ListUrls(const BmUrl&, TArray<BmUrl*>*) { return 3; }
int XmStorageProvider::LoadDoc(XmDoc*, const DocLoadOptions&) { return 3; }
int XmStorageProvider::PutDoc(XmDoc*) { return 3; }
int XmStorageProvider::DeleteDoc(const BmUrl&, XmDoc*, uint8_t) { return 3; }
int XmStorageProvider::LoadLargeField(const BmUrl&, uint64_t, const BmStr&, uint64_t, BmBlock*) {
  return 3;
}
int XmStorageProvider::PutLargeField(const BmUrl&, const BmStr&, uint64_t, TFile*, const BmStr&,
                                     uint64_t*) {
  return 3;
}
int XmStorageProvider::DeleteLargeField(const BmUrl&, uint64_t) { return 3; }
// Success obliges it to fill out, and kNotKept tells the caller that ownership is unknown here
// rather than that the field is missing.
int XmStorageProvider::GetLargeFieldOwner(const BmUrl&, uint64_t, LargeFieldOwner* out) {
  *out = LargeFieldOwner::kNotKept;
  return 0;
}
int XmStorageProvider::ClaimLargeField(const BmUrl&, uint64_t) { return 0; }
int XmStorageProvider::XQuery(XQueryRequest*, XmCatalog*, BmObject**) { return 3; }
int XmStorageProvider::EnumUrls(uint8_t, TArray<BmStr*>*, TArray<BmBlock*>*) {
  // The status comes from RaiseError, so this default also leaves a message.
  return RaiseError("Not supported for this storage provider");
}
// Success lets a bracketed store go ahead on storage without atomic operations, where a 3 would
// count as a failure.
int XmStorageProvider::BeginAtomicOperation(const BmUrl&, uint64_t) { return 0; }
int XmStorageProvider::CommitAtomicOperation(const BmUrl&, uint64_t) { return 0; }
