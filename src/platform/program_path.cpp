/*
 * Finds the running program through a /proc link and cuts its folder from that path.
 */
#include "platform/program_path.h"

#include <limits.h>
#include <unistd.h>

namespace platform {

std::string GetProgramFilePath() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<size_t>(n));
}

std::string GetProgramDirectory() {
  std::string dir = GetProgramFilePath();
  if (dir.empty()) return {};
  size_t slash = dir.rfind('/');
  dir.resize(slash == std::string::npos ? 0 : slash);
  return dir;
}

}  // namespace platform
