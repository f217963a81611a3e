/*
 * Opens shared libraries and keeps a process-wide list of their handles under module names.
 * PreloadDll looks the name up, moves the current folder to the library's own, loads through
 * LoadLibraryByPath and records the handle; FindPreloadedModule reads the same list later. Both
 * hold modules_lock throughout, which also keeps two preloads from changing the current folder
 * under each other.
 */
#include "host/library_loading.h"

#include <errno.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/thread_error.h"
#include "host/disk_files.h"
#include "host/system_text.h"
#include "platform/shared_library.h"

namespace {

struct PreloadedModule {
  BmStr name;
  void* handle;
};

std::mutex modules_lock;
std::vector<PreloadedModule>& Modules() {
  static std::vector<PreloadedModule> modules;
  return modules;
}

// The caller holds modules_lock. The pointer goes into the vector's storage, so a later push_back
// may invalidate it.
PreloadedModule* FindLocked(const BmStr& name) {
  for (auto& module : Modules()) {
    if (module.name.EqualsNoCase(name)) return &module;
  }
  return nullptr;
}

// The folder part of a path ("" without one).
std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // The root keeps its slash: "/liba.so" gives "/", where substr would give an empty text.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

int LoadLibraryByPath(const BmStr& path, void** module, bool /*altered_search_path*/) {
  std::string system_path = ProcessPathToSystem(path.Text());
  std::string error;
  *module = platform::OpenSharedLibrary(system_path, &error);
  if (*module != nullptr) return 0;
  // access only sorts the failure: its errno makes the status when the file cannot be reached,
  // else the loader's text is raised.
  int status = access(system_path.c_str(), F_OK) != 0 ? StatusFromErrno(errno)
                                                      : RaiseError(BmStr::FromText(error.c_str()));
  return AddErrorParamText(status, "FilePath", path.Text());
}

int PreloadDll(const BmStr& name, const BmStr& path) {
  std::lock_guard<std::mutex> guard(modules_lock);
  if (FindLocked(name) != nullptr) return 0;
  std::string saved = platform::GetCurrentFolder();
  std::string system_path = ProcessPathToSystem(path.Text());
  // A relative path would be read against the library's own folder after
  // the switch: it is made absolute first.
  if (!system_path.empty() && system_path[0] != '/' && !saved.empty()) {
    system_path = saved + "/" + system_path;
  }
  BmStr absolute = BmStr::FromText(system_path.c_str());
  if (int status = SetCurrentDir(BmStr::FromText(ParentFolder(system_path).c_str()))) return status;
  void* handle = nullptr;
  int status = LoadLibraryByPath(absolute, &handle, false);
  // Recorded only after a successful load, so a name that failed can be tried again.
  if (status == 0) Modules().push_back({name, handle});
  int restore = saved.empty() ? 0 : SetCurrentDir(BmStr::FromText(saved.c_str()));
  return status != 0 ? status : restore;
}

void* FindPreloadedModule(const BmStr& name) {
  std::lock_guard<std::mutex> guard(modules_lock);
  PreloadedModule* module = FindLocked(name);
  return module != nullptr ? module->handle : nullptr;
}
