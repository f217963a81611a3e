// Symbolic links, which the file functions this layer stands in for do not
// show: a tree walk asks here before it enters a folder, so that it never
// leaves the tree through a link.
#pragma once

#include <string>

namespace platform {

// True when the path itself is a symbolic link (the link is not followed).
bool IsSymbolicLink(const std::string& path);

}  // namespace platform
