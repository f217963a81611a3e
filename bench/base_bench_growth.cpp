// Growth of the containers in linear time: appending n elements to a
// TArray (beside std::vector) and writing n 100-byte pieces to a BmBlock
// (1e6 pieces are 100 MB), at n = 1e4, 1e5 and 1e6. The counter ns_per_item
// should stay flat; BM_GrowthSummary prints, per container, the time per
// element at 1e6 over that at 1e4 (within 2 means linear).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/t_array.h"

namespace {

std::map<std::string, std::map<int64_t, double>>& PerItem() {
  static std::map<std::string, std::map<int64_t, double>> times;
  return times;
}

template <typename Fn>
void TimeGrowth(benchmark::State& state, const char* name, Fn fill) {
  const int64_t n = state.range(0);
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    fill(n);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double ns = seconds * 1e9 / static_cast<double>(state.iterations() * n);
  state.counters["ns_per_item"] = ns;
  state.SetItemsProcessed(state.iterations() * n);
  PerItem()[name][n] = ns;
}

void BM_GrowthArrayAppend(benchmark::State& state) {
  TimeGrowth(state, "TArray append", [&](int64_t n) {
    TArray<uint64_t> a;
    for (int64_t i = 0; i < n; ++i) {
      if (a.Append(static_cast<uint64_t>(i)) != 0) state.SkipWithError("append failed");
    }
    benchmark::DoNotOptimize(a.data);
  });
}
BENCHMARK(BM_GrowthArrayAppend)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_GrowthVectorPushBack(benchmark::State& state) {
  TimeGrowth(state, "std::vector push_back", [](int64_t n) {
    std::vector<uint64_t> v;
    for (int64_t i = 0; i < n; ++i) v.push_back(static_cast<uint64_t>(i));
    benchmark::DoNotOptimize(v.data());
  });
}
BENCHMARK(BM_GrowthVectorPushBack)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_GrowthBlockWrite(benchmark::State& state) {
  const std::string piece(100, 'b');
  TimeGrowth(state, "BmBlock write", [&](int64_t n) {
    BmBlock block;
    uint64_t count = 0;
    for (int64_t i = 0; i < n; ++i) {
      if (block.Write(piece.data(), piece.size(), &count) != 0) state.SkipWithError("write failed");
    }
    benchmark::DoNotOptimize(block.data);
  });
}
BENCHMARK(BM_GrowthBlockWrite)->Arg(10000)->Arg(100000)->Arg(1000000);

// The same pieces appended to a std::string: the peer that shows what
// memory the machine hands out fresh costs. At 1e6 both containers touch
// new pages (100 MB and more), while the smaller sizes reuse memory freed
// by the previous iteration; on virtual machines whose page faults are
// slow that first touch, not the growth rule, sets the 1e6 figure.
void BM_GrowthStringAppend(benchmark::State& state) {
  const std::string piece(100, 'b');
  TimeGrowth(state, "std::string append", [&](int64_t n) {
    std::string text;
    for (int64_t i = 0; i < n; ++i) text.append(piece);
    benchmark::DoNotOptimize(text.data());
  });
}
BENCHMARK(BM_GrowthStringAppend)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_GrowthSummary(benchmark::State& state) {
  for (auto _ : state) {
  }
  for (const auto& [name, times] : PerItem()) {
    auto first = times.find(10000);
    auto last = times.find(1000000);
    if (first == times.end() || last == times.end() || first->second <= 0) continue;
    printf("growth %-22s ns/item 1e4 %.2f, 1e6 %.2f, ratio %.2f\n", name.c_str(), first->second,
           last->second, last->second / first->second);
  }
}
BENCHMARK(BM_GrowthSummary)->Iterations(1);

}  // namespace
