// Allocation through the switch against direct mimalloc, and BmStr appends
// against std::string appends. Prints the time ratio of each pair at the end.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"
#include <mimalloc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "base/bm_alloc.h"
#include "base/bm_str.h"

namespace {

// Each iteration holds 256 blocks at once before freeing the first, so the allocator cannot serve
// the whole loop from a single block that it keeps getting back.
constexpr int kBlocks = 256;

void BM_SwitchAllocFree(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  void* blocks[kBlocks];
  for (auto _ : state) {
    for (auto& b : blocks) b = BmAlloc(size);
    for (auto& b : blocks) BmFree(b);
  }
  // One item is one allocation with its free, so the reported rate does not depend on kBlocks.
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
      // The old length is taken before SetLength changes it and marks where the new 16 bytes go.
      // s.data is read only after the call, because growing can move the buffer.
      uint64_t old = s.length;
      if (s.SetLength(old + 16) != 0) state.SkipWithError("out of memory");
      memcpy(s.data + old, piece, 16);
    }
    benchmark::DoNotOptimize(s.data);
  }
  // Counts the bytes appended, not those moved while growing: Arg(64) gives 64 * 16 = 1024 bytes
  // per iteration.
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

// RatioReporter joins the pairs by name once the runs are over, so a pair may name benchmarks
// defined in another source file. A pair prints nothing if either side was not run, for example
// because of a filter.
BENCH_RATIO("BM_SwitchAllocFree", "BM_MimallocAllocFree");
BENCH_RATIO("BM_BmStrAppend", "BM_StdStringAppend");
BENCH_RATIO("BM_NameAtomLookupExisting", "BM_UnorderedMapLookupExisting");
BENCH_RATIO("BM_EqualsNoCaseRequestPath", "BM_StrcasecmpRequestPath");
BENCH_RATIO("BM_VariantCopyString", "BM_StdVariantCopyString");
BENCH_RATIO("BM_VariantCopyInteger", "BM_StdVariantCopyInteger");
BENCH_RATIO("BM_VariantCompareStrings", "BM_StdVariantCompareStrings");
BENCH_RATIO("BM_MemberCallThroughTable", "BM_MemberCallThroughHashMap");
BENCH_RATIO("BM_StreamReadLine", "BM_StdioGetline");
// The encoder runs with arguments 0 and 1 but its peer only with 0, so only the /0 runs yield a
// ratio.
BENCH_RATIO("BM_Base64Encode", "BM_OpenSslEncode");
BENCH_RATIO("BM_Base64Decode", "BM_OpenSslDecode");
BENCH_RATIO("BM_CachedFileRead", "BM_RawFileRead");

}  // namespace
