#include "platform/mimalloc_library.h"

#include <dlfcn.h>

namespace platform {
namespace {

void* gDefaultHeapFn = nullptr;  // mi_heap_get_default
void* gHeapCollectFn = nullptr;  // mi_heap_collect

void CollectDefaultHeap(bool force) {
  auto get_default = reinterpret_cast<void* (*)()>(gDefaultHeapFn);
  auto collect = reinterpret_cast<void (*)(void*, bool)>(gHeapCollectFn);
  collect(get_default(), force);
}

template <typename Fn>
bool Bind(void* lib, const char* name, Fn* out) {
  void* sym = dlsym(lib, name);
  *out = reinterpret_cast<Fn>(sym);
  return sym != nullptr;
}

MimallocLibrary* Load() {
  static MimallocLibrary api;
  void* lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return nullptr;
  bool ok = Bind(lib, "mi_malloc", &api.malloc) && Bind(lib, "mi_realloc", &api.realloc) &&
            Bind(lib, "mi_malloc_aligned", &api.malloc_aligned) && Bind(lib, "mi_free", &api.free) &&
            Bind(lib, "mi_check_owned", &api.owns);
  gDefaultHeapFn = dlsym(lib, "mi_heap_get_default");
  gHeapCollectFn = dlsym(lib, "mi_heap_collect");
  if (!ok || gDefaultHeapFn == nullptr || gHeapCollectFn == nullptr) return nullptr;
  api.collect_default_heap = &CollectDefaultHeap;
  return &api;
}

}  // namespace

const MimallocLibrary* LoadMimalloc() {
  static const MimallocLibrary* api = Load();
  return api;
}

}  // namespace platform
