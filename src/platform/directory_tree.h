// Removing a whole directory tree.
#pragma once

#include <string>

namespace platform {

// Deletes path and, when it is a directory, everything below it. Symbolic
// links are removed, never followed. Goes on past entries it cannot
// delete and returns the first errno value met, or 0.
[[nodiscard]] int DeleteDirectoryTree(const std::string& path);

}  // namespace platform
