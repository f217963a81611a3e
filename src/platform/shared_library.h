// Shared libraries.
//
// Stands in for the system's library loading: dlopen with every symbol
// bound at once and kept local to the library, so that two libraries may
// define the same names. Libraries are never unloaded. Not done here: the
// system's altered search order (a library's own dependencies are found
// through its run path, as the dynamic linker does).
//
// In-process libraries: a file name and a table of named entry points,
// consulted before dlopen. A path whose last component equals a registered
// name opens that table; the handle stays valid for the process (entries
// are never freed), and closing it does nothing. Used where a vendor
// library has no build for this system; the program registers none.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The library's handle, or null with *error set to the loader's message.
void* OpenSharedLibrary(const std::string& path, std::string* error);

struct InProcessSymbol {
  const char* name;
  void* address;
};

// Registers symbols (copied) under file_name, replacing an earlier table of
// that name for later opens; handles opened before keep their table.
void RegisterInProcessLibrary(const std::string& file_name, const InProcessSymbol* symbols,
                              size_t count);
// Later opens of file_name go to the system again.
void UnregisterInProcessLibrary(const std::string& file_name);

// The current folder; empty when it cannot be read.
std::string GetCurrentFolder();

}  // namespace platform
