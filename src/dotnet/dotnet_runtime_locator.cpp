/*
 * Searches the disk for .NET 10 shared framework folders. Environment variables and fixed paths
 * give candidate roots; HighestFramework scans a root's version folders, reads their names through
 * ReadVersion and takes a folder only if it holds a marker file. The web framework is looked up
 * from a runtime folder already found, so that search comes second. Nothing is kept between calls,
 * so a later call sees the disk as it then is.
 */
#include "dotnet/dotnet_runtime_locator.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace {

bool IsFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "10.0.12" as numbers; false for anything else (previews sort by their
// numeric part and are taken too).
bool ReadVersion(std::string_view name, std::vector<long>* parts) {
  parts->clear();
  long value = 0;
  bool digit = false;
  for (char c : name) {
    if (c >= '0' && c <= '9') {
      // Tested before the next digit is added, so value stays at most 1000000009 and fits even a
      // 32-bit long.
      if (value > 100000000) return false;
      value = value * 10 + (c - '0');
      digit = true;
    } else if (c == '.' && digit) {
      parts->push_back(value);
      value = 0;
      digit = false;
    } else if (c == '-' && digit && parts->size() >= 2) {
      // A suffix ends the reading: "10.0.0-rc.1" gives 10, 0, 0.
      break;
    } else {
      return false;
    }
  }
  if (digit) parts->push_back(value);
  return parts->size() >= 2 && (*parts)[0] == 10;
}

std::string DotnetOnPath() {
  const char* path = getenv("PATH");
  if (path == nullptr) return "";
  std::string_view rest(path);
  while (!rest.empty()) {
    size_t end = rest.find(':');
    std::string dir(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (dir.empty()) continue;
    std::string candidate = dir + "/dotnet";
    // Directories can pass the X_OK test too, hence IsFile.
    if (access(candidate.c_str(), X_OK) != 0 || !IsFile(candidate)) continue;
    char resolved[PATH_MAX];
    // With /usr/bin/dotnet linked to /usr/lib/dotnet/dotnet, the root must be /usr/lib/dotnet,
    // where the shared folder lies.
    if (realpath(candidate.c_str(), resolved) == nullptr) continue;
    std::string file(resolved);
    return file.substr(0, file.rfind('/'));
  }
  return "";
}

// The highest 10.x version folder under base that holds marker.
std::string HighestFramework(const std::string& base, const char* marker) {
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return "";
  std::string best;
  std::vector<long> best_version;
  std::vector<long> version;
  while (dirent* entry = readdir(dir)) {
    if (!ReadVersion(entry->d_name, &version)) continue;
    std::string folder = base + "/" + entry->d_name;
    if (!IsFile(folder + marker)) continue;
    // Versions compare number by number: 10.0.12 beats 10.0.9, which a text comparison would
    // reverse.
    if (best.empty() || version > best_version) {
      best = folder;
      best_version = version;
    }
  }
  closedir(dir);
  return best;
}

}  // namespace

std::string FindDotNetRuntimeUnder(const std::string& root) {
  // An empty root would otherwise search /shared at the top of the file system.
  if (root.empty()) return "";
  return HighestFramework(root + "/shared/Microsoft.NETCore.App", "/libcoreclr.so");
}

std::string FindAspNetCoreBeside(const std::string& runtime_dir) {
  const size_t name_end = runtime_dir.rfind('/');
  // A slash at 0 would make name_end - 1 below wrap around.
  if (name_end == std::string::npos || name_end == 0) return "";
  const size_t shared_end = runtime_dir.rfind('/', name_end - 1);
  if (shared_end == std::string::npos) return "";
  // For /usr/share/dotnet/shared/Microsoft.NETCore.App/10.0.12 this gives
  // /usr/share/dotnet/shared/Microsoft.AspNetCore.App, and name_end still points at "/10.0.12".
  const std::string base = runtime_dir.substr(0, shared_end) + "/Microsoft.AspNetCore.App";
  // The framework of the runtime's own release first: the two ship
  // together.
  const std::string same = base + runtime_dir.substr(name_end);
  if (IsFile(same + "/Microsoft.AspNetCore.dll")) return same;
  return HighestFramework(base, "/Microsoft.AspNetCore.dll");
}

std::string FindInstalledDotNetRuntime() {
  if (const char* root = getenv("DOTNET_ROOT"); root != nullptr && *root != '\0') {
    return FindDotNetRuntimeUnder(root);
  }
  for (const std::string& root : {DotnetOnPath(), std::string("/usr/share/dotnet"),
                                  std::string("/usr/lib/dotnet")}) {
    std::string found = FindDotNetRuntimeUnder(root);
    if (!found.empty()) return found;
  }
  return "";
}
