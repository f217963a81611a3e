// Thread start and finish against plain std::thread, and unique identifiers
// on several threads against a bare atomic counter. Prints the time ratio of
// each pair at the end.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/bm_thread.h"
#include "host/unique_id.h"

namespace {

// Times rounds of 1,000 short threads and single identifier calls, each beside a standard-library
// counterpart. A thread round creates its threads, lets each one bump a shared counter and waits
// for them all before the iteration ends, so finishing is part of the measured time. The
// identifier loops run on one and on eight threads, and the ratio lines at the end pair the runs
// by benchmark name.
class ShortThread : public BmThread {
 public:
  explicit ShortThread(std::atomic<int>* done) : done_(done) {}
  void Run() override { done_->fetch_add(1, std::memory_order_release); }

 private:
  std::atomic<int>* done_;
};

constexpr int kThreadsPerRound = 1000;

void BM_BmThreadStartFinish(benchmark::State& state) {
  for (auto _ : state) {
    // The threads hold a bare pointer to this local, so the wait below has to end before the
    // iteration's scope does.
    std::atomic<int> done{0};
    std::vector<ShortThread*> threads;
    threads.reserve(kThreadsPerRound);
    for (int i = 0; i < kThreadsPerRound; ++i) {
      auto* t = new ShortThread(&done);
      if (t->Start() != 0) state.SkipWithError("Start failed");
      threads.push_back(t);
    }
    // Finished: only the creator's reference is left.
    for (auto* t : threads) {
      while (t->RefCount() > 1) std::this_thread::yield();
      // Gives up the creator's reference; t must not be used after this.
      t->Release();
    }
  }
  state.SetItemsProcessed(state.iterations() * kThreadsPerRound);
}
// Real time, because the work runs on threads whose CPU time the benchmark thread does not show.
BENCHMARK(BM_BmThreadStartFinish)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StdThreadStartJoin(benchmark::State& state) {
  for (auto _ : state) {
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreadsPerRound);
    for (int i = 0; i < kThreadsPerRound; ++i) {
      threads.emplace_back([&done] { done.fetch_add(1, std::memory_order_release); });
    }
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * kThreadsPerRound);
}
BENCHMARK(BM_StdThreadStartJoin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UniqueIdMake(benchmark::State& state) {
  bool random = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(MakeUniqueID(random));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UniqueIdMake)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

// At namespace scope so that all eight benchmark threads contend for the same counter.
std::atomic<uint64_t> bare_counter{0};

void BM_AtomicCounterTake(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bare_counter.fetch_add(1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtomicCounterTake)->Threads(1)->Threads(8)->UseRealTime();

BENCH_RATIO("BM_BmThreadStartFinish", "BM_StdThreadStartJoin");
// The library appends /0 or /1 for the argument, here the value of random.
BENCH_RATIO("BM_UniqueIdMake/0", "BM_AtomicCounterTake");
BENCH_RATIO("BM_UniqueIdMake/1", "BM_AtomicCounterTake");

}  // namespace
