// Shared libraries.
//
// Stands in for the system's library loading: dlopen with every symbol
// bound at once and kept local to the library, so that two libraries may
// define the same names. Libraries are never unloaded. Not done here: the
// system's altered search order (a library's own dependencies are found
// through its run path, as the dynamic linker does).
#pragma once

#include <string>

namespace platform {

// The library's handle, or null with *error set to the loader's message.
void* OpenSharedLibrary(const std::string& path, std::string* error);

// The current folder; empty when it cannot be read.
std::string GetCurrentFolder();

}  // namespace platform
