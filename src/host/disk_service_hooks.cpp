/*
 * Fills the shared table of disk functions, so code that knows the table alone reaches this layer.
 * Listings cross it as untyped handles: OpenListing creates a DirEnumerator, ReadListing advances
 * it and CloseListing destroys it, so each opened handle needs exactly one close.
 */
#include "host/disk_service_hooks.h"

#include <new>

#include "host/dir_enumerator.h"
#include "host/disk_files.h"
#include "host/system_text.h"
#include "host/unique_id.h"
#include "platform/file_link.h"
#include "util/disk_services.h"

namespace {

int OpenListing(const BmStr& dir, void** listing) {
  *listing = nullptr;
  auto* enumerator = new (std::nothrow) DirEnumerator;
  if (enumerator == nullptr) return 5;
  // After a failed open *listing stays null and the object is already gone, so there is nothing to
  // close.
  if (int status = enumerator->Open(dir)) {
    delete enumerator;
    return status;
  }
  *listing = enumerator;
  return 0;
}

// The handle must come from OpenListing; the cast checks nothing.
int ReadListing(void* listing, BmStr* full_path, BmFileInfo* info) {
  return static_cast<DirEnumerator*>(listing)->ReadNext(full_path, info);
}

void CloseListing(void* listing) {
  auto* enumerator = static_cast<DirEnumerator*>(listing);
  enumerator->Close();
  delete enumerator;
}

bool IsLink(const BmStr& path) {
  return platform::IsSymbolicLink(ProcessPathToSystem(path.Text()));
}

}  // namespace

// These are plain assignments without a lock, so they have to be done before other threads use the
// table.
void InstallDiskServiceHooks() {
  DiskServices& disk = GetDiskServices();
  disk.open_file = &OpenWin32FileStream;
  disk.get_file_info = &GetWin32FileInfo;
  disk.is_directory = &IsDirectoryOnDisk;
  disk.is_symbolic_link = &IsLink;
  disk.open_listing = &OpenListing;
  disk.read_listing = &ReadListing;
  disk.close_listing = &CloseListing;
  disk.create_directory = &CreateDirectoryPath;
  disk.copy_file = &CopyFileOnDisk;
  disk.move_entry = &MoveFileOnDisk;
  disk.replace_file = &ReplaceFileOnDisk;
  disk.delete_entry = &DeleteFileOnDisk;
  disk.take_unique_number = &TakeUniqueNumber;
}
