#include "host/zip_archive.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_error.h"
#include "host/dotnet_host.h"
#include "host/system_text.h"
#include "host/zip_handle.h"
#include "platform/file_system.h"
#include "util/file_path.h"

namespace {

constexpr int kFailed = 3;

int Failed(const BmStr& zip_path) {
  return AddErrorParamText(kFailed, "FilePath", zip_path.Text());
}

// The segments of an entry name, '\' read as '/', empty and "." segments
// dropped. False for a name that begins with a separator or holds "..".
bool SplitEntryName(const char* name, std::vector<std::string>* segments) {
  if (name[0] == '/' || name[0] == '\\') return false;
  std::string segment;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (segment == "..") return false;
      if (!segment.empty() && segment != ".") segments->push_back(segment);
      segment.clear();
      if (*p == '\0') return true;
    } else {
      segment += *p;
    }
  }
}

struct PlannedEntry {
  zip_uint64_t index;
  std::string path;  // below the target folder
  bool is_directory;
};

// Makes each missing folder of path (relative to the target) below target.
bool MakeFolders(const std::string& target, const std::string& relative) {
  std::string path = target;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    path += "/" + relative.substr(start, end - start);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
    } else if (!S_ISDIR(st.st_mode)) {
      return false;  // a file or a link where a folder belongs
    }
    start = end + 1;
  }
  return true;
}

bool MakeTargetFolder(const std::string& target) {
  if (target.empty()) return false;
  // Each missing ancestor first; the target itself may be a link to a folder.
  for (size_t slash = target.find('/', 1); slash != std::string::npos;
       slash = target.find('/', slash + 1)) {
    std::string part = target.substr(0, slash);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(target.c_str(), 0777) != 0 && errno != EEXIST) return false;
  struct stat st;
  return stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t written = write(fd, data, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

bool ExtractFile(zip_t* archive, zip_uint64_t index, const std::string& path) {
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
  if (entry == nullptr) return false;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    zip_int64_t got = zip_fread(entry.get(), buffer, sizeof buffer);
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (!WriteAll(fd, buffer, static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  return close(fd) == 0 && ok;
}

// A folder being packed, as the file system resolves it, and the folders
// entered so far: a link met inside it is packed only when it leads to a
// place inside the folder, and no folder is entered twice, so that a link
// can neither bring in files from elsewhere nor walk a cycle for ever.
struct ZipFolderWalk {
  std::string root;  // resolved, with a trailing '/'
  std::set<std::pair<dev_t, ino_t>> entered;
};

bool ZipLinkStaysInside(const std::string& path, const ZipFolderWalk& walk) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  return std::string(resolved).rfind(walk.root, 0) == 0;
}

// Adds the file or the folder tree at path under the entry name; false
// when it cannot be read.
bool AddPath(zip_t* archive, const std::string& path, const std::string& name,
             ZipFolderWalk* walk) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    if (!walk->entered.insert({st.st_dev, st.st_ino}).second) return true;
    zip_int64_t index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) return false;
    (void)zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                           ZIP_OPSYS_UNIX, (st.st_mode & 0xFFFFu) << 16);
    platform::DirListing listing;
    if (listing.Open(path) != 0) return false;
    std::string child;
    platform::FileStatus status;
    while (listing.Next(&child, &status)) {
      const std::string child_path = path + "/" + child;
      struct stat link;
      if (lstat(child_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
          !ZipLinkStaysInside(child_path, *walk)) {
        continue;
      }
      if (!AddPath(archive, child_path, name + "/" + child, walk)) return false;
    }
    return true;
  }
  // The source reads the file when the archive is written; a file that is
  // gone by then fails the close.
  zip_source_t* source = zip_source_file(archive, path.c_str(), 0, -1);
  if (source == nullptr) return false;
  zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  (void)zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, (st.st_mode & 0xFFFFu) << 16);
  return true;
}

// The entry name of path: relative to base when path lies below it and the
// rest is a clean relative path, else the path's last segment.
std::string EntryNameFor(const std::string& path, const std::string& base) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string prefix = base;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  prefix += '/';
  if (!base.empty() && trimmed.size() > prefix.size() &&
      trimmed.compare(0, prefix.size(), prefix) == 0) {
    std::string relative = trimmed.substr(prefix.size());
    std::vector<std::string> segments;
    if (SplitEntryName(relative.c_str(), &segments) && !segments.empty()) {
      std::string name = segments[0];
      for (size_t i = 1; i < segments.size(); ++i) name += "/" + segments[i];
      return name;
    }
  }
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The end-of-central-directory record alone: an archive without entries,
// which libzip does not write.
bool WriteEmptyArchive(const std::string& path) {
  static const char kEmpty[22] = {'P', 'K', 5, 6};
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, kEmpty, sizeof kEmpty) && fchmod(fd, 0644) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  (void)unlink(temp.c_str());
  return false;
}

// The hosted zip assembly's answer: unavailable, or 0 / the refusal in
// this road's own form.
int CallHostedZip(const char* name, const BmVariant* args, int count, const BmStr& zip_path) {
  auto hook = GetDotNetHostHooks().zip;
  if (hook == nullptr) return kDotNetZipUnavailable;
  BmVariant result;
  int status = hook(name, args, count, &result);
  if (status == kDotNetZipUnavailable) return status;
  int64_t answer = 0;
  if (status == 0 && result.GetInt64(&answer) == 0 && answer == 0) return 0;
  ClearThreadError();  // no message, as on the in-process road
  return Failed(zip_path);
}

// The listed paths go as one text, one per line; a name holding a line
// feed stays on the in-process road.
int CreateZipThroughHost(const BmStr& zip_path, const OwnedStrArray& files, const BmStr& base) {
  if (GetDotNetHostHooks().zip == nullptr) return kDotNetZipUnavailable;
  std::string list;
  for (uint64_t i = 0; i < files.count; ++i) {
    const BmStr& path = files.At(i);
    if (path.length != 0 && memchr(path.data, '\n', path.length) != nullptr) return kDotNetZipUnavailable;
    if (i != 0) list += '\n';
    if (path.length != 0) list.append(path.data, path.length);
  }
  BmVariant args[3];
  args[0].SetString(zip_path);
  args[1].SetString(BmStr::FromText(list.c_str()));
  args[2].SetString(base);
  return CallHostedZip("Merrow.Zip.Zip.ZipCreate", args, 3, zip_path);
}

}  // namespace

int ExtractZipViaDotNet(const BmStr& zip_path, const BmStr& target_dir) {
  {
    BmVariant args[2];
    args[0].SetString(zip_path);
    args[1].SetString(target_dir);
    int status = CallHostedZip("Merrow.Zip.Zip.ZipExtract", args, 2, zip_path);
    if (status != kDotNetZipUnavailable) return status;
  }
  std::string archive_path = ProcessPathToSystem(zip_path.Text());
  std::string target = ProcessPathToSystem(target_dir.Text());
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  int error = 0;
  ZipHandle archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &error));
  if (archive == nullptr) return Failed(zip_path);

  // Every name is checked before the first byte is written.
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<PlannedEntry> plan;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    std::vector<std::string> segments;
    if (name == nullptr || !SplitEntryName(name, &segments)) return Failed(zip_path);
    if (segments.empty()) continue;  // "./" and the like name the target itself
    std::string path = segments[0];
    for (size_t s = 1; s < segments.size(); ++s) path += "/" + segments[s];
    size_t length = strlen(name);
    bool is_directory = name[length - 1] == '/' || name[length - 1] == '\\';
    plan.push_back({index, path, is_directory});
  }

  if (!MakeTargetFolder(target)) return Failed(zip_path);
  for (const PlannedEntry& entry : plan) {
    size_t slash = entry.path.rfind('/');
    std::string folder = entry.is_directory           ? entry.path
                         : slash == std::string::npos ? std::string()
                                                      : entry.path.substr(0, slash);
    if (!folder.empty() && !MakeFolders(target, folder)) return Failed(zip_path);
    if (!entry.is_directory &&
        !ExtractFile(archive.get(), entry.index, target + "/" + entry.path)) {
      return Failed(zip_path);
    }
  }
  return 0;
}

int CreateZipViaDotNet(const BmStr& zip_path, OwnedStrArray files, const BmStr& base_dir) {
  BmStr base = base_dir.length != 0 ? base_dir
               : files.count != 0   ? GetParentDirOrEmpty(files.At(0))
                                    : BmStr();
  if (int status = CreateZipThroughHost(zip_path, files, base); status != kDotNetZipUnavailable) {
    return status;
  }
  std::string archive_path = ProcessPathToSystem(zip_path.Text());
  std::string base_path = ProcessPathToSystem(base.Text());
  if (files.count == 0) return WriteEmptyArchive(archive_path) ? 0 : Failed(zip_path);

  int error = 0;
  ZipHandle archive(zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (archive == nullptr) return Failed(zip_path);
  for (uint64_t i = 0; i < files.count; ++i) {
    std::string path = ProcessPathToSystem(files.At(i).Text());
    ZipFolderWalk walk;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) walk.root = std::string(resolved) + "/";
    if (!AddPath(archive.get(), path, EntryNameFor(path, base_path), &walk)) {
      return Failed(zip_path);
    }
  }
  // libzip writes a temporary file beside the archive and renames it over
  // the old one only when everything was written.
  if (zip_close(archive.get()) != 0) return Failed(zip_path);
  (void)archive.release();  // closed
  return 0;
}
