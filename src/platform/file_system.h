// Files and directories on disk.
//
// Stands in for the system's file functions (create/open with access and
// disposition, attributes, find-first/find-next listings, copy, move,
// delete, directories) over POSIX calls. Paths are bytes as the kernel takes
// them. Every function returns 0 or the errno value of the failure; the
// caller maps it to a status. Not done here: share modes (a file opened by
// one caller never refuses another), and the temporary and not-indexed
// attributes, which this platform does not have.
#pragma once

#include <dirent.h>
#include <errno.h>

#include <cstdint>
#include <string>

namespace platform {

enum class FileAccess { kRead, kReadWrite, kAppendOnly, kNone };

enum class FileDisposition {
  kCreateNew,         // fails with EEXIST when the file exists
  kOpenAlways,        // opens, or creates when missing
  kCreateAlways,      // creates, or truncates an existing file
  kOpenExisting,      // fails with ENOENT when missing
  kTruncateExisting,  // opens an existing file and truncates it
};

// What OpenFile answers for a device, a named pipe or a socket.
inline constexpr int kNotRegularFile = ENODEV;

// Opens path; *fd receives a descriptor closed on exec. A directory is
// refused with EACCES, as the system this stands in for refuses to open one
// as a file; anything else that is not a regular file with kNotRegularFile,
// without waiting for a peer (a named pipe never blocks the open). random_access passes the
// access-pattern hint to the kernel. A created file gets create_mode less the process's umask.
[[nodiscard]] int OpenFile(const std::string& path, FileAccess access, FileDisposition disposition,
                           bool random_access, int* fd, unsigned create_mode = 0666);

struct FileStatus {
  bool is_directory = false;
  bool is_regular = false;  // not a folder, device, pipe or socket
  uint64_t size = 0;
  // Seconds since 1970 UTC. created is the birth time where the file
  // system records one, else the last-write time.
  int64_t created = 0;
  int64_t modified = 0;
};

[[nodiscard]] int GetFileStatus(const std::string& path, FileStatus* status);

// A listing of one directory, "." and ".." left out.
class DirListing {
 public:
  DirListing() = default;
  DirListing(const DirListing&) = delete;
  DirListing& operator=(const DirListing&) = delete;
  ~DirListing() { Close(); }

  [[nodiscard]] int Open(const std::string& directory);
  // The next entry's name and status; false at the end. An entry removed
  // while the listing runs is skipped.
  bool Next(std::string* name, FileStatus* status);
  void Close();
  bool IsOpen() const { return dir_ != nullptr; }

 private:
  DIR* dir_ = nullptr;
};

[[nodiscard]] int SetCurrentDirectory(const std::string& path);
// mode is applied exactly (not through the umask) when not 0; 0 uses the
// default permissions.
[[nodiscard]] int MakeDirectory(const std::string& path, uint32_t mode);
// Adds read and write (and search, for a directory) for group and others.
[[nodiscard]] int GrantAllUsersAccess(const std::string& path);
// Replaces an existing target; the copy keeps the source's permissions and
// last-write time.
[[nodiscard]] int CopyFileData(const std::string& source, const std::string& target);
// Renames a file or directory; EEXIST when the target exists.
[[nodiscard]] int MoveNoReplace(const std::string& source, const std::string& target);
// Renames a file over target in one step (an existing target is replaced,
// never left half-written), then syncs target's folder so the rename
// survives a crash. A failed folder sync is not reported: the rename is
// done by then.
[[nodiscard]] int ReplaceEntry(const std::string& source, const std::string& target);
// Removes a file, or an empty directory.
[[nodiscard]] int DeleteEntry(const std::string& path);

}  // namespace platform
