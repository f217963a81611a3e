/*
 * Wraps the Linux file calls and reports failures as errno values, except for Next, which returns
 * false at the end of a listing. StatAt serves both single paths and listings, so a link is
 * described the same way in both. OpenFile hands out a descriptor only for a regular file, and the
 * caller then owns it. A DirListing is opened, read with Next until that returns false, and
 * closed; opening it again closes the earlier listing first.
 */
#include "platform/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

// Keeps a failure from being returned as 0, which callers read as success.
int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

void FillStatus(const struct statx& sx, FileStatus* status) {
  status->is_directory = S_ISDIR(sx.stx_mode);
  status->is_regular = S_ISREG(sx.stx_mode);
  status->size = sx.stx_size;
  status->modified = sx.stx_mtime.tv_sec;
  // A file system that records no creation time leaves the STATX_BTIME bit clear; the modification
  // time then takes its place.
  status->created = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
}

int StatAt(int dirfd, const char* path, FileStatus* status) {
  struct statx sx;
  unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  // Flags of 0 follow links, so a link to a folder is reported as a folder. A relative path is
  // looked up from dirfd, which lets a listing work from any current directory.
  if (statx(dirfd, path, 0, mask, &sx) == 0) {
    FillStatus(sx, status);
    return 0;
  }
  // A link whose target is gone still is an entry.
  if (errno == ENOENT && statx(dirfd, path, AT_SYMLINK_NOFOLLOW, mask, &sx) == 0) {
    FillStatus(sx, status);
    return 0;
  }
  return ErrnoOr(EIO);
}

// The error is passed in by value, so it is read from errno before close can change it.
int CloseKeepingError(int fd, int error) {
  close(fd);
  return error;
}

}  // namespace

int OpenFile(const std::string& path, FileAccess access, FileDisposition disposition,
             bool random_access, int* fd, unsigned create_mode) {
  int flags = O_CLOEXEC;
  switch (access) {
    case FileAccess::kRead:
      flags |= O_RDONLY;
      break;
    case FileAccess::kReadWrite:
      flags |= O_RDWR;
      break;
    case FileAccess::kAppendOnly:
      flags |= O_WRONLY | O_APPEND;
      break;
    case FileAccess::kNone:
      // kNone still opens for reading and so needs read permission on the file.
      flags |= O_RDONLY;
      break;
  }
  switch (disposition) {
    case FileDisposition::kCreateNew:
      // With O_EXCL an existing name, even a link that leads nowhere, fails with EEXIST.
      flags |= O_CREAT | O_EXCL;
      break;
    case FileDisposition::kOpenAlways:
      flags |= O_CREAT;
      break;
    case FileDisposition::kCreateAlways:
      flags |= O_CREAT | O_TRUNC;
      break;
    case FileDisposition::kOpenExisting:
      break;
    case FileDisposition::kTruncateExisting:
      flags |= O_TRUNC;
      break;
  }
  // Non-blocking for the open only: a named pipe without a writer would
  // otherwise hold the caller (and a stop signal) for ever.
  int opened = open(path.c_str(), flags | O_NONBLOCK, static_cast<mode_t>(create_mode));
  if (opened < 0) return ErrnoOr(EIO);
  struct stat st;
  // Asks the descriptor and not the path, so the checks below concern the file that was really
  // opened.
  if (fstat(opened, &st) != 0) return CloseKeepingError(opened, ErrnoOr(EIO));
  // A folder can be opened for reading without an error, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) return CloseKeepingError(opened, EACCES);
  if (!S_ISREG(st.st_mode)) return CloseKeepingError(opened, kNotRegularFile);
  // Takes away O_NONBLOCK alone; the other status flags, O_APPEND among them, must survive.
  if (fcntl(opened, F_SETFL, fcntl(opened, F_GETFL) & ~O_NONBLOCK) != 0) {
    return CloseKeepingError(opened, ErrnoOr(EIO));
  }
  if (random_access) (void)posix_fadvise(opened, 0, 0, POSIX_FADV_RANDOM);  // a hint only
  *fd = opened;
  return 0;
}

int GetFileStatus(const std::string& path, FileStatus* status) {
  return StatAt(AT_FDCWD, path.c_str(), status);
}

int DirListing::Open(const std::string& directory) {
  Close();
  dir_ = opendir(directory.c_str());
  return dir_ != nullptr ? 0 : ErrnoOr(EIO);
}

bool DirListing::Next(std::string* name, FileStatus* status) {
  if (dir_ == nullptr) return false;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir_);
    if (entry == nullptr) return false;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (StatAt(dirfd(dir_), entry->d_name, status) != 0) continue;  // gone meanwhile
    *name = entry->d_name;
    return true;
  }
}

void DirListing::Close() {
  if (dir_ != nullptr) closedir(dir_);
  // Makes a second Close harmless and lets Next return false after it.
  dir_ = nullptr;
}

int SetCurrentDirectory(const std::string& path) {
  return chdir(path.c_str()) == 0 ? 0 : ErrnoOr(EIO);
}

int MakeDirectory(const std::string& path, uint32_t mode) {
  if (mkdir(path.c_str(), mode != 0 ? mode : 0777) != 0) return ErrnoOr(EIO);
  // mkdir takes the umask's bits out of the mode, so chmod sets a requested mode exactly. Mode 0
  // asks for 0777 less the umask.
  if (mode != 0 && chmod(path.c_str(), mode) != 0) return ErrnoOr(EIO);
  return 0;
}

int GrantAllUsersAccess(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return ErrnoOr(EIO);
  // Bits are only added: a file with 0640 becomes 0666 and a folder with 0750 becomes 0777, as a
  // folder also needs the execute bit to be entered.
  mode_t add = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
  if (S_ISDIR(st.st_mode)) add |= S_IXGRP | S_IXOTH;
  return chmod(path.c_str(), st.st_mode | add) == 0 ? 0 : ErrnoOr(EIO);
}

int CopyFileData(const std::string& source, const std::string& target) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ErrnoOr(EIO);
  struct stat st;
  if (fstat(in, &st) != 0) return CloseKeepingError(in, ErrnoOr(EIO));
  if (S_ISDIR(st.st_mode)) return CloseKeepingError(in, EACCES);
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) return CloseKeepingError(in, ErrnoOr(EIO));
  int error = 0;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = ErrnoOr(EIO);
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest is offered again from done onwards.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        error = ErrnoOr(EIO);
        break;
      }
      done += w;
    }
    if (error != 0) break;
  }
  if (error == 0) {
    (void)fchmod(out, st.st_mode & 07777);  // an existing target keeps its own owner
    // Set after the last write, which would otherwise move the modification time to now.
    timespec times[2] = {st.st_atim, st.st_mtim};
    (void)futimens(out, times);
  }
  close(in);
  // Some file systems report a failed write only at close, so its result counts too, unless an
  // earlier error is already held.
  if (close(out) != 0 && error == 0) error = ErrnoOr(EIO);
  return error;
}

int MoveNoReplace(const std::string& source, const std::string& target) {
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // Other errors are final, among them EEXIST for a target that is already there.
  if (errno != EINVAL && errno != ENOSYS) return ErrnoOr(EIO);
  // A file system without the no-replace rename: a link cannot replace
  // either. Directories cannot be linked; they move only when nothing is
  // in the way.
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return ErrnoOr(EIO);
  if (!S_ISDIR(st.st_mode)) {
    // link fails with EEXIST when the target exists. Until unlink succeeds, the file has both
    // names.
    if (link(source.c_str(), target.c_str()) != 0) return ErrnoOr(EIO);
    return unlink(source.c_str()) == 0 ? 0 : ErrnoOr(EIO);
  }
  // lstat also sees a link that leads nowhere, so that counts as being in the way.
  if (lstat(target.c_str(), &st) == 0) return EEXIST;
  return rename(source.c_str(), target.c_str()) == 0 ? 0 : ErrnoOr(EIO);
}

int ReplaceEntry(const std::string& source, const std::string& target) {
  if (rename(source.c_str(), target.c_str()) != 0) return ErrnoOr(EIO);
  // The new name is recorded in the target's folder, so that folder is synced: "out" for
  // "out/a.txt", "." for "a.txt" and "/" for "/a.txt".
  const size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);  // the rename is done; a failed sync only weakens durability
    close(dir);
  }
  return 0;
}

int DeleteEntry(const std::string& path) {
  struct stat st;
  // lstat does not follow a link, so a link to a folder is unlinked and its target stays. A folder
  // must be empty for rmdir to succeed.
  if (lstat(path.c_str(), &st) != 0) return ErrnoOr(EIO);
  int result = S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
  return result == 0 ? 0 : ErrnoOr(EIO);
}

}  // namespace platform
