/*
 * Makes or adopts a directory for the effective user alone, judging what is at the path after
 * mkdir.
 */
#include "platform/private_directory.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int EnsurePrivateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (st.st_uid != geteuid()) return EPERM;
  // Mode 0755 & 077 is 055, so the folder is narrowed; 0700 gives 0 and skips chmod.
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return errno;
  return 0;
}

std::string EffectiveUserIdText() { return std::to_string(static_cast<unsigned long>(geteuid())); }

}  // namespace platform
