// The program's temporary folder and unique temporary file names.
//
// The folder is "KavroTemp" in the system's temporary folder (TMPDIR, else
// /tmp). A name is the steady clock in nanoseconds times 4096 (wrapping)
// plus the next value of the process's unique-number counter, in decimal,
// followed by the caller's suffix: two calls never give the same name, on
// any threads.
#pragma once

#include "base/bm_str.h"

// The folder's path. The system's folder is created when missing; the
// subfolder is not.
[[nodiscard]] int GetTempDir(BmStr* path);
// A new path in the temporary folder (created when missing); no file is
// created.
[[nodiscard]] int MakeTempFileName(BmStr* path, const char* suffix);
