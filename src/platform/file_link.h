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

// An absolute path ('\\' read as '/') with "." and ".." taken away and
// every symbolic link of its existing part replaced by its target, one
// component at a time, so that neither a ".." nor a link can lead out of a
// folder the text seems to be in; the part that does not exist yet is
// kept as written. False for a relative path, one holding a zero byte and
// a link that leads nowhere (a write through it would land anywhere).
bool ResolvePathLinks(const std::string& path, std::string* out);
// Whether a resolved path is the resolved folder dir or lies in it, on a
// name boundary, case-sensitively.
bool PathIsWithin(const std::string& path, const std::string& dir);

}  // namespace platform
