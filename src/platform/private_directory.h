// Folders that belong to the current user alone.
//
// Stands in for the per-user folders the system gives each account (its
// temporary and runtime folders), on a machine where the shared /tmp is all
// there is. A folder is trusted only after lstat(2) shows a real directory
// (not a symbolic link), owned by the effective user, with no access for
// group or others: a folder that another user made first, or a link that
// points elsewhere, is refused rather than used. Any thread.
#pragma once

#include <string>

namespace platform {

// Creates path (one level, mode 0700) when it is missing, then checks it as
// above; a folder of ours with a wider mode is narrowed to 0700. Returns 0,
// ENOTDIR for something that is not a directory or is a link, EPERM for a
// folder of another user, or the errno of a failed call.
[[nodiscard]] int EnsurePrivateDirectory(const std::string& path);

// The effective user's id as decimal text, for per-user folder names.
std::string EffectiveUserIdText();

}  // namespace platform
