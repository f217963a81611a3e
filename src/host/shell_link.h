// Shell links: on this platform a desktop entry file (.desktop) that
// launches the target.
#pragma once

#include <string>

#include "base/bm_str.h"

// Writes a desktop entry for target with its arguments and icon (each left
// out when empty). A link path ending in ".lnk" (any case) is written with
// ".desktop" in its place, the suffix desktop environments look for; any
// other path is used as given. The entry's name is the file's name without
// its suffix. 3 for an empty target. A failed write: status 20 carries
// FilePath = the link's folder (empty when it has none), others FilePath =
// the link path written. The file is replaced atomically.
[[nodiscard]] int CreateShellLinkFile(const BmStr& link_path, const BmStr& target,
                                      const BmStr& arguments, const BmStr& icon_path);

// The desktop entry text, apart for tests.
std::string MakeDesktopEntryText(const std::string& name, const std::string& target,
                                 const std::string& arguments, const std::string& icon_path);
