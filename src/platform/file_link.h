// Symbolic links, which the file functions this layer stands in for do not
// show: a tree walk asks here before it enters a folder, so that it never
// leaves the tree through a link.
#pragma once

#include <string>

namespace platform {

// True when the path itself is a symbolic link (the link is not followed).
bool IsSymbolicLink(const std::string& path);
// The absolute path with every link, "." and ".." resolved (realpath(3));
// false when some part does not exist or cannot be read.
bool ResolveRealPath(const std::string& path, std::string* out);

}  // namespace platform
