// Folder routines over the layered file access (file_access.h): they work
// the same on disk and inside mounts of the virtual file system.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/owned_str_array.h"
#include "base/t_array.h"
#include "util/bm_file_info.h"

// Creates the folder and every missing parent, the outermost first. 0 when
// the folder exists afterwards (also when another thread made it first); 3
// for an empty path; 12 when no existing ancestor is found; else the first
// failure.
[[nodiscard]] int MakeDirectoryChain(const BmStr& path);

enum DirListMode : int { kListFolders = 0, kListFiles = 1, kListAll = 2 };

// The names of the folder's entries in the listing's order; mode 0 keeps
// folders, 1 files, any other value all. names is emptied first. A failure
// to start the listing is returned; one later only ends it.
[[nodiscard]] int ListDirectory(const BmStr& dir, int mode, OwnedStrArray* names);

// Every entry as a heap copy of its information, sorted by name with
// CompareDirEntryNames. The list's previous entries are freed first.
[[nodiscard]] int ListDirectoryEntries(const BmStr& dir, TArray<BmFileInfo*>* entries);
// Deletes the records and empties the list.
void FreeFileInfoList(TArray<BmFileInfo*>* entries);

// Bytes compared as unsigned, a null name counting as empty: -1, 0 or 1.
int CompareDirEntryNames(const BmStr* a, const BmStr* b);

// Deletes the folder's files, its subfolders (recursively) and the folder.
// A symbolic link met on the way, or given, is removed itself: nothing it
// points at is touched.
[[nodiscard]] int DeleteDirectoryTree(const BmStr& dir);
