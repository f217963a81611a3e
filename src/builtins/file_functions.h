// Files from scripts: names, sizes, dates and tests, directory listings,
// whole files and byte ranges, text files, copies, moves and URL mappings.
// Everything goes through util's layered file access; a restricted caller
// is refused before anything is read, and paths that reach the disk pass
// the application's path rule (CheckPathAllowed).
#pragma once

#include "builtins/builtin_constructors.h"

// Names, sizes, dates and tests.
TARVO_BUILTIN(UrlFileNameFunction);
TARVO_BUILTIN(FileNameFunction);
TARVO_BUILTIN(ParentDirectoryFunction);
TARVO_BUILTIN(UrlFileSizeFunction);
TARVO_BUILTIN(FileSizeFunction);
TARVO_BUILTIN(UrlModDateFunction);
TARVO_BUILTIN(GetFileCreationDateFunction);
TARVO_BUILTIN(GetFileModDateFunction);
TARVO_BUILTIN(FileExistsFunction);
TARVO_BUILTIN(FilePathExistsFunction);
TARVO_BUILTIN(IsAbsoluteFilePathFunction);
TARVO_BUILTIN(FileIsBusyFunction);
TARVO_BUILTIN(PathIsDirectoryFunction);
TARVO_BUILTIN(IsDirectoryFunction);

// Directory listing.
TARVO_BUILTIN(ReadDirectoryFunction);
TARVO_BUILTIN(ReadDirectoryByPathFunction);

// File data, copies, moves and URL mappings.
TARVO_BUILTIN(LoadFileDataFunction);
TARVO_BUILTIN(LoadFileDataRangeFunction);
TARVO_BUILTIN(PutFileDataFunction);
TARVO_BUILTIN(PutFileDataRangeFunction);
TARVO_BUILTIN(LoadFileTextFunction);
TARVO_BUILTIN(PutFileTextFunction);
TARVO_BUILTIN(CopyUrlFunction);
TARVO_BUILTIN(CopyFileFunction);
TARVO_BUILTIN(MoveFileFunction);
TARVO_BUILTIN(AddUrlMappingFunction);
