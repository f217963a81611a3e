// The own full-text index under document updates: 10,000 documents of 200
// words drawn from a Zipf vocabulary, then 10 % of them updated again with
// 5 % of their words changed. Reports block reads and writes per UpdateDoc
// (the chunk part should follow the changed words; the directory chain is
// rewritten whole after each update and counted apart) and the file's
// blocks against its used blocks. No peer: the search benchmark compares
// with Xapian.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fulltext/ft_index.h"
#include "fulltext_bench_corpus.h"
#include "host/disk_service_hooks.h"

namespace {

constexpr uint64_t kDocs = 10000;
constexpr size_t kWordsPerDoc = 200;
constexpr uint64_t kReupdatedDocs = kDocs / 10;
constexpr size_t kChangedWords = kWordsPerDoc / 20;

// The built index, shared by the benchmarks (made by the first one).
struct BuiltIndex {
  std::filesystem::path folder;
  FtIndex index;
  ZipfWords vocabulary;
  std::mt19937_64 random{42};
  std::vector<std::set<std::string>> docs;
  FtIndexStats build_stats;
  bool ok = false;

  BuiltIndex() {
    InstallDiskServiceHooks();
    char pattern[] = "/tmp/tarvo-bench-fulltext-XXXXXX";
    folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    const std::string path = (folder / "data.xft").string();
    if (index.CreateEmptyFile(BmStr::FromText(path.c_str())) != 0) return;
    docs.resize(kDocs + 1);
    for (uint64_t doc = 1; doc <= kDocs; ++doc) {
      docs[doc] = vocabulary.Document(kWordsPerDoc, &random);
      if (index.UpdateDoc(doc, {docs[doc].begin(), docs[doc].end()}) != 0) return;
    }
    build_stats = index.stats;
    ok = true;
  }
  ~BuiltIndex() {
    (void)index.FlushAndCloseFile();  // the folder goes anyway
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

BuiltIndex& Built() {
  static BuiltIndex built;
  return built;
}

void ReportFile(benchmark::State& state, const FtIndex& index) {
  state.counters["file_blocks"] = static_cast<double>(index.blocks.size());
  state.counters["used_blocks"] = static_cast<double>(index.usedBlockCount);
  state.counters["directory_blocks"] = static_cast<double>(index.directoryChain.size());
  state.counters["chunks"] =
      static_cast<double>(index.wordChunks.blocks.size() + index.postingChunks.blocks.size() +
                          index.docChunks.blocks.size());
}

void BM_FtIndexBuild(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Built().ok);
  BuiltIndex& built = Built();
  if (!built.ok) return state.SkipWithError("building the index failed");
  const double docs = static_cast<double>(kDocs);
  state.counters["reads_per_update"] = static_cast<double>(built.build_stats.blockReads) / docs;
  state.counters["writes_per_update"] = static_cast<double>(built.build_stats.blockWrites) / docs;
  state.counters["splits"] = static_cast<double>(built.build_stats.chunkSplits);
  ReportFile(state, built.index);
}
BENCHMARK(BM_FtIndexBuild)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One document of the first tenth gets 5 % new words per iteration.
void BM_FtIndexReupdate(benchmark::State& state) {
  BuiltIndex& built = Built();
  if (!built.ok) return state.SkipWithError("building the index failed");
  FtIndex& index = built.index;
  const FtIndexStats before = index.stats;
  uint64_t directory_writes = 0;
  uint64_t added = 0;
  uint64_t doc = 0;
  for (auto _ : state) {
    state.PauseTiming();
    doc = doc % kReupdatedDocs + 1;
    std::set<std::string>& words = built.docs[doc];
    const std::set<std::string> old = words;
    for (size_t i = 0; i < kChangedWords; ++i) words.erase(std::next(words.begin(), i * 17));
    while (words.size() < kWordsPerDoc) words.insert(built.vocabulary.Draw(&built.random));
    for (const std::string& word : words) added += old.count(word) == 0 ? 1 : 0;
    const std::vector<std::string> list(words.begin(), words.end());
    directory_writes += index.directoryChain.size();
    state.ResumeTiming();
    if (index.UpdateDoc(doc, list) != 0) return state.SkipWithError("UpdateDoc failed");
  }
  const double n = static_cast<double>(state.iterations());
  const double reads = static_cast<double>(index.stats.blockReads - before.blockReads);
  const double writes = static_cast<double>(index.stats.blockWrites - before.blockWrites);
  // Words in and out: each costs two pair changes.
  state.counters["changed_words"] = 2 * static_cast<double>(added) / n;
  state.counters["reads_per_update"] = reads / n;
  state.counters["writes_per_update"] = writes / n;
  // The header and the directory chain are written by every update.
  state.counters["chunk_writes_per_update"] =
      (writes - static_cast<double>(directory_writes)) / n - 1;
  ReportFile(state, index);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FtIndexReupdate)->Iterations(kReupdatedDocs)->Unit(benchmark::kMicrosecond);

}  // namespace
