/*
 * Keeps each registry root in a text file of its own, chooses the folder it lives in, and carries
 * a root between that file and a RegistryTree. An update takes the root's file lock, loads the
 * tree, lets the caller edit it and writes it back only if it was changed. Folder overrides are
 * shared by the whole process under one mutex.
 */
#include "platform/registry_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

#include "platform/atomic_file.h"
#include "platform/program_path.h"
#include "platform/user_folders.h"

namespace platform {

namespace {

constexpr int kRootCount = 4;
// Indexed by the RegistryRoot value, so the order must match the enum. The names are also the file
// names.
constexpr const char* kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

std::mutex& FolderLock() {
  static std::mutex lock;
  return lock;
}

std::string* Folders() {
  static std::string folders[kRootCount];
  return folders;
}

std::string DefaultFolder(RegistryRoot root) {
  std::string machine = GetProgramDirectory() + "/registry";
  if (root != RegistryRoot::kCurrentUser) return machine;
  std::string data_home = GetUserDataHome();
  return data_home.empty() ? machine + "/user" : data_home + "/tarvo/registry";
}

std::string FilePath(RegistryRoot root, const char* suffix) {
  return GetRegistryRootFolder(root) + "/" + kRootNames[static_cast<int>(root)] + suffix;
}

mode_t FileMode(RegistryRoot root) { return root == RegistryRoot::kCurrentUser ? 0600 : 0644; }
mode_t FolderMode(RegistryRoot root) { return root == RegistryRoot::kCurrentUser ? 0700 : 0755; }

// Holds the root's write lock from construction to destruction.
class RootWriteLock {
 public:
  explicit RootWriteLock(RegistryRoot root) {
    error_ = MakeFolderPath(GetRegistryRootFolder(root), FolderMode(root));
    if (error_ != 0) return;
    // The lock sits on a file of its own because a write replaces the .reg file by rename: a lock
    // on the old file would not hold off a writer that opens the new one.
    fd_ = open(FilePath(root, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, FileMode(root));
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        return;
      }
    }
  }
  ~RootWriteLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace

void SetRegistryFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(FolderLock());
  for (int i = 0; i < kRootCount; ++i) Folders()[i] = folder;
}

void SetRegistryRootFolder(RegistryRoot root, const std::string& folder) {
  std::lock_guard<std::mutex> guard(FolderLock());
  Folders()[static_cast<int>(root)] = folder;
}

void ResetRegistryFolders() { SetRegistryFolder(std::string()); }

std::string GetRegistryRootFolder(RegistryRoot root) {
  {
    std::lock_guard<std::mutex> guard(FolderLock());
    const std::string& folder = Folders()[static_cast<int>(root)];
    // An empty entry means no override, which is how ResetRegistryFolders brings back the
    // defaults.
    if (!folder.empty()) return folder;
  }
  return DefaultFolder(root);
}

std::string CurrentBootId() {
  std::string id;
  if (ReadWholeFile("/proc/sys/kernel/random/boot_id", &id) != 0) return {};
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

int LoadRegistryRoot(RegistryRoot root, RegistryTree* tree) {
  std::string bytes;
  // Set before the file is read, so that volatile keys made later in this tree carry the current
  // boot's id even when there is no file yet.
  tree->boot_id = CurrentBootId();
  int error = ReadWholeFile(FilePath(root, ".reg"), &bytes);
  if (error == ENOENT || error == ENOTDIR) {
    // No file yet, or no folder: an empty root.
    return tree->Parse("tarvo-registry 1\nend\n", {});
  }
  if (error != 0) return error;
  return tree->Parse(bytes, tree->boot_id);
}

int UpdateRegistryRoot(RegistryRoot root, const std::function<int(RegistryTree&)>& edit) {
  RootWriteLock lock(root);
  if (lock.error() != 0) return lock.error();
  RegistryTree tree;
  int error = LoadRegistryRoot(root, &tree);
  if (error != 0) return error;
  error = edit(tree);
  // Create and Delete set changed, but SetValue and RemoveValue work on a node alone: an edit that
  // uses only those must set it itself, or nothing is written.
  if (error != 0 || !tree.changed) return error;
  return WriteFileAtomically(FilePath(root, ".reg"), tree.Serialize(), FileMode(root));
}

}  // namespace platform
