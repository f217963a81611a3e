#include "web/private_query_paths.h"

#include <cstring>

namespace {

constexpr int kMaxPaths = 16;
const char* paths[kMaxPaths] = {};  // literals that outlive the list

}  // namespace

bool RegisterPrivateQueryPath(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  if (IsPrivateQueryPath(BmStr::FromText(path))) return true;
  for (const char*& slot : paths) {
    if (slot != nullptr) continue;
    slot = path;
    return true;
  }
  return false;
}

void RemovePrivateQueryPath(const char* path) {
  for (const char*& slot : paths) {
    if (slot != nullptr && strcmp(slot, path) == 0) slot = nullptr;
  }
}

bool IsPrivateQueryPath(const BmStr& path) {
  for (const char* slot : paths) {
    if (slot != nullptr && strlen(slot) == path.length &&
        memcmp(slot, path.Text(), path.length) == 0) {
      return true;
    }
  }
  return false;
}

BmStr LoggedUrlText(const BmUrl& url) {
  if (!IsPrivateQueryPath(url.path)) return url.ToText();
  BmUrl bare = url;
  bare.query.Free();
  bare.fragment.Free();
  return bare.ToText();
}
