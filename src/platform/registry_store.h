// The persistent key store that stands in for the system registry.
//
// One file per root ("<ROOT NAME>.reg", for instance HKEY_LOCAL_MACHINE.reg)
// in the root's folder, holding both views (registry_tree.h). Readers load
// the file without a lock: files are only ever replaced whole by a rename
// (atomic_file.h), so a reader sees one complete state. Writers of a root
// exclude each other, across threads and processes, through flock on
// "<ROOT NAME>.lock" in the same folder, then load, change, and replace the
// file. A damaged file is never overwritten: reads and writes of that root
// fail with EIO until it is repaired or removed.
//
// Folders: the machine roots live in "<program folder>/registry"; the
// current user's root lives in "$XDG_DATA_HOME/tarvo/registry" (else
// "~/.local/share/tarvo/registry" from $HOME or the password database), so
// each user has their own. A folder is created on the first write. Rights
// are those of the file system: a user who cannot write a root's folder
// cannot change that root. Volatile keys are dropped when the machine has
// restarted since they were made (the kernel's boot id differs).
#pragma once

#include <functional>
#include <string>

#include "platform/registry_tree.h"

namespace platform {

enum class RegistryRoot : int { kClassesRoot, kCurrentUser, kLocalMachine, kUsers };

// Points every root at one folder (tests; start-up when a setting says so).
void SetRegistryFolder(const std::string& folder);
// Points one root at a folder.
void SetRegistryRootFolder(RegistryRoot root, const std::string& folder);
// Back to the default folders.
void ResetRegistryFolders();
std::string GetRegistryRootFolder(RegistryRoot root);

// The root's current tree; an empty tree when it has no file yet.
[[nodiscard]] int LoadRegistryRoot(RegistryRoot root, RegistryTree* tree);

// Runs edit on the root's current tree under the root's write lock and
// replaces the file when edit returns 0 and set tree.changed. Returns
// edit's failure, or the errno value of a failed load, lock or write (the
// stored state is then unchanged).
[[nodiscard]] int UpdateRegistryRoot(RegistryRoot root,
                                     const std::function<int(RegistryTree&)>& edit);

// The kernel's identifier of the current boot; empty when unreadable.
std::string CurrentBootId();

}  // namespace platform
