// The current user's folders after the XDG base-directory rules.
//
// Stands in for the shell's per-user known folders: the roaming
// application-data folder is the configuration home ($XDG_CONFIG_HOME,
// else ~/.config) and the local application-data folder is the data home
// ($XDG_DATA_HOME, else ~/.local/share). A relative XDG value is ignored,
// as the rules say. The home folder is $HOME, else the password database's
// entry of the real user. Nothing is created here.
#pragma once

#include <string>

namespace platform {

// Empty when no absolute home folder can be found.
std::string GetUserConfigHome();
std::string GetUserDataHome();

}  // namespace platform
