// Whole-file replacement that survives a crash at any point.
//
// The new content goes to "<path>.tmp" in the same folder, is synced to
// disk, and is renamed over the target; the folder is synced afterwards so
// the rename itself is durable. A reader sees the old file or the new one,
// never a part of either. The fixed temporary name means callers that may
// run at the same time must exclude each other (a lock file); a temporary
// left by a killed writer is simply overwritten by the next one.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// 0 or the errno value of the failing step; the target is unchanged on
// failure. mode is applied to a newly written file through the umask.
[[nodiscard]] int WriteFileAtomically(const std::string& path, const std::string& bytes,
                                      mode_t mode);

// The whole content of a file into *bytes: 0 or an errno value (ENOENT
// for a missing file).
[[nodiscard]] int ReadWholeFile(const std::string& path, std::string* bytes);

// Creates a folder and its missing parents; 0 when it exists already.
[[nodiscard]] int MakeFolderPath(const std::string& path, mode_t mode);

}  // namespace platform
