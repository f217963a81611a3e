#include "platform/program_path.h"

#include <limits.h>
#include <unistd.h>

namespace platform {

std::string GetProgramDirectory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  std::string dir(path, static_cast<size_t>(n));
  size_t slash = dir.rfind('/');
  dir.resize(slash == std::string::npos ? 0 : slash);
  return dir;
}

}  // namespace platform
