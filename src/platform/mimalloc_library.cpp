#include "platform/mimalloc_library.h"

#include <dlfcn.h>
#include <mimalloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

constexpr long kFreePageKeepMs = 1000;

// The library's segments are 32 MiB; the arena starts and ends on a multiple
// of twice that so it holds whole segments whatever its block size.
constexpr size_t kSegmentSize = size_t{32} << 20;
constexpr size_t kArenaAlign = 2 * kSegmentSize;
constexpr size_t kArenaMin = size_t{256} << 20;
constexpr size_t kArenaMax = size_t{16} << 30;
// Each segment's first huge page holds the segment's own records and its
// first pages, all a thread with a small heap touches: it stays in 4 KiB
// pages so that such a thread (most of a server's) keeps its resident size.
constexpr size_t kSmallPagesHead = size_t{2} << 20;

// Address space for the library's segments, advised for transparent huge
// pages: a heap that grows into fresh pages then faults in 2 MiB at a time
// instead of 4 KiB. It is not announced as large memory, so the library
// still decommits free pages and empty segments as it does with its own
// mappings. Reserved only (no swap accounted, nothing resident until
// touched); a quarter of physical memory, within fixed bounds. When it is
// full, or could not be reserved, the library maps memory of its own.
void AddHugePageArena(void* lib, MimallocLibrary* api) {
  const char* flag = getenv("MEMORY_MIMALLOC_HUGE_PAGES");
  if (flag != nullptr && flag[0] == '0') return;
  auto manage = reinterpret_cast<bool (*)(void*, size_t, bool, bool, bool, int)>(
      dlsym(lib, "mi_manage_os_memory"));
  if (manage == nullptr) return;
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return;
  size_t size = static_cast<size_t>(pages) / 4 * static_cast<size_t>(page_size);
  if (size < kArenaMin) size = kArenaMin;
  if (size > kArenaMax) size = kArenaMax;
  size &= ~(kArenaAlign - 1);
  size_t span = size + kArenaAlign;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return;
  auto base = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t start = (base + kArenaAlign - 1) & ~(uintptr_t{kArenaAlign} - 1);
  if (start > base) munmap(mapped, start - base);
  size_t tail = base + span - (start + size);
  if (tail > 0) munmap(reinterpret_cast<void*>(start + size), tail);
  auto* arena = reinterpret_cast<char*>(start);
  // Without the advice (THP off, or an old kernel) the arena is plain memory.
  for (size_t at = 0; at < size; at += kSegmentSize) {
    (void)madvise(arena + at + kSmallPagesHead, kSegmentSize - kSmallPagesHead, MADV_HUGEPAGE);
  }
  // Not committed: the library commits what it hands out and decommits
  // segments it gives back. Zero: fresh anonymous memory.
  if (!manage(arena, size, false, false, true, -1)) {
    munmap(arena, size);
    return;
  }
  api->arena = arena;
  api->arena_size = size;
}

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
            Bind(lib, "mi_usable_size", &api.usable_size) &&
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
  AddHugePageArena(lib, &api);
  return &api;
}

}  // namespace

const MimallocLibrary* LoadMimalloc() {
  static const MimallocLibrary* api = Load();
  return api;
}

}  // namespace platform
