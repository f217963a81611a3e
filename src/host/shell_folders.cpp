/*
 * Finds the user's data folders by asking the registry first and the platform's folder lookup
 * second. The application identifier, which comes through a hook, only helps to choose between the
 * local and the roaming folder; it is never part of the answer.
 */
#include "host/shell_folders.h"

#include <errno.h>

#include <string>

#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "host/disk_files.h"
#include "host/reg_key.h"
#include "host/system_text.h"
#include "platform/user_folders.h"

namespace {

constexpr const char* kShellFoldersKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

}  // namespace

ShellFolderHooks& GetShellFolderHooks() {
  static ShellFolderHooks hooks;
  return hooks;
}

BmStr QueryShellFolderPath() {
  std::string folder = platform::GetUserConfigHome();
  if (folder.empty()) {
    // The lookup gives only an empty text and no error code, so ENOENT supplies the message.
    int status = StatusFromErrno(ENOENT);
    BmStr text = GetFailureText(status);
    WriteHostMessage(text.Text());
    return BmStr();
  }
  return SystemToProcessText(folder);
}

BmStr GetLocalAppDataFromRegistry() {
  BmStr key = BmStr::FromText(kShellFoldersKey);
  BmStr path = GetRegStrValue(kHkeyCurrentUser, key, 0, BmStr::FromText("Local Settings"));
  if (path.length == 0) {
    path = GetRegStrValue(kHkeyCurrentUser, key, 0, BmStr::FromText("Local AppData"));
  }
  if (path.length == 0) path = SystemToProcessText(platform::GetUserDataHome());
  return path;
}

BmStr GetUserDataDirectoryPath() {
  BmStr local = GetLocalAppDataFromRegistry();
  auto app_id_hook = GetShellFolderHooks().current_application_id;
  BmStr app_id = app_id_hook != nullptr ? app_id_hook() : BmStr();
  if (app_id.length == 0) return QueryShellFolderPath();

  std::string candidate;
  if (local.length != 0) {
    // A '/' first makes the identifier absolute; a '\' first (settings
    // written on Windows) is dropped and the rest is below the folder.
    std::string id(app_id.Text(), app_id.length);
    // Read before the backslashes are turned, or "\Shop\Desk" could pass for absolute; it becomes
    // "Shop/Desk" below the local folder. The identifier is not empty here, so id[0] is a real
    // character.
    bool absolute = id[0] == '/';
    if (id[0] == '\\') id.erase(0, 1);
    for (char& c : id) {
      if (c == '\\') c = '/';
    }
    if (absolute) {
      candidate = id;
    } else {
      candidate.assign(local.Text(), local.length);
      if (candidate.back() != '/' && candidate.back() != '\\') candidate += '/';
      candidate += id;
    }
  }
  // The candidate is only a probe: if "/home/u/.local/share/Shop/Desk" is a directory, the answer
  // is "/home/u/.local/share". Without a local folder the candidate stays empty, even for an
  // absolute identifier.
  if (!candidate.empty() && IsDirectoryOnDisk(BmStr::FromText(candidate.c_str()))) return local;
  return QueryShellFolderPath();
}
