// The disk side of the layered file access, reached through hooks.
//
// The disk file services (streams over files, file information, listings,
// single-entry copy, move and delete, directory creation) and the process
// counter of unique numbers live in the process host, above this folder.
// The host sets these hooks at start-up, before other threads run; tests
// that use the disk call InstallHostHooks. A null hook answers 3 (false for
// the two questions, 0 for the counter).
//
// Paths are texts in the process code page; statuses and the "FilePath"
// parameter follow the host's disk functions (disk_files.h).
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "util/bm_file_info.h"

class TFile;

struct DiskServices {
  // OpenWin32FileStream: the mode and flags of OpenFileStream.
  int (*open_file)(const BmStr& path, TFile** out, int mode, uint32_t flags) = nullptr;
  int (*get_file_info)(const BmStr& path, BmFileInfo* info) = nullptr;
  bool (*is_directory)(const BmStr& path) = nullptr;
  // True when the path itself is a symbolic link (whatever it points at).
  bool (*is_symbolic_link)(const BmStr& path) = nullptr;
  // A listing of one folder: *listing is the host's record, given back to
  // read_listing and close_listing. read_listing answers 4 at the end.
  int (*open_listing)(const BmStr& dir, void** listing) = nullptr;
  int (*read_listing)(void* listing, BmStr* full_path, BmFileInfo* info) = nullptr;
  void (*close_listing)(void* listing) = nullptr;
  int (*create_directory)(const BmStr& path) = nullptr;
  // One file, replacing the target.
  int (*copy_file)(const BmStr& source, const BmStr& target) = nullptr;
  // A file or a folder with its contents, never replacing the target.
  int (*move_entry)(const BmStr& source, const BmStr& target) = nullptr;
  // One file renamed over target in one step, the target's folder synced
  // afterwards so the rename survives a crash.
  int (*replace_file)(const BmStr& source, const BmStr& target) = nullptr;
  // One file, one symbolic link or one empty folder.
  int (*delete_entry)(const BmStr& path) = nullptr;
  // Takes the process counter's value and advances it.
  uint64_t (*take_unique_number)() = nullptr;
};

DiskServices& GetDiskServices();

// Each calls its hook or answers as stated above.
[[nodiscard]] int OpenDiskFile(const BmStr& path, TFile** out, int mode, uint32_t flags);
[[nodiscard]] int GetDiskFileInfo(const BmStr& path, BmFileInfo* info);
bool IsDiskDirectory(const BmStr& path);
bool IsDiskSymbolicLink(const BmStr& path);
[[nodiscard]] int CreateDiskDirectory(const BmStr& path);
[[nodiscard]] int ReplaceDiskFile(const BmStr& source, const BmStr& target);

// The tree operations of the disk. A symbolic link is an entry of its own:
// deleting or copying a tree never follows one that points at a folder, so
// nothing outside the tree is touched and a link cycle cannot recurse.
// Moves a file or a folder tree.
[[nodiscard]] int MoveFileTree(const BmStr& source, const BmStr& target);
// Copies a file or a folder tree; a link to a folder inside the tree is left
// out of the copy, a link to a file is copied as the file it points at.
[[nodiscard]] int CopyFileTree(const BmStr& source, const BmStr& target);
// Deletes a file, a link, or a folder with everything in it.
[[nodiscard]] int DeleteFileTree(const BmStr& path);
