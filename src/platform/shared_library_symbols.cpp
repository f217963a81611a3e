#include "platform/shared_library_symbols.h"

#include <dlfcn.h>

#include "platform/in_process_library.h"

namespace platform {

void* FindSharedLibrarySymbol(void* handle, const char* name) {
  // A symbol whose address is null cannot be told apart from a missing one
  // here; no callable export has that address.
  void* address = nullptr;
  if (FindInProcessSymbol(handle, name, &address)) return address;
  return handle != nullptr ? dlsym(handle, name) : nullptr;
}

void CloseSharedLibrary(void* handle) {
  void* unused = nullptr;
  if (FindInProcessSymbol(handle, "", &unused)) return;  // in-process tables stay
  if (handle != nullptr) (void)dlclose(handle);          // nothing to do about a failure
}

}  // namespace platform
