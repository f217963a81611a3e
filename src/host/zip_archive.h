// Zip archives: extracting one into a folder and writing one from a list of
// files.
//
// Archives are read and written by libzip in this process, or by the
// hosted zip assembly; both operations run on any thread at once (each
// call works on its own archive handle). Paths
// arrive in the process code page and reach the file system as UTF-8; entry
// names are stored and read as UTF-8 (the archive's UTF-8 flag is set for
// names outside ASCII; an unflagged name is read as code page 437).
//
// The names are the ones the zip script functions call. While the hosted
// runtime runs, both go to the hosted zip assembly (DotNetHostHooks::zip)
// with the same entry names and refusals; otherwise libzip does the work.
//
// Every failure answers 3 with the error parameter FilePath naming the
// archive and no message: callers report "not done" and nothing finer.
#pragma once

#include "base/bm_str.h"
#include "base/owned_str_array.h"

// Extracts every entry of the archive at zip_path below target_dir, which
// is created when missing. Directory entries become folders, every other
// entry a regular file (a stored symbolic link becomes a file holding its
// target text); existing files are replaced, and a symbolic link met in
// the file's place is not followed. Before anything is written, every entry
// name is checked: a name that begins with a separator or holds a ".."
// segment ('\' counts as a separator) would land outside the folder, and
// the whole archive is refused. A failure part-way leaves the entries
// written before it.
[[nodiscard]] int ExtractZipViaDotNet(const BmStr& zip_path, const BmStr& target_dir);

// Writes a new archive at zip_path (an existing file is replaced once the
// new one is complete) holding the listed files, and for a listed folder
// its whole tree. An entry is named by the file's path relative to
// base_dir; a file outside base_dir is named by its file name alone. An
// empty base_dir stands for the parent folder of the first listed path
// (empty when the list is empty). An empty list writes an archive without
// entries. A listed path that does not exist fails the call and leaves no
// archive.
[[nodiscard]] int CreateZipViaDotNet(const BmStr& zip_path, OwnedStrArray files,
                                     const BmStr& base_dir);
