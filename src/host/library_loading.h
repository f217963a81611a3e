// Loading native libraries: by path, and preloaded under a module name.
//
// Client libraries (TLS, database clients) are preloaded at start-up from
// the folders the server chooses; the code that uses them then takes the
// preloaded module by its name (FindPreloadedModule) instead of the
// system's search. The preloaded list is process-wide, guarded by one lock,
// and only grows; modules are never released.
#pragma once

#include "base/bm_str.h"

// Loads the library; *module receives its handle. altered_search_path has
// no effect here (the library's own run path finds its dependencies).
// Failure: 20 for a missing file, else the loader's message (8); FilePath =
// path either way.
[[nodiscard]] int LoadLibraryByPath(const BmStr& path, void** module, bool altered_search_path);

// Loads the library at path once per module name (names compared without
// case). The library's folder is the current folder while it loads, as
// libraries loaded from their own folder may expect; the current folder is
// restored afterwards, also after a failure. The load's status comes first,
// else the restore's.
[[nodiscard]] int PreloadDll(const BmStr& name, const BmStr& path);

// The handle preloaded under name (same length, equal without case), or
// null: the caller then loads the library the usual way.
void* FindPreloadedModule(const BmStr& name);
