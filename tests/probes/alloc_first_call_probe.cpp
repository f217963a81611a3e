// Exits 0 when a release that comes before any allocation settles the
// allocator mode from MEMORY_MIMALLOC and later blocks use that mode.
#include <cstdio>
#include <cstdlib>

#include "base/bm_alloc.h"
#include "platform/mimalloc_library.h"

int main() {
  const char* env = getenv("MEMORY_MIMALLOC");
  uint8_t want = (env != nullptr && env[0] == '0') ? kAllocatorProcessHeap : kAllocatorMimalloc;
  // Nothing before main allocates through the switch in this program.
  if (AllocatorMode.load() != kAllocatorUnset) return 3;
  BmFree(nullptr);
  if (AllocatorMode.load() != want) return 1;
  void* block = BmRealloc(nullptr, 64);
  const platform::MimallocLibrary* mi = platform::LoadMimalloc();
  bool from_mimalloc = mi != nullptr && mi->owns(block);
  BmFree(block);
  if (from_mimalloc != (want == kAllocatorMimalloc)) return 2;
  puts("ok");
  return 0;
}
