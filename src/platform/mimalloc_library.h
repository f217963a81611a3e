// The mimalloc allocator, loaded on demand.
//
// Debian's libmimalloc replaces malloc for the whole process when it is linked
// in, which would leave no separate process heap. Loading it with local
// symbols keeps malloc/free as the process heap and reaches mimalloc only
// through the entry points below.
#pragma once

#include <cstddef>

namespace platform {

struct MimallocLibrary {
  void* (*malloc)(size_t size);
  void* (*realloc)(void* p, size_t size);
  // The bytes p's block holds, at least what was asked for it.
  size_t (*usable_size)(const void* p);
  void* (*malloc_aligned)(size_t size, size_t alignment);
  void (*free)(void* p);
  // Collects the calling thread's default heap; force returns more memory.
  void (*collect_default_heap)(bool force);
  // True when p is a block of the calling thread's default heap (walks the
  // heap: for checks, not for hot paths).
  bool (*owns)(const void* p);
  // The address range given to the library for its segments, advised for
  // transparent huge pages; empty when "MEMORY_MIMALLOC_HUGE_PAGES" is "0"
  // or it could not be reserved.
  const void* arena = nullptr;
  size_t arena_size = 0;
};

// Loads the library once. Returns null when it cannot be loaded; the caller
// then keeps to the process heap. Safe to call concurrently. A thread's
// free pages stay resident for a second before they go back to the system.
// Its segments come first from a reserved range whose pages the kernel may
// back with 2 MiB pages, so a growing heap takes far fewer page faults.
const MimallocLibrary* LoadMimalloc();

}  // namespace platform
