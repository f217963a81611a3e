// XmDb: one named database of an application.
//
// Least form: the storage issues complete it (the settings record, object
// types, catalogs and their lock, shared documents, statistics, full-text
// index and provider, package). Here it holds what the SQL storage needs:
// the name and the database's own storage.
//
// A BmObject with count 1 at creation, kept by its application for the
// life of the process. The own storage is not owned: the destructor leaves
// it alone, as the storage set-up keeps it until the process ends.
#pragma once

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "storage/xm_storage_provider.h"

class XmDb : public BmObject {
 public:
  BmStr name;  // compared byte for byte
  // The database's own SQL storage, set by the application's storage
  // set-up; null when the database has none.
  XmStorageProvider* ownStorage = nullptr;

  explicit XmDb(const char* db_name) : name(BmStr::FromText(db_name)) {}

  BmStr GetClassName() const override;

 protected:
  ~XmDb() override = default;
};
