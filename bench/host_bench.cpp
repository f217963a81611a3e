// Thread start and finish against plain std::thread, and unique identifiers
// on several threads against a bare atomic counter. Prints the time ratio of
// each pair at the end.
#include <benchmark/benchmark.h>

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
      t->Release();
    }
  }
  state.SetItemsProcessed(state.iterations() * kThreadsPerRound);
}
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

std::atomic<uint64_t> bare_counter{0};

void BM_AtomicCounterTake(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bare_counter.fetch_add(1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtomicCounterTake)->Threads(1)->Threads(8)->UseRealTime();

// Collects real time per run and prints ours/peer for each pair.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void PrintRatios() {
    Ratio("BM_BmThreadStartFinish/real_time", "BM_StdThreadStartJoin/real_time");
    for (const char* threads : {"1", "8"}) {
      std::string peer = std::string("BM_AtomicCounterTake/real_time/threads:") + threads;
      for (const char* arg : {"0", "1"}) {
        Ratio(std::string("BM_UniqueIdMake/") + arg + "/real_time/threads:" + threads, peer);
      }
    }
  }

 private:
  void Ratio(const std::string& ours, const std::string& peer) {
    auto a = times_.find(ours);
    auto b = times_.find(peer);
    if (a != times_.end() && b != times_.end() && b->second > 0) {
      printf("ratio %s / %s = %.2f\n", ours.c_str(), peer.c_str(), a->second / b->second);
    }
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  return 0;
}
