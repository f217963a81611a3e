#include "platform/mimalloc_library.h"

#include <dlfcn.h>
#include <mimalloc.h>

namespace platform {
namespace {

constexpr long kFreePageKeepMs = 1000;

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
  // A thread that ends leaves its heap's segments to the others while any
  // block of them lives (a cache entry, a session): their free pages go
  // back to the system at once instead of staying resident until another
  // thread happens to reclaim the segment. The environment
  // ("MIMALLOC_ABANDONED_PAGE_DECOMMIT") still decides when it is set.
  //
  // A thread's own free pages are given back only after a second (the
  // library's default is 25 ms): a script that drops a large structure and
  // builds the next one reuses the resident pages instead of faulting in
  // fresh ones, which a loaded machine made happen whenever the thread lost
  // its core past the short delay (up to half again the run's time). A
  // forced collection still returns empty segments at once, and the
  // environment ("MIMALLOC_DECOMMIT_DELAY") still decides when it is set.
  if (auto set_default = reinterpret_cast<void (*)(mi_option_t, long)>(
          dlsym(lib, "mi_option_set_default"))) {
    set_default(mi_option_abandoned_page_decommit, 1);
    set_default(mi_option_decommit_delay, kFreePageKeepMs);
  }
  return &api;
}

}  // namespace

const MimallocLibrary* LoadMimalloc() {
  static const MimallocLibrary* api = Load();
  return api;
}

}  // namespace platform
