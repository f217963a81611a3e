/*
 * Finds the user's base folders by trying an XDG variable first and a fixed path below the home
 * folder second. The environment is read at each call, so nothing is cached.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace platform {

namespace {

std::string HomeFolder() {
  const char* home = getenv("HOME");
  // A relative or empty HOME is passed over in favour of the password database.
  if (home != nullptr && home[0] == '/') return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &entry, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

std::string XdgFolder(const char* variable, const char* below_home) {
  const char* value = getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  std::string home = HomeFolder();
  // An empty home stays empty; appending would yield "/.config" at the root.
  return home.empty() ? home : home + below_home;
}

}  // namespace

std::string GetUserConfigHome() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string GetUserDataHome() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }

}  // namespace platform
