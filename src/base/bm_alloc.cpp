#include "base/bm_alloc.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>

#include "base/runtime_hooks.h"
#include "platform/environment.h"
#include "platform/mimalloc_library.h"
#include "platform/tick_clock.h"

std::atomic<uint8_t> AllocatorMode{kAllocatorUnset};
std::atomic<void* (*)(size_t)> FastAllocEntry{nullptr};
std::atomic<void (*)(void*)> FastFreeEntry{nullptr};

namespace {

AllocatorSettings gSettings;
const platform::MimallocLibrary* gMimalloc = nullptr;
bool gCollectorRunning = false;
std::atomic<void*> gEmergencyReserve{nullptr};
int64_t gLastCriticalReport = 0;  // time() of the last report, 0 = never

// Leading blanks, an optional sign, then digits up to the first non-digit;
// saturates at the 32-bit range instead of overflowing.
int32_t ParseDecimal(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

void SleepMilliseconds(int64_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void* MemoryCollectorThread(void*) {
  uint64_t size = 0;
  for (;;) {
    uint64_t now = 0;
    if (platform::GetWorkingSetBytes(&now)) size = now;
    if (size != 0 && gSettings.threshold < size) {
      CollectThreadMemory(gSettings.collect_mode);
      auto debug = GetRuntimeHooks().dotnet_host_debug;
      if (debug != nullptr && debug()) {
        uint64_t after = 0;
        if (!platform::GetWorkingSetBytes(&after)) after = 0;
        char line[160];
        snprintf(line, sizeof(line),
                 "Memory collected. Process memory collection : %" PRIu64 " KB ->%" PRIu64 " KB",
                 size / 1024, after / 1024);
        WriteLogLine("tarvo", line, 6);
      }
      SleepMilliseconds(gSettings.check_interval);
    }
    SleepMilliseconds(gSettings.check_interval);
  }
  return nullptr;
}

// A collector that cannot be started is left out: the server runs on
// without it, as with no threshold.
void StartMemoryCollector() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  gCollectorRunning = pthread_create(&thread, &attr, &MemoryCollectorThread, nullptr) == 0;
  pthread_attr_destroy(&attr);
}

std::atomic<bool (*)(size_t)> gFaultInjector{nullptr};

// ReallocBuffer's road to the settled allocator's realloc, as
// FastAllocEntry is BmAlloc's: null before the mode is settled and while
// a fault injector is set.
std::atomic<void* (*)(void*, size_t)> gFastReallocEntry{nullptr};
// And the size of a block of that allocator, published and withheld with it.
std::atomic<size_t (*)(const void*)> gFastUsableSizeEntry{nullptr};

size_t HeapUsableSize(const void* block) { return malloc_usable_size(const_cast<void*>(block)); }

void PublishFastEntries(uint8_t mode) {
  bool heap = mode == kAllocatorProcessHeap;
  FastFreeEntry.store(heap ? &free : gMimalloc->free, std::memory_order_relaxed);
  void* (*entry)(size_t) = heap ? &malloc : gMimalloc->malloc;
  void* (*resize)(void*, size_t) = heap ? &realloc : gMimalloc->realloc;
  size_t (*usable)(const void*) = heap ? &HeapUsableSize : gMimalloc->usable_size;
  if (gFaultInjector.load(std::memory_order_relaxed) != nullptr) {
    entry = nullptr;
    resize = nullptr;
    usable = nullptr;
  }
  gFastUsableSizeEntry.store(usable, std::memory_order_relaxed);
  gFastReallocEntry.store(resize, std::memory_order_relaxed);
  FastAllocEntry.store(entry, std::memory_order_relaxed);
}

constexpr int kLibraryArenas = 4;

// Runs once, on the first allocation, release or reallocation.
void SettleAllocatorMode() {
  gSettings = ReadAllocatorSettings(&platform::GetEnvText);
  uint8_t mode = gSettings.mode;
  if (mode == kAllocatorMimalloc) {
    gMimalloc = platform::LoadMimalloc();
    if (gMimalloc == nullptr) mode = kAllocatorProcessHeap;  // library missing
  }
  gSettings.mode = mode;
  // With mimalloc serving the server itself, the C library's allocator
  // serves only libraries (the database client; OpenSSL takes the program's
  // allocator when it is loaded first). It would make an arena for every
  // thread that allocates, up to eight per processor, and each keeps a
  // couple of hundred kilobytes resident after a burst of work; a few
  // shared arenas hold the same blocks (small ones come from each thread's
  // cache without a lock anyway).
  if (mode == kAllocatorMimalloc) (void)mallopt(M_ARENA_MAX, kLibraryArenas);
  PublishFastEntries(mode);
  AllocatorMode.store(mode, std::memory_order_release);
  if (gSettings.threshold != 0) StartMemoryCollector();
}

inline uint8_t CurrentMode() {
  uint8_t mode = AllocatorMode.load(std::memory_order_acquire);
  if (mode == kAllocatorUnset) [[unlikely]] {
    SettleAllocatorMode();
    mode = AllocatorMode.load(std::memory_order_acquire);
  }
  return mode;
}

inline bool InjectedFault(size_t size) {
  auto injector = gFaultInjector.load(std::memory_order_relaxed);
  return injector != nullptr && injector(size);
}

std::recursive_mutex& ReportMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

thread_local bool tReporting = false;

void ReportOutOfMemory(size_t size) {
  // The report allocates through the loggers; a failure inside it must not
  // start another report on the same thread.
  if (tReporting) return;
  std::lock_guard<std::recursive_mutex> lock(ReportMutex());
  tReporting = true;
  if (void* reserve = gEmergencyReserve.exchange(nullptr)) BmFree(reserve);
  char message[48];
  snprintf(message, sizeof(message), "Memory full! %zu", size);
  int output = HostOutputMode.load(std::memory_order_relaxed);
  if (output == 1) {
    WriteLogLine("", message, 255);
  } else if (output == 2) {
    WriteConsoleMessage(message);
  }
  int64_t now = time(nullptr);
  if (gLastCriticalReport == 0 || now - gLastCriticalReport >= 60) {
    WriteCriticalErrorReport(message);
    gLastCriticalReport = now;
  }
  tReporting = false;
}

void* HeapOrMimallocAlloc(uint8_t mode, size_t size) {
  if (InjectedFault(size)) return nullptr;
  return mode == kAllocatorProcessHeap ? malloc(size) : gMimalloc->malloc(size);
}

}  // namespace

bool IsReportingOutOfMemory() { return tReporting; }

AllocatorSettings ReadAllocatorSettings(bool (*get_env)(const char*, char*, size_t)) {
  AllocatorSettings settings;
  char flag[8];
  bool heap = get_env("MEMORY_MIMALLOC", flag, sizeof(flag)) && flag[0] == '0';
  settings.mode = heap ? kAllocatorProcessHeap : kAllocatorMimalloc;
  char text[16];
  if (get_env("MEMORY_MIMALLOC_THRESHOLD", text, sizeof(text))) {
    // Sign-extended: a negative threshold starts the collector, which then
    // never finds the working set above it.
    settings.threshold = static_cast<uint64_t>(static_cast<int64_t>(ParseDecimal(text)));
  }
  if (settings.threshold != 0) {
    if (get_env("MEMORY_MIMALLOC_THRESHOLD_CHECK_INTERVAL", text, sizeof(text))) {
      settings.check_interval = ParseDecimal(text);
    }
    // A zero or negative interval would make the collector spin.
    if (settings.check_interval <= 0) settings.check_interval = 5000;
    if (get_env("MEMORY_MIMALLOC_COLLECT_MODE", text, sizeof(text))) {
      settings.collect_mode = ParseDecimal(text);
    }
  }
  return settings;
}

const AllocatorSettings& GetAllocatorSettings() {
  (void)CurrentMode();
  return gSettings;
}

bool IsMemoryCollectorRunning() { return gCollectorRunning; }

void* BmAllocSlow(size_t size) { return HeapOrMimallocAlloc(CurrentMode(), size); }

void BmFreeSlow(void* block) {
  uint8_t mode = CurrentMode();
  if (block == nullptr) return;
  if (mode == kAllocatorProcessHeap) {
    free(block);
  } else {
    gMimalloc->free(block);
  }
}

void* BmRealloc(void* block, size_t size) {
  uint8_t mode = CurrentMode();
  void* result;
  if (mode == kAllocatorProcessHeap) {
    if (size == 0) {
      free(block);
      return nullptr;
    }
    result = InjectedFault(size) ? nullptr : realloc(block, size);
  } else if (block != nullptr) {
    result = InjectedFault(size) ? nullptr : gMimalloc->realloc(block, size);
  } else {
    result = HeapOrMimallocAlloc(mode, size);
  }
  if (result == nullptr && size != 0) ReportOutOfMemory(size);
  return result;
}

namespace bm_alloc_limit {
__thread uint64_t tBytes = kMaxBufferBytes;
}  // namespace bm_alloc_limit

namespace {
__thread ThreadBufferLimitScope* tLimitScope = nullptr;
}  // namespace

int RefuseBuffer(uint64_t size) {
  ThreadBufferLimitScope* scope = tLimitScope;
  if (size > kMaxBufferBytes || scope == nullptr) return 5;
  if (scope->learn_ != nullptr) {
    const uint64_t learnt = scope->learn_();
    scope->learn_ = nullptr;
    bm_alloc_limit::tBytes = std::min(learnt, scope->savedBytes_);
    if (size <= bm_alloc_limit::tBytes) return 0;
  }
  scope->raise_();
  return 5;
}

ThreadBufferLimitScope::ThreadBufferLimitScope(uint64_t provisional, uint64_t (*learn)(),
                                               void (*raise)())
    : savedBytes_(bm_alloc_limit::tBytes),
      savedScope_(tLimitScope),
      learn_(learn),
      raise_(raise) {
  bm_alloc_limit::tBytes = std::min(provisional, savedBytes_);
  tLimitScope = this;
}

ThreadBufferLimitScope::~ThreadBufferLimitScope() {
  bm_alloc_limit::tBytes = savedBytes_;
  tLimitScope = savedScope_;
}

namespace {

// ReallocBuffer past the thread's limit, out of the common road.
[[gnu::noinline]] int ReallocBufferPastLimit(void** block, size_t size) {
  if (int status = RefuseBuffer(size)) return status;
  void* result = BmRealloc(*block, size);
  if (result == nullptr && size != 0) return 5;
  *block = result;
  return 0;
}

}  // namespace

int ReallocBuffer(void** block, size_t size) {
  if (size > ThreadBufferLimit()) [[unlikely]] return ReallocBufferPastLimit(block, size);
  // Straight to the settled allocator, as BmAlloc goes; without its entry
  // (a fault injector set, the mode not settled), for a size of 0, or when
  // it has no block (a failed realloc keeps the old one), BmRealloc decides
  // and reports.
  if (size != 0) [[likely]] {
    void* result = nullptr;
    if (*block == nullptr) {
      if (auto entry = FastAllocEntry.load(std::memory_order_relaxed)) result = entry(size);
    } else if (auto resize = gFastReallocEntry.load(std::memory_order_relaxed)) {
      result = resize(*block, size);
    }
    if (result != nullptr) [[likely]] {
      *block = result;
      return 0;
    }
  }
  void* result = BmRealloc(*block, size);
  if (result == nullptr && size != 0) return 5;
  *block = result;
  return 0;
}

bool BufferHolds(const void* block, size_t size) {
  auto usable = gFastUsableSizeEntry.load(std::memory_order_relaxed);
  if (usable == nullptr || block == nullptr) return false;
  const size_t have = usable(block);
  return size <= have && size >= have / 2;
}

// Libraries that allocate with the C library (the database client, and
// OpenSSL when something reached it before the program's allocator was
// handed to it) draw on its arenas; the free pages inside an arena stay
// resident until trimmed, so a burst of TLS handshakes on many threads
// left megabytes behind. A forced collection trims them all, at most once
// a second whoever asks.
static void TrimSystemHeap() {
  static std::atomic<uint64_t> next_trim{0};
  const uint64_t now = platform::GetTickCount64();
  uint64_t due = next_trim.load(std::memory_order_relaxed);
  if (now < due || !next_trim.compare_exchange_strong(due, now + 1000, std::memory_order_relaxed)) {
    return;
  }
  (void)malloc_trim(0);
}

void CollectThreadMemory(int64_t collect_mode) {
  if (CurrentMode() == kAllocatorMimalloc) gMimalloc->collect_default_heap(collect_mode > 0);
  if (collect_mode > 0) TrimSystemHeap();
  auto collect = GetRuntimeHooks().dotnet_collect_memory;
  if (collect_mode > 1 && collect != nullptr) {
    (void)collect(2, 1, false, true, false);  // results do not matter
    (void)collect(2, 1, false, true, true);
  }
}

void WriteCriticalErrorReport(const char* message) {
  WriteLogLine("critical-error", message, 255);
  char line[64];
  snprintf(line, sizeof(line), "Total threads: %d", GetHostThreadCount());
  WriteLogLine("critical-error", line, 255);
  FormatProcessMemoryUsage(line, sizeof(line));
  WriteLogLine("", line, 255);
  static const char kBlankLines[] = "\r\n\r\n";
  for (const char* log : {"", "critical-error"}) {
    AppendLogFile(log, kBlankLines);
    if (LogEchoesToConsole(log) && HostOutputMode.load() == 2) {
      (void)!write(STDOUT_FILENO, "\n\n", 2);
    }
  }
}

void AllocateEmergencyReserve() {
  if (gEmergencyReserve.load() == nullptr) gEmergencyReserve.store(BmAlloc(kEmergencyReserveSize));
}

bool HoldsEmergencyReserve() { return gEmergencyReserve.load() != nullptr; }

void SetAllocFaultInjector(bool (*injector)(size_t)) {
  gFaultInjector.store(injector);
  uint8_t mode = AllocatorMode.load(std::memory_order_acquire);
  if (mode != kAllocatorUnset) PublishFastEntries(mode);
}

void ResetCriticalReportTimeForTest() {
  std::lock_guard<std::recursive_mutex> lock(ReportMutex());
  gLastCriticalReport = 0;
}

// The global operators end in the switch, so every C++ object lives in the
// same allocator as the buffers.
void* operator new(size_t size) {
  if (void* p = BmAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = BmAllocArray(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return BmAlloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return BmAllocArray(size); }
void operator delete(void* p) noexcept { BmFree(p); }
void operator delete[](void* p) noexcept { BmFree(p); }
void operator delete(void* p, size_t) noexcept { BmFree(p); }
void operator delete[](void* p, size_t) noexcept { BmFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { BmFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { BmFree(p); }

namespace {
void* AlignedAlloc(size_t size, std::align_val_t align) {
  size_t alignment = static_cast<size_t>(align);
  if (CurrentMode() == kAllocatorMimalloc) return gMimalloc->malloc_aligned(size, alignment);
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}
}  // namespace

void* operator new(size_t size, std::align_val_t align) {
  if (void* p = AlignedAlloc(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p, std::align_val_t) noexcept { BmFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { BmFree(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { BmFree(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { BmFree(p); }
