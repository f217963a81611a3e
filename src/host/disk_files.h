// Files and directories on disk: the last step of every file access.
//
// Paths are texts in the process code page; '\' reads as '/' (paths stored
// or configured on Windows keep working). Failures map through
// StatusFromErrno: 20 missing, 19 access denied, 9 already exists, 10 in
// use, 6 disk full, 8 with the system's text for anything else. Where a
// function says so, the path goes to the current error's "FilePath"
// parameter. No shared state, no locks; any thread.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "host/bm_file_info.h"
#include "util/file_open_flags.h"

class TFile;

// The folder of the program file; "" when it cannot be read.
BmStr GetAppDirectoryPath();

[[nodiscard]] int SetCurrentDir(const BmStr& path);

// True for a directory; when the path cannot be examined, true only when
// access was denied.
bool IsDirectoryOnDisk(const BmStr& path);

// info->name is the last component of path (a trailing '/' ignored); a
// directory reports size 0. FilePath for 19 and 20.
[[nodiscard]] int GetWin32FileInfo(const BmStr& path, BmFileInfo* info);

// "Empty file path" (8) for an empty path; "Invalid file name" (8) for a
// path ending in a blank or '.' (FilePath set) or holding ":$" (no
// parameter); otherwise 0. Nothing touches the disk.
[[nodiscard]] int CheckFilePath(const BmStr& path);

// Opens a file as a stream (see the flags above); *out receives the
// caller's reference. With a cache flag the stream is the cache, which holds
// the only reference to the file stream. FilePath for 19, 20, 9 and 10; 3
// when an append open cannot move to the end; 5 when memory runs out.
[[nodiscard]] int OpenWin32FileStream(const BmStr& path, TFile** out, int mode, uint32_t flags);

// Creates a new file under a new name in the program's temporary folder
// (MakeTempFileName with suffix; *path is set even when the creation then
// fails) and opens it for reading and writing, readable by this user only;
// with kFileWriteCache the stream is the cache. The caller removes the file.
// The status of the name or of the creation (without a parameter); 5 when
// memory runs out.
[[nodiscard]] int CreateNewFileStream(BmStr* path, TFile** out, uint32_t flags,
                                      const char* suffix);

// One directory with default permissions. FilePath = path for 8, 9 and 19;
// for 20 (a missing parent) FilePath = the parent folder.
[[nodiscard]] int CreateDirectoryPath(const BmStr& path);
// One directory; with grant_users every local user may read, write and
// enter it. FilePath = path for 9 and 19.
[[nodiscard]] int CreateDirectoryWithUsersAccess(const BmStr& path, bool grant_users);
// Lets every local user read and write an existing file or directory.
[[nodiscard]] int GrantUsersFileAccess(const BmStr& path);

// Copies one file, replacing an existing target. Moves or renames one file
// or directory, never replacing (9 without a parameter). For 20, FilePath
// is the target's folder when the source exists, else the source; for 10,
// the target.
[[nodiscard]] int CopyFileOnDisk(const BmStr& source, const BmStr& target);
[[nodiscard]] int MoveFileOnDisk(const BmStr& source, const BmStr& target);
// Renames one file over target in one step and syncs the target's folder;
// the failures map as for a move.
[[nodiscard]] int ReplaceFileOnDisk(const BmStr& source, const BmStr& target);
// Deletes one file or one empty directory. FilePath for 10, 19 and 20.
[[nodiscard]] int DeleteFileOnDisk(const BmStr& path);
