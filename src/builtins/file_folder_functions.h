// Folders, deletion, links and temporary files; zip archives; and the
// paths and command line the server runs with. Global only: restricted
// callers are refused, and every path that reaches the disk passes the
// application's path rule.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(SetFileAccessFunction);
TARVO_BUILTIN(CreateDirectoryFunction);
TARVO_BUILTIN(ObtainDirectoryFunction);
TARVO_BUILTIN(CreateShellLinkFunction);
TARVO_BUILTIN(DeleteUrlFunction);
TARVO_BUILTIN(DeleteFileFunction);
TARVO_BUILTIN(DeleteDirectoryFunction);
TARVO_BUILTIN(ObtainTempFileFunction);
TARVO_BUILTIN(ObtainSessionTempFileFunction);
TARVO_BUILTIN(ObtainTempDirectoryPathFunction);

TARVO_BUILTIN(ZipCreateFunction);
TARVO_BUILTIN(ZipExtractFunction);
TARVO_BUILTIN(GZipCompressFunction);

TARVO_BUILTIN(FilePathFunction);
TARVO_BUILTIN(AppDirectoryPathFunction);
TARVO_BUILTIN(GetCommandLineArgsFunction);
TARVO_BUILTIN(AppDataDirectoryPathFunction);
TARVO_BUILTIN(UserDataDirectoryPathFunction);
TARVO_BUILTIN(GetShellFolderPathFunction);
