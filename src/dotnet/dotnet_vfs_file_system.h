// The virtual file system served by the hosted assembly "Kavro.VFS.dll":
// each operation is one call of a static of "Kavro.Core.VFS.Prime", handed
// the mount's name, prefix and folder texts and then its own arguments.
//
// The mounts come from the hosted side once, at start-up, and never
// change; the operations run on any thread. A static that answers
// undefined means "not found" (20; 4 for item information); any other
// failure is the managed call's status (3, or 23 when cancelled).
#pragma once

#include <cstdint>
#include <string>

#include "util/zq_vfs_file_system.h"

class BmVariant;
class DotNetLoadedAssembly;
class OwnedStrArray;
struct BmFileInfo;

class DotNetVfsFileSystem : public ZqVFSFileSystem {
 public:
  // Calls the statics of assembly (one reference taken); with null, the
  // core's table of named statics answers (the process's own and tests'
  // fakes).
  explicit DotNetVfsFileSystem(DotNetLoadedAssembly* assembly);
  ~DotNetVfsFileSystem() override;

  // The hosted side's Init with the program folder, the configuration
  // path and the debug switch, then its mount list.
  [[nodiscard]] int Start(const std::string& program_dir, const std::string& config_path,
                          bool debug);

  int OpenFile(const ZqVfsMount& mount, const BmStr& path, TFile** out, int mode,
               uint32_t flags) override;
  int GetItemInfo(const ZqVfsMount& mount, const BmStr& path, BmFileInfo* info) override;
  int ReadMappedDir(const ZqVfsMount& mount, const BmStr& path, OwnedStrArray* paths) override;
  bool DirExists(const ZqVfsMount& mount, const BmStr& path) override;
  bool ItemExists(const ZqVfsMount& mount, const BmStr& path) override;
  int CreateDir(const ZqVfsMount& mount, const BmStr& path) override;
  int DeleteItem(const ZqVfsMount& mount, const BmStr& path) override;
  int CopyFile(const ZqVfsMount& mount, const BmStr& source, const BmStr& target) override;
  int MoveItem(const ZqVfsMount& mount, const BmStr& source, const BmStr& target) override;

 private:
  // Static "Kavro.Core.VFS.Prime.<method>" with the mount's three texts and
  // then count arguments.
  [[nodiscard]] int CallForMount(const char* method, const ZqVfsMount& mount,
                                 const BmVariant* args, int count, BmVariant* result);
  [[nodiscard]] int CallStatic(const char* method, const BmVariant* args, int count,
                               BmVariant* result);
  // A path operation whose undefined answer is 20.
  [[nodiscard]] int CallForPaths(const char* method, const ZqVfsMount& mount,
                                 const BmStr& first, const BmStr* second);
  [[nodiscard]] int ReadMountList(const BmVariant& list);

  DotNetLoadedAssembly* assembly_;
};

// The five "|"-separated fields of an item's information: creation and
// last-write seconds since 1970 UTC, "1" for a folder, the name, the size.
// 4 when fewer fields come.
[[nodiscard]] int ReadVfsItemInfo(const BmStr& text, BmFileInfo* info);

// The start-up's virtual file system (DotNetHostHooks::start_vfs): with
// the hosted runtime running, "Kavro.VFS.dll" is loaded and started and
// installed as the process's; without one nothing is installed.
[[nodiscard]] int StartDotNetVfs();
// The configuration path the hosted side is given: "vfs_config.json" in
// the settings file's folder, or empty without a settings file.
std::string DotNetVfsConfigPath();
