// Allocation through the switch against direct mimalloc, and BmStr appends
// against std::string appends. Prints the time ratio of each pair at the end.
#include <benchmark/benchmark.h>
#include <mimalloc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "base/bm_alloc.h"
#include "base/bm_str.h"

namespace {

constexpr int kBlocks = 256;

void BM_SwitchAllocFree(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  void* blocks[kBlocks];
  for (auto _ : state) {
    for (auto& b : blocks) b = BmAlloc(size);
    for (auto& b : blocks) BmFree(b);
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_SwitchAllocFree)->Arg(16)->Arg(256)->Arg(4096);

void BM_MimallocAllocFree(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  void* blocks[kBlocks];
  for (auto _ : state) {
    for (auto& b : blocks) b = mi_malloc(size);
    for (auto& b : blocks) mi_free(b);
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_MimallocAllocFree)->Arg(16)->Arg(256)->Arg(4096);

// BmStr buffers are exact-size, so every append reallocates; std::string
// keeps spare capacity. The ratio shows what exact sizing costs.
void BM_BmStrAppend(benchmark::State& state) {
  const char piece[] = "0123456789abcdef";
  for (auto _ : state) {
    BmStr s;
    for (int i = 0; i < state.range(0); ++i) {
      uint64_t old = s.length;
      if (s.SetLength(old + 16) != 0) state.SkipWithError("out of memory");
      memcpy(s.data + old, piece, 16);
    }
    benchmark::DoNotOptimize(s.data);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 16);
}
BENCHMARK(BM_BmStrAppend)->Arg(64)->Arg(1024);

void BM_StdStringAppend(benchmark::State& state) {
  const char piece[] = "0123456789abcdef";
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < state.range(0); ++i) s.append(piece, 16);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 16);
}
BENCHMARK(BM_StdStringAppend)->Arg(64)->Arg(1024);

// Collects real time per run and prints ours/peer for each pair.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void PrintRatios() {
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_SwitchAllocFree", "BM_MimallocAllocFree"},
        {"BM_BmStrAppend", "BM_StdStringAppend"},
        {"BM_NameAtomLookupExisting", "BM_UnorderedMapLookupExisting"},
        {"BM_EqualsNoCaseRequestPath", "BM_StrcasecmpRequestPath"},
        {"BM_VariantCopyString", "BM_StdVariantCopyString"},
        {"BM_VariantCopyInteger", "BM_StdVariantCopyInteger"},
        {"BM_VariantCompareStrings", "BM_StdVariantCompareStrings"},
        {"BM_MemberCallThroughTable", "BM_MemberCallThroughHashMap"},
        {"BM_StreamReadLine", "BM_StdioGetline"},
        {"BM_Base64Encode", "BM_OpenSslEncode"},
        {"BM_Base64Decode", "BM_OpenSslDecode"},
        {"BM_CachedFileRead", "BM_RawFileRead"}};
    for (const auto& [ours, peer] : pairs) {
      for (const auto& [name, time] : times_) {
        if (name != ours && name.rfind(std::string(ours) + "/", 0) != 0) continue;
        std::string peer_name = peer + name.substr(strlen(ours));
        auto it = times_.find(peer_name);
        if (it != times_.end() && it->second > 0) {
          printf("ratio %s / %s = %.2f\n", name.c_str(), peer_name.c_str(), time / it->second);
        }
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  printf("allocator mode: %s\n",
         GetAllocatorSettings().mode == kAllocatorMimalloc ? "mimalloc" : "process heap");
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  return 0;
}
