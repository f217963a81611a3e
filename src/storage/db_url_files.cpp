// The files behind database URLs: a restricted application's URLs kept
// inside their folders, and failures that name the URL, never the path.
#include <string>
#include <utility>

#include "base/bm_error_info.h"
#include "base/log_registry.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "db_scheme_paths.h"
#include "platform/file_link.h"
#include "storage/xm_db_registry.h"

namespace {

bool RestrictedFileAccess() {
  auto* restricted = GetStorageAppHooks().restricted_file_access;
  return restricted != nullptr && restricted();
}

std::string Std(const BmStr& text) { return std::string(text.Text(), text.length); }

}  // namespace

int JoinPathInDbFolder(const BmStr& folder, const BmStr& url_path, BmStr* out) {
  BmStr path = AppendUrlPathToFolder(folder, url_path);
  if (RestrictedFileAccess()) {
    std::string resolved_folder;
    std::string resolved_path;
    if (!platform::ResolvePathLinks(Std(folder), &resolved_folder) ||
        !platform::ResolvePathLinks(Std(path), &resolved_path) ||
        !platform::PathIsWithin(resolved_path, resolved_folder)) {
      return kStatusRestricted;
    }
  }
  *out = std::move(path);
  return 0;
}

int OpenDbUrlFile(const BmUrl& url, const BmStr& path, const UrlLoadOptions& options, TFile** out) {
  const int status = OpenReadStream(path, options, out);
  if (status == 0) return 0;
  // Clients see the URL; the server's path goes to its log only.
  BmStr line = StrConcat(StrConcatText("Unable to open ", url.ToText()), BmStr::FromText(": "));
  WriteLogLine("", StrConcat(line, GetFailureText(status)).Text(), 255);
  ClearThreadError();
  if (BmErrorInfo* error = GetThreadError(status)) {
    error->message =
        StrConcat(StrConcat(GetStatusText(status), BmStr::FromText(": ")), url.ToText());
  }
  return status;
}
