#include "base/bm_alloc.h"

#include <dlfcn.h>
#include <mimalloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/alloc_fault.h"
#include "base/runtime_hooks.h"
#include "platform/mimalloc_library.h"

namespace {

std::map<std::string, std::string> gFakeEnv;

bool FakeGetEnv(const char* name, char* buf, size_t cap) {
  auto it = gFakeEnv.find(name);
  if (it == gFakeEnv.end()) return false;
  snprintf(buf, cap, "%s", it->second.c_str());
  return true;
}

TEST(AllocatorSettingsTest, ModeFromMemoryMimalloc) {
  struct Case {
    const char* value;  // null: unset
    uint8_t mode;
  };
  const Case cases[] = {{nullptr, kAllocatorMimalloc}, {"1", kAllocatorMimalloc},
                        {"false", kAllocatorMimalloc}, {"", kAllocatorMimalloc},
                        {"0", kAllocatorProcessHeap},  {"0123456789", kAllocatorProcessHeap}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    gFakeEnv.clear();
    if (c.value) gFakeEnv["MEMORY_MIMALLOC"] = c.value;
    EXPECT_EQ(ReadAllocatorSettings(&FakeGetEnv).mode, c.mode);
  }
}

TEST(AllocatorSettingsTest, CollectorSettings) {
  struct Case {
    const char* threshold;
    const char* interval;
    const char* mode;
    uint64_t want_threshold;
    int64_t want_interval;
    int64_t want_mode;
  };
  const Case cases[] = {
      {nullptr, "10", "0", 0, 5000, 2},  // no threshold: the others are not read
      {"abc", "10", "0", 0, 5000, 2},
      {"0", "10", "0", 0, 5000, 2},
      {"1000000000", nullptr, nullptr, 1000000000, 5000, 2},
      {"  +2000000000x", "250", "1", 2000000000, 250, 1},
      {"-5", "100", "-3", static_cast<uint64_t>(int64_t{-5}), 100, -3},
      {"99999999999999", "0", "7", 2147483647, 5000, 7},  // saturates; a 0 interval would spin
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold ? c.threshold : "(unset)");
    gFakeEnv.clear();
    if (c.threshold) gFakeEnv["MEMORY_MIMALLOC_THRESHOLD"] = c.threshold;
    if (c.interval) gFakeEnv["MEMORY_MIMALLOC_THRESHOLD_CHECK_INTERVAL"] = c.interval;
    if (c.mode) gFakeEnv["MEMORY_MIMALLOC_COLLECT_MODE"] = c.mode;
    AllocatorSettings s = ReadAllocatorSettings(&FakeGetEnv);
    EXPECT_EQ(s.threshold, c.want_threshold);
    EXPECT_EQ(s.check_interval, c.want_interval);
    EXPECT_EQ(s.collect_mode, c.want_mode);
  }
}

TEST(AllocatorTest, ProcessHeapModeFromTheTestEnvironment) {
  EXPECT_EQ(AllocatorMode.load(), kAllocatorProcessHeap);
  EXPECT_FALSE(IsMemoryCollectorRunning());
}

TEST(AllocatorTest, ReallocBufferKeepsTheOldBlockOnFailure) {
  char* block = static_cast<char*>(BmAlloc(16));
  ASSERT_NE(block, nullptr);
  strcpy(block, "still here");
  char* held = block;
  {
    ScopedAllocFault fault;
    EXPECT_EQ(ReallocBuffer(&held, 1 << 20), 5);
  }
  EXPECT_EQ(held, block);
  EXPECT_STREQ(held, "still here");
  EXPECT_EQ(ReallocBuffer(&held, 0), 0);  // frees in process-heap mode
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(BmRealloc(nullptr, 0), nullptr);
}

// Captures what the out-of-memory report writes.
struct ReportCapture {
  static inline std::vector<std::pair<std::string, std::string>> lines;
  static inline std::vector<std::string> console;
  static inline std::vector<std::string> appended;
  static inline int log_line_failures = 0;

  static void WriteLine(const char* log, const char* text, int level) {
    EXPECT_EQ(level, 255);
    lines.emplace_back(log, text);
    // A logger that itself runs out of memory must not restart the report.
    for (int i = 0; i < log_line_failures; ++i) EXPECT_EQ(BmRealloc(nullptr, 1 << 30), nullptr);
  }
  static void Append(const char* log, const char* bytes) {
    appended.push_back(std::string(log) + "|" + bytes);
  }
  static void Console(const char* text) { console.emplace_back(text); }
  static int Threads() { return 7; }

  ReportCapture() {
    lines.clear();
    console.clear();
    appended.clear();
    log_line_failures = 0;
    saved_ = GetRuntimeHooks();
    auto& hooks = GetRuntimeHooks();
    hooks.write_log_line = &WriteLine;
    hooks.append_log_file = &Append;
    // Stands in for the host layer (src/host), which sets the real hook in the program.
    hooks.write_console_message = &Console;
    hooks.thread_count = &Threads;
    ResetCriticalReportTimeForTest();
  }
  ~ReportCapture() {
    GetRuntimeHooks() = saved_;
    HostOutputMode.store(2);
  }
  int Count(const std::string& log, const std::string& prefix) const {
    int n = 0;
    for (const auto& [l, t] : lines) n += (l == log && t.rfind(prefix, 0) == 0);
    return n;
  }

 private:
  RuntimeHooks saved_;
};

TEST(AllocatorTest, TwoFailuresWriteTwoMessagesAndOneCriticalReport) {
  ReportCapture capture;
  HostOutputMode.store(1);
  AllocateEmergencyReserve();
  ASSERT_TRUE(HoldsEmergencyReserve());
  {
    ScopedAllocFault fault(1000);
    EXPECT_EQ(BmRealloc(nullptr, 5000), nullptr);
    EXPECT_FALSE(HoldsEmergencyReserve());  // given back for the report
    EXPECT_EQ(BmRealloc(nullptr, 6000), nullptr);
  }
  EXPECT_EQ(capture.Count("", "Memory full! 5000"), 1);
  EXPECT_EQ(capture.Count("", "Memory full! 6000"), 1);
  EXPECT_EQ(capture.Count("critical-error", "Memory full! 5000"), 1);
  EXPECT_EQ(capture.Count("critical-error", "Memory full! 6000"), 0);
  EXPECT_EQ(capture.Count("critical-error", "Total threads: 7"), 1);
  EXPECT_EQ(capture.Count("", "Process memory usage: "), 1);
  EXPECT_EQ(capture.appended, (std::vector<std::string>{"|\r\n\r\n", "critical-error|\r\n\r\n"}));
  EXPECT_TRUE(capture.console.empty());
}

TEST(AllocatorTest, ConsoleModeWritesTheMessageToTheConsole) {
  ReportCapture capture;
  HostOutputMode.store(2);
  {
    ScopedAllocFault fault(1000);
    EXPECT_EQ(BmRealloc(nullptr, 4096), nullptr);
  }
  EXPECT_EQ(capture.console, std::vector<std::string>{"Memory full! 4096"});
  EXPECT_EQ(capture.Count("", "Memory full!"), 0);
}

TEST(AllocatorTest, FailureInsideTheReportDoesNotRecurse) {
  ReportCapture capture;
  HostOutputMode.store(1);
  capture.log_line_failures = 1;
  {
    ScopedAllocFault fault(1000);
    EXPECT_EQ(BmRealloc(nullptr, 2048), nullptr);
  }
  EXPECT_EQ(capture.Count("", "Memory full! "), 1);
  EXPECT_EQ(capture.Count("critical-error", "Memory full! "), 1);
}

TEST(AllocatorTest, ReleaseBeforeFirstAllocationSettlesTheMode) {
  // The probe's first call into the switch is a release, then a reallocation.
  const char* bin = getenv("TARVO_BIN");
  ASSERT_NE(bin, nullptr);
  std::string probe = std::string(bin) + "/alloc_first_call_probe";
  for (const char* mode : {"0", "1"}) {
    SCOPED_TRACE(mode);
    std::string cmd = "MEMORY_MIMALLOC=" + std::string(mode) + " " + probe;
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
}

TEST(AllocatorMimallocModeTest, BlocksComeFromMimalloc) {
  ASSERT_EQ(AllocatorMode.load(), kAllocatorMimalloc);
  const platform::MimallocLibrary* mi = platform::LoadMimalloc();
  ASSERT_NE(mi, nullptr);
  void* block = BmAlloc(100);
  EXPECT_TRUE(mi->owns(block));
  block = BmRealloc(block, 100000);
  EXPECT_TRUE(mi->owns(block));
  BmFree(block);
  auto object = std::make_unique<std::string>(200, 'x');
  EXPECT_TRUE(mi->owns(object.get()));
  CollectThreadMemory(2);
}

// A text's growth asks the published usable size before a realloc: a block
// holds what it was asked for, and not a size of which it would keep more
// than half unused, nor one past its end.
TEST(AllocatorMimallocModeTest, BufferHoldsAsksTheBlocksUsableSize) {
  ASSERT_EQ(AllocatorMode.load(), kAllocatorMimalloc);
  void* block = BmAlloc(100);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(BufferHolds(block, 100));
  EXPECT_FALSE(BufferHolds(block, 10));
  EXPECT_FALSE(BufferHolds(block, 100000));
  EXPECT_FALSE(BufferHolds(nullptr, 1));
  BmFree(block);
}

TEST(AllocatorMimallocModeTest, FreePagesStayResidentForASecond) {
  // The library's option, read where the allocator loaded it: a setting
  // that no longer reaches it (a renamed or renumbered option) shows here.
  ASSERT_NE(platform::LoadMimalloc(), nullptr);
  ASSERT_EQ(getenv("MIMALLOC_DECOMMIT_DELAY"), nullptr);
  void* lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto get = reinterpret_cast<long (*)(mi_option_t)>(dlsym(lib, "mi_option_get"));
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get(mi_option_decommit_delay), 1000);
  EXPECT_EQ(get(mi_option_abandoned_page_decommit), 1);
  dlclose(lib);
}

}  // namespace

namespace {

// The smaps record of the mapping that holds p: its lines up to the next
// mapping's header.
std::string SmapsOf(const void* p) {
  FILE* f = fopen("/proc/self/smaps", "r");
  if (f == nullptr) return "";
  auto at = reinterpret_cast<uintptr_t>(p);
  std::string record;
  bool in = false;
  char line[512];
  while (fgets(line, sizeof(line), f) != nullptr) {
    unsigned long low = 0, high = 0;
    if (sscanf(line, "%lx-%lx ", &low, &high) == 2) {
      if (in) break;
      in = at >= low && at < high;
    }
    if (in) record += line;
  }
  fclose(f);
  return record;
}

size_t ResidentPages(const void* p, size_t size) {
  long page = sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> vec((size + page - 1) / page);
  if (mincore(const_cast<void*>(p), size, vec.data()) != 0) return SIZE_MAX;
  size_t n = 0;
  for (unsigned char v : vec) n += v & 1;
  return n;
}

TEST(AllocatorMimallocModeTest, SegmentsComeFromAHugePageArenaThatStillGivesMemoryBack) {
  const platform::MimallocLibrary* mi = platform::LoadMimalloc();
  ASSERT_NE(mi, nullptr);
  const char* flag = getenv("MEMORY_MIMALLOC_HUGE_PAGES");
  if (flag != nullptr && flag[0] == '0') {
    // Run as a child of the test below: the switch leaves the library alone.
    EXPECT_EQ(mi->arena, nullptr);
    EXPECT_EQ(mi->arena_size, 0u);
    void* block = mi->malloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(SmapsOf(block).find(" hg"), std::string::npos);
    mi->free(block);
    return;
  }
  ASSERT_NE(mi->arena, nullptr);
  ASSERT_GE(mi->arena_size, size_t{256} << 20);
  auto low = reinterpret_cast<uintptr_t>(mi->arena);
  EXPECT_EQ(low % (size_t{32} << 20), 0u);
  auto inside = [&](const void* p) {
    auto at = reinterpret_cast<uintptr_t>(p);
    return at >= low && at < low + mi->arena_size;
  };
  // Small blocks and a block larger than a segment both come from it.
  void* small = mi->malloc(64);
  ASSERT_NE(small, nullptr);
  EXPECT_TRUE(inside(small));

  // Not pinned: a freed large block goes back to the system, not only back
  // to the library (large OS pages would keep it resident for good).
  const size_t large = size_t{48} << 20;
  auto* block = static_cast<char*>(mi->malloc(large));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(inside(block));
  // A segment's first 2 MiB (its records, a small heap's pages) stay in
  // small pages; beyond it the mapping carries the huge-page advice.
  auto segment = reinterpret_cast<uintptr_t>(block) & ~((uintptr_t{32} << 20) - 1);
  std::string head = SmapsOf(reinterpret_cast<void*>(segment));
  EXPECT_NE(head.find("VmFlags:"), std::string::npos) << head;
  EXPECT_EQ(head.find(" hg"), std::string::npos) << head;
  std::string rest = SmapsOf(reinterpret_cast<void*>(segment + (size_t{4} << 20)));
  EXPECT_NE(rest.find(" hg"), std::string::npos) << rest;
  memset(block, 1, large);
  EXPECT_GE(ResidentPages(block, large), large / sysconf(_SC_PAGESIZE) * 9 / 10);
  mi->free(block);
  mi->collect_default_heap(true);
  EXPECT_LT(ResidentPages(block, large), large / sysconf(_SC_PAGESIZE) / 10);
  mi->free(small);
}

TEST(AllocatorMimallocModeTest, HugePageArenaCanBeSwitchedOff) {
  if (getenv("MEMORY_MIMALLOC_HUGE_PAGES") != nullptr) GTEST_SKIP() << "set by the caller";
  // A fresh process: the library is loaded once per process.
  std::string command =
      "MEMORY_MIMALLOC=1 MEMORY_MIMALLOC_HUGE_PAGES=0 /proc/" + std::to_string(getpid()) +
      "/exe --gtest_filter=AllocatorMimallocModeTest.SegmentsComeFromAHugePageArena* >/dev/null 2>&1";
  EXPECT_EQ(system(command.c_str()), 0);
}

}  // namespace
