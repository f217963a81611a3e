// The program's temporary folder and unique temporary file names.
//
// The folder is "KavroTemp-<uid>" in the system's temporary folder (TMPDIR,
// else /tmp): one per user, made with mode 0700 and used only while it is a
// real directory of this user closed to everyone else (see
// platform/private_directory.h). A name is 64 random bits times 4096
// (wrapping) plus the next value of the process's unique-number counter, in
// decimal, followed by the caller's suffix: no other process can guess it,
// and two calls of this process never give the same name, on any threads.
#pragma once

#include "base/bm_str.h"

// The folder's path. The system's folder is created when missing; the
// subfolder is not.
[[nodiscard]] int GetTempDir(BmStr* path);
// A new path in the temporary folder (created when missing); no file is
// created. A folder that is a link, not a directory or not ours is refused
// with a message naming it (8).
[[nodiscard]] int MakeTempFileName(BmStr* path, const char* suffix);
