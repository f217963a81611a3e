#include "platform/file_link.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace platform {

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace platform

namespace platform {

bool ResolveRealPath(const std::string& path, std::string* out) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  out->assign(resolved);
  free(resolved);
  return true;
}

}  // namespace platform
