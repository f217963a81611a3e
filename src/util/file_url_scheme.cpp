/*
 * Turns file URLs into paths and loads, stores or deletes what they name. FileSchemeUrlToPath is
 * the gate: it checks the still encoded URL, decodes it, then asks the application's hook through
 * AllowedFilePath. Load and put go on only when it returns 0. RegisterFileUrlScheme hands these
 * functions to the scheme table.
 */
#include "util/file_url_scheme.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "base/raise_error.h"
#include "base/str_view.h"
#include "base/t_file.h"
#include "base/url_text.h"
#include "util/bm_file_info.h"
#include "util/file_access.h"
#include "util/file_open_flags.h"

namespace {

constexpr char kSpecialElements[] = "Special path elements are prohibited in url";

// One raw segment of the path, between separators: what it decodes to must
// be a name inside its folder. An escaped zero byte would cut the path
// short, so it is refused as well.
bool IsSafeEncodedSegment(std::string_view raw) {
  if (raw.find('%') == std::string_view::npos) return raw != "..";
  for (size_t p = raw.find('%'); p != std::string_view::npos; p = raw.find('%', p + 1)) {
    const std::string_view rest = raw.substr(p + 1);
    // Matches "%00" and "%u0000", with either case of the u, in the raw text, because a zero byte
    // in the decoded text could hide what follows it.
    if (rest.substr(0, 2) == "00" ||
        (rest.size() >= 5 && (rest[0] == 'u' || rest[0] == 'U') && rest.substr(1, 4) == "0000")) {
      return false;
    }
  }
  BmStr segment;
  if (segment.AssignBytes(raw.data(), raw.size()) != 0) return false;
  const BmStr decoded = UrlDecodeStr(segment);
  const std::string_view d = View(decoded);
  // Here "%2e%2e" shows up as ".." and "a%2fb" as a name holding a separator, which the split of
  // the raw text could not see.
  return d != ".." && d.find('/') == std::string_view::npos &&
         d.find('\\') == std::string_view::npos;
}

bool IsSafeEncodedPath(const BmStr& path) {
  const std::string_view p = View(path);
  size_t start = 0;
  for (;;) {
    const size_t stop = p.find_first_of("/\\", start);
    if (!IsSafeEncodedSegment(p.substr(start, stop - start))) return false;
    if (stop == std::string_view::npos) return true;
    start = stop + 1;
  }
}

}  // namespace

int BmUrl::CheckSpecialElements() const {
  const std::string_view h = View(host);
  if (h.substr(0, 1) == "." || h.find("..") != std::string_view::npos) {
    return RaiseError("Invalid url hostname");
  }
  const std::string_view p = View(path);
  // These raw tests refuse more than the segment check does: "/..a" fails here although its
  // segment "..a" is not "..".
  if (p.substr(0, 2) == ".." || p.find("/..") != std::string_view::npos ||
      p.find("\\..") != std::string_view::npos || !IsSafeEncodedPath(path)) {
    return RaiseError(kSpecialElements);
  }
  return 0;
}

FileSchemeHooks& GetFileSchemeHooks() {
  static FileSchemeHooks hooks;
  return hooks;
}

int AllowedFilePath(BmStr decoded, BmStr* path) {
  if (auto check = GetFileSchemeHooks().check_path_allowed) {
    if (int status = check(decoded)) {
      // Drops any earlier text, so a caller's reused variable does not keep a stale path after a
      // refusal.
      path->Free();
      return status;
    }
  }
  *path = std::move(decoded);
  return 0;
}

int FileSchemeUrlToPath(const BmUrl& url, BmStr* path, uint8_t /*for_writing*/) {
  // Must come before decoding: afterwards an escaped separator looks like a real one.
  if (int status = url.CheckSpecialElements()) return status;
  return AllowedFilePath(url.FileUrlToPath(), path);
}

int LoadFileSchemeUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                      UrlResourceInfo* info) {
  BmStr path;
  if (int status = FileSchemeUrlToPath(url, &path, 0)) return status;
  const uint32_t flags = options.read_cache != 0 ? uint32_t{kFileReadCache} : 0u;
  if (int status = OpenFileStream(path, out, kFileModeRead, flags)) return status;
  info->contentType = url.GetStdContentType();
  return 0;
}

int FileSchemePathToUrl(const char* path, const char* /*scheme*/, BmUrl* out) {
  *out = FilePathToFileUrl(path);
  return 0;
}

int PutFileSchemeUrl(const BmUrl& url, TFile* stream, uint8_t /*flag1*/, uint8_t /*flag2*/) {
  BmStr path;
  if (int status = FileSchemeUrlToPath(url, &path, 1)) return status;
  // A null stream means delete; the path has passed the same checks as for a store.
  if (stream == nullptr) return RemoveFile(path.Text());
  return ReplaceFileFromStream(path, stream);
}

int RegisterFileUrlScheme() {
  return RegisterUrlScheme("file", &LoadFileSchemeUrl, &FileSchemeUrlToPath, &FileSchemePathToUrl,
                           &PutFileSchemeUrl, nullptr);
}

int BmUrl::StatFile(UrlResourceInfo* info) const {
  BmStr file_path;
  if (int status = ToFilePath(&file_path)) return status;
  BmFileInfo file;
  if (int status = GetFileInfo(file_path, &file)) return status;
  info->contentType = GetStdContentType();
  // Unlike a load, this fills in the time too, and hasModTime marks it as set.
  info->modTime = file.modified;
  info->hasModTime = 1;
  return 0;
}
