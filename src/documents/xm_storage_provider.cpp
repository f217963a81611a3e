#include "documents/xm_storage_provider.h"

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
int XmStorageProvider::BeginAtomicOperation(const BmUrl&, uint64_t) { return 0; }
int XmStorageProvider::CommitAtomicOperation(const BmUrl&, uint64_t) { return 0; }
