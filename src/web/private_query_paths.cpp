#include "web/private_query_paths.h"

#include <strings.h>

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

// Matched ignoring case and a trailing '/': a request that spells the path
// another way reaches an error answer, and its logged URL must not carry
// the secret either.
bool IsPrivateQueryPath(const BmStr& path) {
  uint64_t length = path.length;
  if (length > 1 && path.data[length - 1] == '/') --length;
  for (const char* slot : paths) {
    if (slot != nullptr && strlen(slot) == length &&
        strncasecmp(slot, path.Text(), length) == 0) {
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
