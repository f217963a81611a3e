/*
 * Keeps a mutex-guarded, process-wide list of symbol tables that can be opened like shared
 * libraries. Registering a table appends an entry and retires earlier ones with the same file
 * name. Opening hands out the entry's address as the handle, and symbol lookup finds the entry by
 * that address, so a handle still resolves after its table is unregistered.
 */
#include "platform/in_process_library.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/shared_library.h"

namespace platform {
namespace {

struct Library {
  std::string file_name;
  std::vector<std::pair<std::string, void*>> symbols;
  bool registered = true;
};

std::mutex registry_lock;
// Handles point into these entries, so they live as long as the process.
std::vector<std::unique_ptr<Library>>& Libraries() {
  static auto* libraries = new std::vector<std::unique_ptr<Library>>();
  return *libraries;
}

void UnregisterLocked(const std::string& file_name) {
  for (auto& library : Libraries()) {
    if (library->file_name == file_name) library->registered = false;
  }
}

}  // namespace

void RegisterInProcessLibrary(const std::string& file_name, const InProcessSymbol* symbols,
                              size_t count) {
  auto library = std::make_unique<Library>();
  library->file_name = file_name;
  for (size_t i = 0; i < count; ++i)
    library->symbols.emplace_back(symbols[i].name, symbols[i].address);
  std::lock_guard<std::mutex> guard(registry_lock);
  // Must precede the push, or the new table would match its own name and be retired too.
  UnregisterLocked(file_name);
  Libraries().push_back(std::move(library));
}

void UnregisterInProcessLibrary(const std::string& file_name) {
  std::lock_guard<std::mutex> guard(registry_lock);
  UnregisterLocked(file_name);
}

void* OpenInProcessLibrary(const std::string& path) {
  size_t slash = path.rfind('/');
  // "/opt/a/libx.so" is looked up as "libx.so".
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::lock_guard<std::mutex> guard(registry_lock);
  for (auto& library : Libraries()) {
    if (library->registered && library->file_name == name) return library.get();
  }
  return nullptr;
}

bool FindInProcessSymbol(void* handle, const char* name, void** address) {
  std::lock_guard<std::mutex> guard(registry_lock);
  for (auto& library : Libraries()) {
    // Addresses are only compared, so a foreign handle is never dereferenced.
    if (library.get() != handle) continue;
    *address = nullptr;
    // No early exit: the last of duplicate names wins.
    for (auto& symbol : library->symbols) {
      if (symbol.first == name) *address = symbol.second;
    }
    return true;
  }
  return false;
}

}  // namespace platform
