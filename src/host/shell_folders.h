// The current user's application-data folders.
//
// This platform's shell folders are the XDG base directories
// (platform/user_folders.h): the roaming application-data folder is the
// configuration home (~/.config), the local one the data home
// (~/.local/share). The values "Local Settings" and "Local AppData" of the
// current user's registry key
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders" still
// take precedence where someone has set them. There is no server edition
// of this system, so the per-user data directory always follows the
// workstation rules. Nothing is created here; any thread may call.
#pragma once

#include "base/bm_str.h"

// Set by the application layer at start-up: the identifier of the calling
// thread's application (in multi-tenant mode the tenant's, else the
// process's). Null reads as an empty identifier.
struct ShellFolderHooks {
  BmStr (*current_application_id)() = nullptr;
};
ShellFolderHooks& GetShellFolderHooks();

// The roaming application-data folder. When there is none (no home folder)
// the failure is written as a host message and the text is empty.
BmStr QueryShellFolderPath();

// The registry's "Local Settings", else "Local AppData", else the local
// application-data folder; empty when none is known.
BmStr GetLocalAppDataFromRegistry();

// The local application-data folder when the application's folder exists
// in it (the application identifier below that folder, '\' read as '/' and
// a leading '\' dropped; an identifier beginning with '/' stands for
// itself); otherwise, and when the application has no identifier,
// QueryShellFolderPath.
BmStr GetUserDataDirectoryPath();
