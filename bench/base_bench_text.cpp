// Name-atom lookups of existing names across threads (shared lock only)
// against an unordered_map under a shared_mutex, and EqualsNoCase on
// request-path-sized UTF-8 texts against strcasecmp.
#include <benchmark/benchmark.h>
#include <strings.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bm_alloc.h"
#include "base/bm_str.h"
#include "base/name_atom_table.h"
#include "base/wide_lower_case_map.h"

namespace {

constexpr int kNames = 4096;

const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    // The factor spreads the digits while keeping all names distinct. The largest product, 4095 *
    // 7919 = 32428305, fits an int.
    for (int i = 0; i < kNames; ++i) v.push_back("member_" + std::to_string(i * 7919));
    return v;
  }();
  return names;
}

NameAtomTable& FilledTable() {
  // Initialisation of a function's static is thread-safe: the first benchmark thread to arrive
  // fills the table and the others wait for it. The table is never deleted, so it outlives all
  // threads.
  static NameAtomTable* table = [] {
    auto* t = new NameAtomTable(16384);
    for (const std::string& n : Names()) (void)t->InternText(n.c_str());
    return t;
  }();
  return *table;
}

void BM_NameAtomLookupExisting(benchmark::State& state) {
  NameAtomTable& table = FilledTable();
  const auto& names = Names();
  // Expects atoms to be numbered from 1 in the order of interning, so names[5], the sixth name,
  // has atom 6. One thread checks this before the timed loop.
  if (state.thread_index() == 0 && table.InternText(names[5].c_str()) != 6) {
    state.SkipWithError("unexpected atom");
  }
  // Starts the threads 97 names apart (thread 7 at 679), so they do not all ask for the same name
  // at the same moment.
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    // Every name was interned by FilledTable, so these calls find existing entries and add none.
    // The index wraps after 4096 names.
    benchmark::DoNotOptimize(table.InternText(names[i++ % kNames].c_str()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NameAtomLookupExisting)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

struct PeerTable {
  std::shared_mutex lock;
  std::unordered_map<std::string, uint64_t> map;
};

PeerTable& FilledPeer() {
  static PeerTable* peer = [] {
    auto* p = new PeerTable();
    // Counts from 1 in the same order, so both tables hold the same atom for a name.
    uint64_t atom = 1;
    for (const std::string& n : Names()) p->map.emplace(n, atom++);
    return p;
  }();
  return *peer;
}

void BM_UnorderedMapLookupExisting(benchmark::State& state) {
  PeerTable& peer = FilledPeer();
  const auto& names = Names();
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    // Same shape as the table: a text in, the shared lock, one probe.
    const char* text = names[i++ % kNames].c_str();
    std::shared_lock<std::shared_mutex> shared(peer.lock);
    // The key string is built while the lock is held. Names have at most 15 characters, which the
    // common standard libraries store inside the string object, so no heap allocation is added to
    // the peer's time.
    benchmark::DoNotOptimize(peer.map.find(std::string(text)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapLookupExisting)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

std::atomic<uint64_t> allocations{0};
// Only counts: it returns false each time, so it never asks for an allocation to fail.
bool CountAllocation(size_t) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return false;
}

// The two paths differ only in the case of ASCII letters. They compare equal, so a comparison has
// to go through all 62 bytes and cannot stop early.
const char kPathA[] = "/App/Catalog/Products/Item-42/Details/Reviews?page=3&sort=Date";
const char kPathB[] = "/app/catalog/PRODUCTS/item-42/details/reviews?PAGE=3&SORT=date";

void BM_EqualsNoCaseRequestPath(benchmark::State& state) {
  // The mapping is loaded only if it is not there yet. Without it the benchmark ends before any
  // comparison is made.
  if (!IsWideLowerCaseMapLoaded() && LoadLowerCaseMapping() != 0) {
    state.SkipWithError("app/qa_lcmapping.bin not found beside the program");
    return;
  }
  BmStr a = BmStr::FromText(kPathA);
  BmStr b = BmStr::FromText(kPathB);
  if (!a.EqualsNoCase(b)) state.SkipWithError("paths should be equal");
  allocations = 0;
  // The counter is reset before the hook is set, and the hook is removed right after the loop, so
  // the check above and the reporting below are not counted.
  SetAllocFaultInjector(&CountAllocation);
  for (auto _ : state) benchmark::DoNotOptimize(a.EqualsNoCase(b));
  SetAllocFaultInjector(nullptr);
  // The total over all iterations, not a figure per comparison.
  state.counters["allocs"] = static_cast<double>(allocations.load());
  state.SetBytesProcessed(state.iterations() * a.length);
}
BENCHMARK(BM_EqualsNoCaseRequestPath);

void BM_StrcasecmpRequestPath(benchmark::State& state) {
  for (auto _ : state) {
    const char* a = kPathA;
    const char* b = kPathB;
    benchmark::DoNotOptimize(a);  // keeps the call inside the loop
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(strcasecmp(a, b));
  }
  // sizeof includes the terminating NUL; without it the count is 62, the same as a.length in the
  // peer benchmark.
  state.SetBytesProcessed(state.iterations() * (sizeof kPathA - 1));
}
BENCHMARK(BM_StrcasecmpRequestPath);

}  // namespace
