// The registry behind in-process libraries (shared_library.h), shared by
// the open and the symbol lookup.
#pragma once

#include <string>

namespace platform {

// The handle of the table registered for path's last component, or null.
void* OpenInProcessLibrary(const std::string& path);
// Whether handle came from OpenInProcessLibrary; *address receives the
// symbol's address (null when the table lacks it).
bool FindInProcessSymbol(void* handle, const char* name, void** address);

}  // namespace platform
