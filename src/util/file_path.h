// Path texts: the name, suffix and parent of a path, and joining a folder
// with a relative path. Nothing here touches the file system.
//
// '/' is the separator. '\' in input reads as a separator too (settings and
// stored paths written on Windows keep working) and every result that is
// built from a path writes '/' for it. A path is absolute when it begins
// with '/'; the root "/" has no name and no parent. Status 12: the path
// cannot be split as asked. Results are new texts; inputs are not changed.
#pragma once

#include <cstddef>

#include "base/bm_str.h"

// The last component, one trailing separator ignored ("/a/dir/" gives
// "dir", "abc" gives "abc"). 12 for an empty path, for "/" alone, and when
// the byte before a trailing separator is a separator too.
[[nodiscard]] int GetFileName(const BmStr& path, BmStr* name);
// As GetFileName; empty on failure.
BmStr GetFileNameText(const BmStr& path);

// The path without its last component, one trailing separator ignored:
// "/a/b.txt" gives "/a", "/a" gives "/". 12 for an empty path and for a
// path without a separator before its last component; a path that begins
// with two separators ("//server/share") keeps its first two components.
[[nodiscard]] int GetParentDirOf(const BmStr& path, BmStr* parent);
// As GetParentDirOf; empty on failure.
BmStr GetParentDirOrEmpty(const BmStr& path);

// From the last '.' to the end, dot included; empty when there is no '.' or
// a separator follows the last one.
BmStr GetFileSuffix(const BmStr& path);

// The path with '/' added when it is not empty and does not end in a
// separator.
BmStr AppendPathSeparator(const BmStr& path);

// The joining family: folder, '/' unless the folder ends in a separator,
// then the path without one leading '\'. They differ in these decisions:
//
//   routine                empty folder  empty path       path beginning with '/'
//   JoinPath               ""            folder unchanged the path itself
//   JoinPathToBase         ""            folder + '/'     the path itself
//   JoinPathWithSeparator  ""            folder + '/'     appended, '/' dropped
//   JoinPathText           12            folder + '/'     the path itself
BmStr JoinPath(const BmStr& dir, const BmStr& path);
BmStr JoinPathToBase(const BmStr& dir, const BmStr& path);
BmStr JoinPathWithSeparator(const BmStr& dir, const BmStr& name);
// Writes the zero-terminated result into out, which holds cap bytes: 0, or
// 12 for an empty folder or when the result does not fit (out then empty).
[[nodiscard]] int JoinPathText(const char* dir, const char* path, char* out, size_t cap);

inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }
