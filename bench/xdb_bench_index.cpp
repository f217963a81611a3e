// Index lookups of the block-file catalog over 1,000,000 entries of an
// integer index against std::multimap: an exact lookup and a scan of a
// 10,000-key range, with the chunk blocks read per lookup. The chunk limit
// (3072) is below the index's chunk count, so lookups also read chunks back
// from the file. Prints the time ratio of each pair at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "base/name_atom_table.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "ratio_reporter.h"
#include "xdb/xdb_index_def.h"
#include "xdb/xdb_storage.h"
#include "xdb_bench_form.h"

namespace {

// Used both as the number of entries and as the key space, since keys are drawn modulo this value.
// A key therefore has one entry on average, but some have several and about 37% (1/e) have none,
// so lookups also cover misses and duplicates.
constexpr int64_t kEntries = 1000000;
constexpr int64_t kRange = 10000;

// One catalog with an integer index of kEntries random keys, and the same
// pairs in a multimap; built once for every benchmark.
class IndexFixture {
 public:
  IndexFixture() {
    XmFormElem* record = nullptr;
    // Only num asks for an index. The check after CreateNewFile insists on exactly one, because
    // def() takes indexes[0].
    form_ = NewXdbBenchForm({{"id", kFormElemInteger, false}, {"num", kFormElemInteger, true}},
                            &record);
    char pattern[] = "/tmp/tarvo-xdb-index-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
    path_ = dir_ + "/index.xdb";
    storage_ = new XdbStorage(nullptr, form_);
    storage_->file_path = BmStr::FromText(path_.c_str());
    int status = storage_->CreateNewFile();
    if (status != 0) failure_ = XdbFailureText("create", 0, status);
    if (status == 0 && storage_->indexes.count != 1) failure_ = "create: not one index";
    std::mt19937_64 random(11);
    for (int64_t i = 1; failure_.empty() && i <= kEntries; ++i) {
      int64_t key = static_cast<int64_t>(random() % kEntries);
      BmVariant value;
      value.SetInteger(key);
      // Goes straight into the index: no record row stands behind the made-up reference. The
      // rising i keeps entries with the same key apart.
      status = storage_->InsertIndexEntry(def(), value, IndexEntry{static_cast<uint64_t>(i), 1});
      if (status != 0) failure_ = XdbFailureText("insert", i, status);
      model_.emplace(key, static_cast<uint64_t>(i));
    }
    // After a failure the flush is skipped and status set to 0, so the next line can't overwrite
    // the first failure text.
    status = failure_.empty() ? storage_->FlushAll() : 0;
    if (status != 0) failure_ = XdbFailureText("flush", 0, status);
    if (!failure_.empty()) fprintf(stderr, "index set-up: %s\n", failure_.c_str());
  }
  // The file has to go before the folder, because rmdir removes only an empty directory.
  ~IndexFixture() {
    storage_->Release();
    form_->Release();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }

  // Empty, or the first failure of the set-up (XdbFailureText).
  const std::string& failure() const { return failure_; }
  XdbStorage* storage() { return storage_; }
  // Valid only while failure() is empty; otherwise there may be no index to return.
  XdbIndexDef* def() { return storage_->indexes[0]; }
  const std::multimap<int64_t, uint64_t>& model() const { return model_; }

 private:
  XmForm* form_ = nullptr;
  std::string dir_;
  std::string path_;
  XdbStorage* storage_ = nullptr;
  std::multimap<int64_t, uint64_t> model_;
  std::string failure_;
};

IndexFixture& Fixture() {
  // Built on the first call. The benchmarks call Fixture() before their timed loop, so the million
  // inserts are not counted in any result.
  static IndexFixture fixture;
  return fixture;
}

void BM_XdbIndexLookup(benchmark::State& state) {
  IndexFixture& f = Fixture();
  if (!f.failure().empty()) {
    state.SkipWithError(f.failure().c_str());
    return;
  }
  // The same seed as in BM_MultimapLookup, so both sides are asked for the same sequence of keys.
  std::mt19937_64 random(5);
  IndexEntryArray refs;
  // The counter keeps running in the shared storage. Taking its value here leaves the set-up and
  // earlier benchmarks out of the average.
  uint64_t reads = f.storage()->index_chunk_reads;
  for (auto _ : state) {
    BmVariant key;
    key.SetInteger(static_cast<int64_t>(random() % kEntries));
    (void)f.storage()->LookupIndexKey(f.def(), key, &refs);
    benchmark::DoNotOptimize(refs.count);
  }
  state.counters["chunk_reads_per_lookup"] =
      static_cast<double>(f.storage()->index_chunk_reads - reads) /
      static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XdbIndexLookup);

void BM_MultimapLookup(benchmark::State& state) {
  IndexFixture& f = Fixture();
  std::mt19937_64 random(5);
  uint64_t found = 0;
  for (auto _ : state) {
    auto range = f.model().equal_range(static_cast<int64_t>(random() % kEntries));
    // Summing the values makes the loop visit every match, and DoNotOptimize below keeps the
    // compiler from dropping that work.
    for (auto it = range.first; it != range.second; ++it) found += it->second;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MultimapLookup);
BENCH_RATIO("BM_XdbIndexLookup", "BM_MultimapLookup");

void BM_XdbIndexRangeScan(benchmark::State& state) {
  IndexFixture& f = Fixture();
  if (!f.failure().empty()) {
    state.SkipWithError(f.failure().c_str());
    return;
  }
  std::mt19937_64 random(6);
  IndexEntryArray refs;
  uint64_t reads = f.storage()->index_chunk_reads;
  uint64_t entries = 0;
  for (auto _ : state) {
    BmVariant low;
    BmVariant high;
    // Starts are 0 to 989,999, so the upper bound is at most 999,999 and the range never runs past
    // the key space.
    low.SetInteger(static_cast<int64_t>(random() % (kEntries - kRange)));
    high.SetInteger(low.integer + kRange);
    (void)f.storage()->CollectRange(f.def(), low, high, true, false, &refs);
    entries += refs.count;
  }
  state.counters["chunk_reads_per_scan"] =
      static_cast<double>(f.storage()->index_chunk_reads - reads) /
      static_cast<double>(state.iterations());
  state.counters["entries_per_scan"] =
      static_cast<double>(entries) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XdbIndexRangeScan);

void BM_MultimapRangeScan(benchmark::State& state) {
  IndexFixture& f = Fixture();
  std::mt19937_64 random(6);
  // Lives outside the loop because clear() keeps the capacity: once the vector has grown, scans no
  // longer pay for allocation.
  std::vector<uint64_t> out;
  for (auto _ : state) {
    int64_t low = static_cast<int64_t>(random() % (kEntries - kRange));
    out.clear();
    // lower_bound at both ends gives the half-open range [low, low + 10,000), the same as the true
    // and false bounds passed to CollectRange.
    auto end = f.model().lower_bound(low + kRange);
    for (auto it = f.model().lower_bound(low); it != end; ++it) out.push_back(it->second);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MultimapRangeScan);
BENCH_RATIO("BM_XdbIndexRangeScan", "BM_MultimapRangeScan");

}  // namespace
