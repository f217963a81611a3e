// Exported symbols of a loaded shared library, and the library's release.
//
// Stands in for the system's procedure lookup by narrow name and its module
// release. Each open of a library (shared_library.h) counts once; closing
// the last count may unload it, after which every address found in it is
// invalid.
#pragma once

namespace platform {

// The address of the exported name, or null when the library has none.
void* FindSharedLibrarySymbol(void* handle, const char* name);

// Drops one count of a handle from OpenSharedLibrary; null is ignored.
void CloseSharedLibrary(void* handle);

}  // namespace platform
