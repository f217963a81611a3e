// The layered file access: every file operation of the server goes through
// these functions instead of the disk.
//
// A path is served by the first layer that claims it:
//  1. a mount of the virtual file system (zq_vfs_file_system.h) whose prefix
//     begins the path: the operation is handled entirely there;
//  2. for reading and for file information only, the global mapping table
//     (zq_global_mapping_file_system.h): a path mapped to a different path
//     starts again with the target, from the mounts on; a chain longer than
//     kMaxMappingHops raises "Too many global file mapping redirections"
//     (8, FilePath = the path asked for);
//  3. the disk (disk_services.h).
// Writes, folder operations, moves, copies and deletions never consult the
// mapping table; the mount of a move or copy is found from the source.
//
// Statuses of the layers pass up unchanged. No locks; any thread. Every
// function closes the streams it opens, on every path.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "util/bm_file_info.h"
#include "util/file_open_flags.h"

class BmBlock;
class TFile;

// *out is the caller's stream, ended with TFile::Close.
[[nodiscard]] int OpenFileStream(const BmStr& path, TFile** out, int mode, uint32_t flags);

// The whole file: the block's (string's) contents are replaced. When the
// file ends before the size it reported, the result holds what was read;
// on a failure it holds the bytes read before it, never unread ones.
[[nodiscard]] int ReadFileToBlock(const BmStr& path, BmBlock* block);
[[nodiscard]] int ReadFileToString(const BmStr& path, BmStr* text);
// Appends the whole file to the block.
[[nodiscard]] int CopyFileToBlock(const BmStr& path, BmBlock* block);
// The bytes from start up to (not including) end. start >= end: empty, 0,
// the file not opened. end - start above 4294967294: "Range is too big"
// (8). A range reaching past the end gives the bytes that exist; one that
// starts at or past the end gives 7.
[[nodiscard]] int ReadFileRange(const BmStr& path, uint64_t start, uint64_t end, BmStr* text);

// Appends n bytes at the end of the file, creating it when missing; when
// this call creates it, header goes first. Header and bytes go out in one
// write, so lines appended by several threads land whole. The named logs
// append through it (the runtime's append_to_file hook).
[[nodiscard]] int AppendToFile(const BmStr& path, const BmStr& header, const char* bytes,
                               uint64_t n);

// The file replaced: created when missing, cut to the new contents.
[[nodiscard]] int WriteBlockToFile(const BmStr& path, const BmBlock& block);
[[nodiscard]] int WriteStringToFile(const BmStr& path, const BmStr& text);
// Overwrites the bytes from start (a missing file is created); the rest of
// the file stays. "Invalid range" for end below start, "Range is too big"
// for end - start of 4294967295 or more, "Range length mismatch" when the
// data's length is not end - start; each 8.
[[nodiscard]] int WriteFileRange(const BmStr& path, uint64_t start, uint64_t end,
                                 const BmStr& data);
// As WriteStringToFile; in UTF-8 mode the bytes EF BB BF come first unless
// the text already begins with them.
[[nodiscard]] int WriteTextFile(const BmStr& path, const BmStr& text);

// The one writer of files that must never be seen half-written: the new
// contents go to a new file "<target>.<16 hex digits>.tmp" in the target's
// folder, are synced to disk, and that file is renamed over the target
// (the folder synced after). A reader, or a process killed at any moment,
// finds the old contents or the new ones, never a part. On a failure the
// target is as it was and the temporary file is removed; a process killed
// mid-way leaves only the temporary, which RemoveStaleTempFiles clears.
// fill writes the contents into the stream it is given. The new file gets
// the default permissions.
using FileFill = int (*)(void* context, TFile* out);
[[nodiscard]] int ReplaceFileAtomically(const BmStr& path, FileFill fill, void* context);
// The rest of source, or the block's bytes, as the new contents.
[[nodiscard]] int ReplaceFileFromStream(const BmStr& path, TFile* source);
[[nodiscard]] int ReplaceFileWithBlock(const BmStr& path, const BmBlock& block);
[[nodiscard]] int ReplaceFileWithString(const BmStr& path, const BmStr& text);
// Whether a file name has the form of the writer's temporary files.
bool IsAtomicTempName(const BmStr& name);
// Removes the writer's temporary files under folder (its whole tree; links
// are not followed) last written before this process started (or in the
// second it started), except the ones this process is writing: their
// writers are gone. Younger ones may belong to a write in flight. Listing
// failures are skipped; *removed counts the files removed.
void RemoveStaleTempFiles(const BmStr& folder, uint64_t* removed);

bool IsDirectoryPath(const char* path);
[[nodiscard]] int GetFileInfo(const BmStr& path, BmFileInfo* info);
// True also when the path exists but access to it is denied.
bool PathExists(const char* path);
// One folder.
[[nodiscard]] int MakeDirectory(const char* path);
// A file or a folder tree.
[[nodiscard]] int MoveFileTo(const char* source, const char* target);
[[nodiscard]] int CopyFileTo(const char* source, const char* target);
// A file, or a folder with everything in it. A symbolic link is removed
// itself; what it points at is never touched.
[[nodiscard]] int RemoveFile(const char* path);
