// The process-wide allocator switch.
//
// Every allocation of the server, the global new and delete operators
// included, goes through this switch to either mimalloc or the process heap
// (malloc/free). The mode is fixed at the first call from the environment
// ("MEMORY_MIMALLOC") and never changes, because a block must go back to the
// allocator that made it. A release or reallocation that comes before the
// first allocation settles the mode first.
//
// Thread safety: every function may be called from any thread. The mode is
// settled on the first call, which happens during static start-up on the
// main thread before other threads exist.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

enum AllocatorModeValue : uint8_t {
  kAllocatorUnset = 0,
  kAllocatorMimalloc = 1,
  kAllocatorProcessHeap = 2,
};

// 0 before the first allocation, then 1 (mimalloc) or 2 (process heap).
extern std::atomic<uint8_t> AllocatorMode;

// What the environment asked for at the first allocation.
struct AllocatorSettings {
  uint8_t mode = kAllocatorMimalloc;
  uint64_t threshold = 0;         // working-set bytes; 0 starts no collector
  int64_t check_interval = 5000;  // milliseconds between checks
  int64_t collect_mode = 2;       // <= 0 normal, 1 forced, >= 2 forced plus .NET
};

// Reads the settings through get_env (same contract as
// platform::GetEnvText). Pure: used at the first allocation and by tests.
AllocatorSettings ReadAllocatorSettings(bool (*get_env)(const char* name, char* buf, size_t cap));

// The settings in force; valid once the mode is settled.
const AllocatorSettings& GetAllocatorSettings();
// True when the memory collector thread was started.
bool IsMemoryCollectorRunning();

// The settled allocator's own malloc and free, published once the mode is
// settled so that the hot paths below cost one load and one indirect call.
// The malloc entry is null before then and while a fault injector is set;
// the callers then take the out-of-line path, which settles the mode and
// asks the injector. Both modes go through the same entries, so the process
// heap (and with it the sanitizers) still sees every block.
extern std::atomic<void* (*)(size_t)> FastAllocEntry;
extern std::atomic<void (*)(void*)> FastFreeEntry;
void* BmAllocSlow(size_t size);
void BmFreeSlow(void* block);

// Allocates size bytes; null on failure, with no report.
inline void* BmAlloc(size_t size) {
  if (auto entry = FastAllocEntry.load(std::memory_order_relaxed)) [[likely]] return entry(size);
  return BmAllocSlow(size);
}
inline void* BmAllocArray(size_t size) { return BmAlloc(size); }
// Releases a block made by this switch; null is ignored.
inline void BmFree(void* block) {
  if (auto entry = FastFreeEntry.load(std::memory_order_relaxed)) [[likely]] {
    if (block != nullptr) entry(block);
    return;
  }
  BmFreeSlow(block);
}
inline void BmFreeBuffer(void* block) { BmFree(block); }
// Resizes, allocates (null block) or frees (size 0 in process-heap mode).
// The only operation that reports exhausted memory ("Memory full! <size>").
void* BmRealloc(void* block, size_t size);

// The largest single buffer (a string, a byte block, an element list) the
// server grows: 2 GiB. A request above it is refused before anything is
// allocated, so a script that asks for a huge text or array fails with 5
// instead of growing the process until the kernel ends it.
inline constexpr uint64_t kMaxBufferBytes = uint64_t{1} << 31;

// The largest buffer the calling thread may grow now: kMaxBufferBytes,
// or the lower bound of a run that holds the thread under a budget of its
// own (ThreadBufferLimitScope), so that every builder that grows its
// buffer through ReallocBuffer stops there without a check of its own.
namespace bm_alloc_limit {
extern __thread uint64_t tBytes;
}
inline uint64_t ThreadBufferLimit() { return bm_alloc_limit::tBytes; }

// For a buffer of size bytes past ThreadBufferLimit: 0 when the limit,
// once learnt (ThreadBufferLimitScope), lets it pass after all; else 5.
// Under kMaxBufferBytes a lower limit's own message first becomes the
// current error (code 5), so that the failure names the bound it met.
[[nodiscard]] int RefuseBuffer(uint64_t size);

// Lowers the calling thread's buffer limit for the scope's life. The scope
// starts at provisional bytes and asks learn for the limit in force only
// when a buffer first passes them, so that a scope opened for many short
// runs costs no look-up of a setting (the limit is then at least the
// provisional bytes). raise makes a refusal's error (code 5) the thread's
// current one; it is the owner's, so that the allocator itself stays free
// of the error machinery (and of what that starts before main).
class ThreadBufferLimitScope {
 public:
  ThreadBufferLimitScope(uint64_t provisional, uint64_t (*learn)(), void (*raise)());
  ThreadBufferLimitScope(const ThreadBufferLimitScope&) = delete;
  ThreadBufferLimitScope& operator=(const ThreadBufferLimitScope&) = delete;
  ~ThreadBufferLimitScope();

 private:
  friend int RefuseBuffer(uint64_t size);
  uint64_t savedBytes_;
  ThreadBufferLimitScope* savedScope_;
  uint64_t (*learn_)();
  void (*raise_)();
};

// Whether ReallocBuffer(&block, size) may leave the block as it is: it
// holds size bytes, at most half of them unused, as the allocators' own
// realloc keeps a block. False while a fault injector is set (every
// resize then asks it) or before the allocator is settled.
[[nodiscard]] bool BufferHolds(const void* block, size_t size);

// BmRealloc of *block. Returns 5 and leaves *block valid when a non-zero
// size cannot be had or exceeds ThreadBufferLimit (refused without a
// memory-full report); otherwise stores the result and returns 0.
[[nodiscard]] int ReallocBuffer(void** block, size_t size);

template <typename T>
[[nodiscard]] int ReallocBuffer(T** block, size_t size) {
  void* p = *block;
  int status = ReallocBuffer(&p, size);
  *block = static_cast<T*>(p);
  return status;
}

// Gives memory back: mimalloc's heap of the calling thread (forced when
// collect_mode > 0) and, for collect_mode > 1, the hosted .NET runtime.
void CollectThreadMemory(int64_t collect_mode);

// Writes the critical-error report for an allocation failure.
void WriteCriticalErrorReport(const char* message);

// The 131072-byte emergency reserve, taken at server start-up and given back
// at the first allocation failure so that the report can run.
inline constexpr size_t kEmergencyReserveSize = 131072;
void AllocateEmergencyReserve();
// True on the thread that is writing the out-of-memory report: what it
// calls takes the plainest path, with as few allocations as it can.
bool IsReportingOutOfMemory();
bool HoldsEmergencyReserve();

// Test seam: while set, an allocation or growth for which the function
// answers true fails as if memory had run out.
void SetAllocFaultInjector(bool (*injector)(size_t size));
// Test seam: forgets when the last critical-error report was written.
void ResetCriticalReportTimeForTest();
