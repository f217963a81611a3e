/*
 * Opens libraries, trying the in-process tables before the system loader, and reads the current
 * folder.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "platform/in_process_library.h"

namespace platform {

void* OpenSharedLibrary(const std::string& path, std::string* error) {
  if (void* library = OpenInProcessLibrary(path)) return library;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Kept in a variable because dlerror clears its message, so a second call would give null.
    const char* text = dlerror();
    *error = text != nullptr ? text : "cannot load " + path;
  }
  return handle;
}

std::string GetCurrentFolder() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

}  // namespace platform
