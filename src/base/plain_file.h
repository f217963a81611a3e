// Whole-file reads and writes on the local file system.
//
// The settings reader and the named logs reach files only through these
// functions, so that they can be pointed at another file access without
// touching their callers. Paths use '/'. Failures map to the status codes:
// 20 no such file or folder, 19 access denied, 6 disk full, 5 out of memory,
// 3 any other failure. Nothing is raised.
#pragma once

#include <cstddef>

#include "base/bm_str.h"

// The whole file into out; out is unchanged on failure.
[[nodiscard]] int ReadPlainFile(const char* path, BmStr* out);

// Creates the file, or empties it when it exists, and writes n bytes.
[[nodiscard]] int WritePlainFile(const char* path, const void* bytes, size_t n);

// Appends n bytes to the file, creating it when missing. When this call
// creates the file, header (which may be empty) goes first. Header and bytes
// go out in one write, so lines appended by several threads or processes
// land whole.
[[nodiscard]] int AppendPlainFile(const char* path, const BmStr& header, const char* bytes,
                                  size_t n);

// True when path names an existing folder.
bool IsDiskDirectory(const char* path);

// Creates the folder and any missing parent; 0 when it exists afterwards.
[[nodiscard]] int MakeDirectoryPath(const char* path);
