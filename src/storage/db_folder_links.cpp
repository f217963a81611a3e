// Database URLs of a restricted application kept inside their folders.
#include <string>
#include <utility>

#include "base/status_code.h"
#include "db_scheme_paths.h"
#include "platform/file_link.h"
#include "storage/xm_db_registry.h"

namespace {

// An unset hook counts as unrestricted, so the join is then returned unchecked.
bool RestrictedFileAccess() {
  auto* restricted = GetStorageAppHooks().restricted_file_access;
  return restricted != nullptr && restricted();
}

std::string Std(const BmStr& text) { return std::string(text.Text(), text.length); }

}  // namespace

// The caller gets the plain joined path, not the resolved one. On refusal *out keeps its old
// value.
int JoinPathInDbFolder(const BmStr& folder, const BmStr& url_path, BmStr* out) {
  BmStr path = AppendUrlPathToFolder(folder, url_path);
  if (RestrictedFileAccess()) {
    std::string resolved_folder;
    std::string resolved_path;
    // Both sides are resolved first, since a link inside the folder can lead outside while the
    // path's text still looks contained. Failing to resolve either one also refuses.
    if (!platform::ResolvePathLinks(Std(folder), &resolved_folder) ||
        !platform::ResolvePathLinks(Std(path), &resolved_path) ||
        !platform::PathIsWithin(resolved_path, resolved_folder)) {
      return kStatusRestricted;
    }
  }
  *out = std::move(path);
  return 0;
}
