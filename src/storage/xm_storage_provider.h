// XmStorageProvider: the interface through which documents, static URL data
// and large fields reach the storage that keeps them.
//
// Least form: the storage issues complete it with the seventeen operations
// (PrepareCatalogStorage ... CommitAtomicOperation) and their defaults. Here
// it is only the base that the SQL storage derives from.
//
// A pure interface: no BmObject base, no reference count, no data and no
// virtual destructor. Nobody destroys a provider through the interface; its
// owner decides its lifetime (the database owns its own SQL storage).
#pragma once

class XmStorageProvider {
 protected:
  XmStorageProvider() = default;
  ~XmStorageProvider() = default;
};
