/*
 * Converts paths to the system's form, calls the platform layer and maps its error numbers to
 * statuses, attaching a path where the status calls for one. MapFailure serves operations on one
 * path and MapCopyFailure those on two. The open functions also build a small stack of
 * reference-counted streams: a TWinFile that takes over the descriptor and, on request, a cache
 * above it with a reference of its own.
 */
#include "host/disk_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "base/raise_error.h"
#include "base/t_cache_reader.h"
#include "base/t_cache_writer.h"
#include "base/t_win_file.h"
#include "base/thread_error.h"
#include "host/dir_enumerator.h"
#include "host/system_text.h"
#include "platform/file_system.h"
#include "platform/program_path.h"
#include "util/temp_file_name.h"

namespace {

constexpr const char* kFilePath = "FilePath";

// The status of a failed call, with FilePath = path when the status is one
// of those listed.
int MapFailure(int error, const BmStr& path, std::initializer_list<int> with_path) {
  int status = StatusFromErrno(error);
  for (int s : with_path) {
    if (s == status) return AddErrorParamText(status, kFilePath, path.Text());
  }
  return status;
}

// The text before the last '/' (or '\'), a trailing one ignored; 12 when
// there is none or only one at the start.
int ParentDirOf(const BmStr& path, BmStr* parent) {
  std::string text = path.Text();
  // Just one separator is dropped: "a/b/" gives "a", while "/a" and "a" have no parent here and
  // give 12.
  if (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  size_t slash = text.find_last_of("/\\");
  if (slash == std::string::npos || slash == 0) return 12;
  parent->AssignText(text.substr(0, slash).c_str());
  return 0;
}

// A path without a parent gives an empty text instead of a failure, since callers want it just as
// the parameter of an error they already have.
BmStr ParentDirOrEmpty(const BmStr& path) {
  BmStr parent;
  if (ParentDirOf(path, &parent) != 0) parent.Free();
  return parent;
}

// The failure of a copy or a move: a missing source names the source, a
// missing target folder names that folder.
int MapCopyFailure(int error, const BmStr& source, const BmStr& target) {
  int status = StatusFromErrno(error);
  // The error number does not say which path was missing, so the source is examined again; the
  // answer describes the disk after the failure, not during it.
  if (status == 20) {
    platform::FileStatus st;
    bool source_exists = platform::GetFileStatus(ProcessPathToSystem(source.Text()), &st) == 0;
    BmStr named = source_exists ? ParentDirOrEmpty(target) : source;
    return AddErrorParamText(status, kFilePath, named.Text());
  }
  if (status == 10) return AddErrorParamText(status, kFilePath, target.Text());
  return status;
}

// Create without open means the file must be new, and truncate then has no effect. With both,
// truncate chooses between create-always and open-always. Without create the file must exist,
// whether or not the open flag is set.
platform::FileDisposition DispositionOf(uint32_t flags) {
  bool create = (flags & kFileCreate) != 0;
  bool open = (flags & kFileOpenExisting) != 0;
  bool truncate = (flags & kFileTruncate) != 0;
  if (create && !open) return platform::FileDisposition::kCreateNew;
  if (create) {
    return truncate ? platform::FileDisposition::kCreateAlways
                    : platform::FileDisposition::kOpenAlways;
  }
  return truncate ? platform::FileDisposition::kTruncateExisting
                  : platform::FileDisposition::kOpenExisting;
}

// The append flag counts in read-write mode alone; with read mode it does not change the access. A
// mode other than these two asks for no access.
platform::FileAccess AccessOf(int mode, uint32_t flags) {
  if (mode == kFileModeRead) return platform::FileAccess::kRead;
  if (mode == kFileModeReadWrite) {
    return (flags & kFileAppend) != 0 ? platform::FileAccess::kAppendOnly
                                      : platform::FileAccess::kReadWrite;
  }
  return platform::FileAccess::kNone;
}

}  // namespace

BmStr GetAppDirectoryPath() {
  std::string dir = platform::GetProgramDirectory();
  return SystemToProcessText(dir.data(), dir.size());
}

int SetCurrentDir(const BmStr& path) {
  int error = platform::SetCurrentDirectory(ProcessPathToSystem(path.Text()));
  return error == 0 ? 0 : MapFailure(error, path, {19, 20});
}

bool IsDirectoryOnDisk(const BmStr& path) {
  platform::FileStatus st;
  int error = platform::GetFileStatus(ProcessPathToSystem(path.Text()), &st);
  if (error == 0) return st.is_directory;
  // A denied path counts as a directory, so true does not prove that it can be listed.
  return error == EACCES || error == EPERM;
}

int GetWin32FileInfo(const BmStr& path, BmFileInfo* info) {
  platform::FileStatus st;
  // An empty path is treated as missing without asking the system.
  int error =
      path.IsEmpty() ? ENOENT : platform::GetFileStatus(ProcessPathToSystem(path.Text()), &st);
  if (error != 0) return MapFailure(error, path, {19, 20});
  std::string text = path.Text();
  if (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  size_t slash = text.find_last_of("/\\");
  // "a/b/" gives "b", a text without a separator is the name itself, and "/" alone leaves an empty
  // name.
  info->name.AssignText(text.c_str() + (slash == std::string::npos ? 0 : slash + 1));
  info->isDirectory = st.is_directory;
  info->created = FileTimeToDateTime(st.created);
  info->modified = FileTimeToDateTime(st.modified);
  info->size = st.is_directory ? 0 : st.size;
  return 0;
}

int CheckFilePath(const BmStr& path) {
  if (path.IsEmpty()) return RaiseError("Empty file path");
  // The check for an empty path above keeps this index in range.
  char last = path.data[path.length - 1];
  if (last == ' ' || last == '.') {
    // The error is raised first because the parameter is added to the current error.
    int status = RaiseError("Invalid file name");
    return AddErrorParamText(status, kFilePath, path.Text());
  }
  if (strstr(path.Text(), ":$") != nullptr) return RaiseError("Invalid file name");
  return 0;
}

int OpenWin32FileStream(const BmStr& path, TFile** out, int mode, uint32_t flags) {
  *out = nullptr;
  if (int status = CheckFilePath(path)) return status;
  if ((flags & (kFileCreate | kFileOpenExisting)) == 0) flags |= kFileOpenExisting;
  int fd = -1;
  int error = platform::OpenFile(ProcessPathToSystem(path.Text()), AccessOf(mode, flags),
                                 DispositionOf(flags), (flags & kFileRandomAccess) != 0, &fd);
  // This result belongs to the platform layer and not to errno, so it is handled before the errno
  // mapping.
  if (error == platform::kNotRegularFile) {
    const int status = RaiseError(StrConcat(path, BmStr::FromText(" is not a regular file")));
    return AddErrorParamText(status, kFilePath, path.Text());
  }
  if (error != 0) return MapFailure(error, path, {19, 20, 9, 10});
  // From here the descriptor belongs to the TWinFile; it is closed by hand just when that object
  // could not be made.
  auto* file = new (std::nothrow) TWinFile(fd);
  if (file == nullptr) {
    close(fd);
    return 5;
  }
  // The move to the end comes before a cache is added, so the cache is built over a file already
  // in position.
  if ((flags & kFileAppend) != 0 && file->SetIOPos(0, 2) != 0) {
    file->Release();
    return 3;
  }
  TFile* stream = file;
  // The read cache wins when both cache flags are set.
  if ((flags & kFileReadCache) != 0) {
    stream = new (std::nothrow) TCacheReader(file);
  } else if ((flags & kFileWriteCache) != 0) {
    stream = new (std::nothrow) TCacheWriter(file);
  }
  // Also true when the cache could not be allocated, as null differs from file too. The one
  // Release then drops the last reference instead of leaving it to a cache.
  if (stream != file) {
    file->Release();  // the cache holds the file's only reference now
    if (stream == nullptr) return 5;
  }
  *out = stream;
  return 0;
}

int CreateNewFileStream(BmStr* path, TFile** out, uint32_t flags, const char* suffix) {
  *out = nullptr;
  if (int status = MakeTempFileName(path, suffix)) return status;
  // The name is just a text until the file exists. Create-new fails when another process has taken
  // it meanwhile, and no second name is tried.
  int fd = -1;
  // Private to this user: the temporary folder is shared by every user.
  int error =
      platform::OpenFile(ProcessPathToSystem(path->Text()), platform::FileAccess::kReadWrite,
                         platform::FileDisposition::kCreateNew, false, &fd, 0600);
  if (error != 0) return StatusFromErrno(error);
  auto* file = new (std::nothrow) TWinFile(fd);
  if (file == nullptr) {
    close(fd);
    return 5;
  }
  if ((flags & kFileWriteCache) == 0) {
    *out = file;
    return 0;
  }
  TFile* cache = new (std::nothrow) TCacheWriter(file);
  file->Release();  // the cache holds the file's only reference now
  // The new file is still on disk under *path at this point, for the caller to remove.
  if (cache == nullptr) return 5;
  *out = cache;
  return 0;
}

int CreateDirectoryPath(const BmStr& path) {
  int error = platform::MakeDirectory(ProcessPathToSystem(path.Text()), 0);
  if (error == 0) return 0;
  int status = StatusFromErrno(error);
  // For "a/b/c" the parameter is "a/b"; for a bare "c" it is empty.
  if (status == 20) return AddErrorParamText(status, kFilePath, ParentDirOrEmpty(path).Text());
  if (status == 8 || status == 9 || status == 19) {
    return AddErrorParamText(status, kFilePath, path.Text());
  }
  return status;
}

int CreateDirectoryWithUsersAccess(const BmStr& path, bool grant_users) {
  int error = platform::MakeDirectory(ProcessPathToSystem(path.Text()), grant_users ? 0777 : 0);
  return error == 0 ? 0 : MapFailure(error, path, {9, 19});
}

int GrantUsersFileAccess(const BmStr& path) {
  int error = platform::GrantAllUsersAccess(ProcessPathToSystem(path.Text()));
  // No FilePath is added here, so a caller that wants the path in the error has to add it.
  return error == 0 ? 0 : StatusFromErrno(error);
}

int CopyFileOnDisk(const BmStr& source, const BmStr& target) {
  int error = platform::CopyFileData(ProcessPathToSystem(source.Text()),
                                     ProcessPathToSystem(target.Text()));
  return error == 0 ? 0 : MapCopyFailure(error, source, target);
}

int MoveFileOnDisk(const BmStr& source, const BmStr& target) {
  int error = platform::MoveNoReplace(ProcessPathToSystem(source.Text()),
                                      ProcessPathToSystem(target.Text()));
  return error == 0 ? 0 : MapCopyFailure(error, source, target);
}

int ReplaceFileOnDisk(const BmStr& source, const BmStr& target) {
  int error = platform::ReplaceEntry(ProcessPathToSystem(source.Text()),
                                     ProcessPathToSystem(target.Text()));
  return error == 0 ? 0 : MapCopyFailure(error, source, target);
}

int DeleteFileOnDisk(const BmStr& path) {
  int error = platform::DeleteEntry(ProcessPathToSystem(path.Text()));
  // Other statuses pass through without the path.
  return error == 0 ? 0 : MapFailure(error, path, {10, 19, 20});
}
