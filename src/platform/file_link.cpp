/*
 * Detects symbolic links and resolves paths through them. ResolvePathLinks builds its result name
 * by name in current and hands each link to realpath; PathIsWithin compares such results as plain
 * text.
 */
#include "platform/file_link.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <utility>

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

namespace platform {

bool ResolvePathLinks(const std::string& path, std::string* out) {
  std::string text = path;
  if (text.find('\0') != std::string::npos) return false;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.empty() || text[0] != '/') return false;
  std::string current;  // empty: the root
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // current holds no links any more, so cutting its last name gives the real parent: with /a
      // linking to /b/c, "/a/../d" becomes /b/d. At the root ".." changes nothing.
      current.erase(current.empty() ? 0 : current.rfind('/'));
      continue;
    }
    std::string next = current + "/" + part;
    if (IsSymbolicLink(next)) {
      if (!ResolveRealPath(next, &next)) return false;
      // The root is kept as empty text, or the next name would follow a double slash.
      if (next == "/") next.clear();
    }
    current = std::move(next);
  }
  *out = current.empty() ? "/" : current;
  return true;
}

bool PathIsWithin(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  // The character after the prefix decides: /srv/data holds /srv/data/x but not /srv/database.
  return path.size() >= dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace platform
