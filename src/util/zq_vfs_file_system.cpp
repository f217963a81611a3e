/*
 * Owns the list of mounts and picks the one that claims a path; the file operations themselves are
 * left to derived classes. The installed instance is published through an atomic pointer that owns
 * nothing.
 */
#include "util/zq_vfs_file_system.h"

#include <atomic>
#include <new>

#include "base/str_edit.h"

namespace {

std::atomic<ZqVFSFileSystem*> g_vfs{nullptr};

}  // namespace

ZqVFSFileSystem::~ZqVFSFileSystem() {
  for (ZqVfsMount* mount : mounts_) delete mount;
  mounts_.Free();
}

int ZqVFSFileSystem::AddMount(const BmStr& prefix, const BmStr& name, const BmStr& root,
                              bool flag) {
  auto* mount = new (std::nothrow) ZqVfsMount{prefix, name, root, flag};
  if (mount == nullptr) return 5;
  if (int status = mounts_.Append(mount)) {
    delete mount;
    return status;
  }
  return 0;
}

// Order of adding decides: with "/a" added before "/a/b", the path "/a/b/c" gets "/a".
const ZqVfsMount* ZqVFSFileSystem::FindMapping(const BmStr& path) const {
  for (const ZqVfsMount* mount : mounts_) {
    if (BeginsWithNoCase(path, mount->prefix.Text())) return mount;
  }
  return nullptr;
}

ZqVFSFileSystem* GetVfsFileSystem() { return g_vfs.load(std::memory_order_acquire); }

void SetVfsFileSystem(ZqVFSFileSystem* vfs) { g_vfs.store(vfs, std::memory_order_release); }
