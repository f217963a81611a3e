// ZqVFSFileSystem: the virtual file system of the hosted .NET integration,
// as the layered file access sees it.
//
// A path that begins with one of the mounts' prefixes (compared without
// case) is served entirely by the virtual file system; the integration
// implements the operations through its hosted delegates. The process-wide
// instance is absent until the integration installs one at start-up, before
// requests run; it is then read without a lock. Tests install fakes.
//
// Statuses: 0 success, 20 when the hosted side returns nothing, 23 when a
// call was cancelled, otherwise the hosted call's status.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/owned_str_array.h"
#include "base/t_array.h"
#include "util/bm_file_info.h"

class TFile;

// One mount: the path prefix it claims and the texts the hosted side needs
// to find it again; flag is the hosted side's and read by nothing here.
struct ZqVfsMount {
  BmStr prefix;
  BmStr name;
  BmStr root;
  bool flag = false;
};

class ZqVFSFileSystem {
 public:
  ZqVFSFileSystem() = default;
  ZqVFSFileSystem(const ZqVFSFileSystem&) = delete;
  ZqVFSFileSystem& operator=(const ZqVFSFileSystem&) = delete;
  virtual ~ZqVFSFileSystem();

  // Appends a mount; 5 when memory runs out.
  [[nodiscard]] int AddMount(const BmStr& prefix, const BmStr& name, const BmStr& root,
                             bool flag = false);
  uint64_t MountCount() const { return mounts_.count; }

  // The hosted side's three switches of its mount list; kept, read by no
  // operation here.
  bool header_flags[3] = {false, false, false};
  // The first mount, in the order added, whose prefix begins the path
  // without regard to case; null when none does.
  const ZqVfsMount* FindMapping(const BmStr& path) const;

  // The mode and flags of OpenFileStream, unchanged; *out is the caller's.
  [[nodiscard]] virtual int OpenFile(const ZqVfsMount& mount, const BmStr& path, TFile** out,
                                     int mode, uint32_t flags) = 0;
  [[nodiscard]] virtual int GetItemInfo(const ZqVfsMount& mount, const BmStr& path,
                                        BmFileInfo* info) = 0;
  // Fills paths with the full paths of the folder's items.
  [[nodiscard]] virtual int ReadMappedDir(const ZqVfsMount& mount, const BmStr& path,
                                          OwnedStrArray* paths) = 0;
  // False also when the call fails.
  virtual bool DirExists(const ZqVfsMount& mount, const BmStr& path) = 0;
  virtual bool ItemExists(const ZqVfsMount& mount, const BmStr& path) = 0;
  [[nodiscard]] virtual int CreateDir(const ZqVfsMount& mount, const BmStr& path) = 0;
  [[nodiscard]] virtual int DeleteItem(const ZqVfsMount& mount, const BmStr& path) = 0;
  [[nodiscard]] virtual int CopyFile(const ZqVfsMount& mount, const BmStr& source,
                                     const BmStr& target) = 0;
  [[nodiscard]] virtual int MoveItem(const ZqVfsMount& mount, const BmStr& source,
                                     const BmStr& target) = 0;

 private:
  TArray<ZqVfsMount*> mounts_;
};

// The process-wide instance, or null. Setting does not take ownership: the
// integration keeps the object alive while it is installed.
ZqVFSFileSystem* GetVfsFileSystem();
void SetVfsFileSystem(ZqVFSFileSystem* vfs);
