// The package slot of a package database.
#include <cstring>
#include <mutex>

#include "base/bm_block.h"
#include "base/status_code.h"
#include "base/t_read_buf_file.h"
#include "storage/bm_file_package.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

// For a database named "docs" the candidates are "docs.xfp" in the data folder and in the design
// folder. Without a registry both paths stay empty, count as equal, and the empty path goes to the
// read.
BmStr ChoosePackageFile(const XmDb& db) {
  BmStr file_name = StrConcat(db.name, BmStr::FromText(".xfp"));
  BmStr data_path, design_path;
  if (db.registry != nullptr) {
    data_path = JoinPath(db.registry->dataDir, file_name);
    design_path = JoinPath(db.registry->designDir, file_name);
  }
  // Equal candidates are taken untested: the read says whether it exists.
  if (data_path.length == design_path.length &&
      (data_path.length == 0 || memcmp(data_path.data, design_path.data, data_path.length) == 0)) {
    return data_path;
  }
  if (data_path.length != 0 && PathExists(data_path.data)) return data_path;
  return design_path;
}

}  // namespace

int XmDb::OpenPackage() { return OpenPackageFile(ChoosePackageFile(*this)); }

int XmDb::OpenPackageFile(const BmStr& path) {
  // Held across the read and the load, so a second opener waits and then finds the slot filled
  // instead of loading the file again.
  std::lock_guard<std::mutex> guard(packageLock);
  if (package != nullptr) return 0;
  BmBlock bytes;
  if (int status = ReadFileToBlock(path, &bytes)) return status;
  BmFilePackage* loaded = BmFilePackage::New();
  if (loaded == nullptr) return kStatusOutOfMemory;
  TReadBufFile reader(bytes.data, bytes.size);
  if (int status = loaded->Load(&reader)) {
    loaded->Release();
    return status;
  }
  package = loaded;
  return 0;
}

int XmDb::AcquirePackage(BmFilePackage** out) {
  *out = nullptr;
  // OpenPackage takes packageLock itself and the mutex is not recursive, so it must finish before
  // the guard below. In that gap SetPackage with null can empty the slot.
  if (int status = OpenPackage()) return status;
  std::lock_guard<std::mutex> guard(packageLock);
  if (package == nullptr) return kStatusNotFound;  // emptied meanwhile
  package->AddRef();
  *out = package;
  return 0;
}

int XmDb::SetPackage(BmFilePackage* value) {
  if (spec == nullptr || !spec->package) return kStatusNotSupported;
  // Added before the old reference goes, so setting the package already in the slot never drops
  // its count to zero.
  if (value != nullptr) value->AddRef();
  BmFilePackage* old = nullptr;
  {
    std::lock_guard<std::mutex> guard(packageLock);
    old = package;
    package = value;
  }
  // Released after the lock is dropped, so a package's destruction doesn't run under packageLock.
  if (old != nullptr) old->Release();
  return 0;
}
