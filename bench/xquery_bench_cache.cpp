// The result cache and the tree walk: lookups among 200 cached results,
// the same 8000 lookups on one thread and spread over 8 (the 8/1 time
// ratio is printed), and the catalog lookups a walk of a 10,000-record
// hierarchical catalog makes per node it opens.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/name_atom_table.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "ratio_reporter.h"
#include "script/js_array.h"
#include "xdb/xdb_storage.h"
#include "xdb_bench_form.h"
#include "xquery_bench_support.h"
#include "xquery/xq_hier_enumerator.h"
#include "xquery/xq_result_cache.h"

namespace {

constexpr int kLookups = 8000;

void FillCache() {
  // A static initialised by a lambda runs once per process, even though the library may call a
  // benchmark function several times and two benchmarks share the entries.
  static const bool filled = [] {
    for (int i = 0; i < 200; ++i) {
      JsArray* result = JsArray::New();
      for (int k = 0; k < 10; ++k) {
        BmVariant value;
        value.SetInteger(k);
        (void)result->AppendCopy(value);
      }
      // Lookups builds the same text from its own counter. A change of wording here must be made
      // there too, or the lookups ask for queries that were never stored.
      const std::string text = "for $e in catalog where $e/f = " + std::to_string(i) + " return $e";
      CacheXQueryResult("", BmStr::FromText(text.c_str()), 1, result, 1000,
                        XQueryCacheDropCount());
      result->Release();
    }
    return true;
  }();
  (void)filled;
}

void Lookups(int first, int count) {
  for (int i = first; i < first + count; ++i) {
    // 7 and 200 share no factor, so any 200 consecutive values of i name each cached query once,
    // in scattered order: 0, 7, 14 up to 196, then 3. Building the text is part of the measured
    // time in both benchmarks.
    const std::string text = "for $e in catalog where $e/f = " + std::to_string(i * 7 % 200) + " return $e";
    BmObject* hit = nullptr;
    // A hit comes with a reference that the caller has to give back.
    if (LookupXQueryResult("", BmStr::FromText(text.c_str()), 2000, &hit)) hit->Release();
  }
}

void BM_CacheLookupThreads1(benchmark::State& state) {
  FillCache();
  for (auto _ : state) Lookups(0, kLookups);
  state.SetItemsProcessed(state.iterations() * kLookups);
}
// Wall time is needed for a fair ratio with the threaded run, whose lookups happen outside the
// benchmark's own thread.
BENCHMARK(BM_CacheLookupThreads1)->UseRealTime();

void BM_CacheLookupThreads8(benchmark::State& state) {
  FillCache();
  for (auto _ : state) {
    std::vector<std::thread> threads;
    // Thread t takes 1000 consecutive values, so t = 3 covers 3000 to 3999 and together they
    // repeat exactly the single-thread range. As 1000 is a multiple of 200, each thread starts at
    // query 0 and goes through the same 200 queries five times, so all compete for the same
    // entries. Starting and joining the threads is timed as well.
    for (int t = 0; t < 8; ++t) threads.emplace_back(Lookups, t * (kLookups / 8), kLookups / 8);
    for (std::thread& thread : threads) thread.join();
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_CacheLookupThreads8)->UseRealTime();

BENCH_RATIO("BM_CacheLookupThreads8", "BM_CacheLookupThreads1");

// 10 top records, each with 9 children, each with 10, each with 10:
// 10,000 records, 1,000 of them with children.
class TreeFixture {
 public:
  TreeFixture() {
    form_ = NewQueryBenchForm({{"id", kFormElemInteger, true},
                               {"parent", kFormElemInteger, true},
                               {"__hcc", kFormElemBool, false},
                               {"__hlevel", kFormElemInteger, false}});
    form_->hier = true;
    form_->parentIdElem = MemberNameTable().InternText("parent");
    char pattern[] = "/tmp/tarvo-xq-tree-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
    int status = OpenQueryBenchCatalog(form_, dir_ + "/tree.xdb", &storage_);
    // A failed open leaves no storage to ask. The nonzero status then skips every loop below, so
    // the null record is not used.
    XmFormElem* record = storage_ != nullptr ? storage_->recordElem : nullptr;
    int64_t next_id = 1;
    std::vector<int64_t> level;
    for (int i = 0; i < 10 && status == 0; ++i) status = Add(record, next_id++, 0, true, &level);
    // The levels hold 10, then 10 * 9 = 90, 90 * 10 = 900 and 900 * 10 = 9000 records. Ids run
    // level by level: 1 to 10, 11 to 100, 101 to 1000, 1001 to 10000.
    const int fanout[] = {9, 10, 10};
    for (int depth = 0; depth < 3 && status == 0; ++depth) {
      std::vector<int64_t> below;
      for (int64_t parent : level) {
        for (int k = 0; k < fanout[depth] && status == 0; ++k) {
          // Only the last level, depth 2, is stored as having no children. This flag has to agree
          // with the fanout table.
          status = Add(record, next_id++, parent, depth < 2, &below);
        }
      }
      // The records just stored become the parents of the next round.
      level.swap(below);
    }
    if (status == 0) status = storage_->FlushAll();
    if (status != 0) failure_ = XdbFailureText("tree", next_id, status);
  }
  ~TreeFixture() {
    // The storage is let go before its directory is deleted.
    if (storage_ != nullptr) storage_->Release();
    // The form stays for the process, as the server keeps forms.
    std::error_code ignored;
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& failure() const { return failure_; }
  XdbStorage* storage() { return storage_; }

 private:
  // Stores one record and appends its id to level. The first failing step sets the status and the
  // later ones are skipped, so the caller gets the original error.
  int Add(XmFormElem* form_record, int64_t id, int64_t parent, bool children,
          std::vector<int64_t>* level) {
    XmElem* rec = Instantiate(form_record, nullptr, 1);
    BmVariant value;
    value.SetInteger(id);
    int status = SetQueryBenchField(rec, "id", value);
    // Ids start at 1, so 0 can mean a top record, whose parent field is left unset.
    if (parent != 0) {
      value.SetInteger(parent);
      if (status == 0) status = SetQueryBenchField(rec, "parent", value);
    }
    value.SetBool(children);
    if (status == 0) status = SetQueryBenchField(rec, "__hcc", value);
    if (status == 0) status = storage_->ProcessRecord(rec, true);
    if (status != 0) rec->Release();  // on 0 the catalog took it over
    level->push_back(id);
    return status;
  }

  XmForm* form_ = nullptr;
  std::string dir_;
  XdbStorage* storage_ = nullptr;
  std::string failure_;
};

void BM_HierWalk(benchmark::State& state) {
  // Built on the first call and kept until the process ends, so repeated calls walk the same
  // 10,000 records without storing them again.
  static TreeFixture fixture;
  if (!fixture.failure().empty()) {
    state.SkipWithError(fixture.failure().c_str());
    return;
  }
  uint64_t lookups = 0;
  uint64_t records = 0;
  for (auto _ : state) {
    auto* walk = new XqCatalogHierEnumerator(fixture.storage(), 0);
    BmVariant root;
    root.SetNull();
    if (XdbBenchFailed(state, "start", 0, walk->Start(root, true))) {
      walk->Release();
      return;
    }
    BmVariant value;
    XqHierInfo info;
    uint64_t position = 0;
    uint64_t next = 0;
    // Each step takes the position the previous one handed out in next, starting from 0. Any
    // nonzero return ends the walk, so the records counter is what shows how far it got.
    while (walk->GetNextHier(position, &value, &next, &info) == 0) {
      position = next;
      ++records;
      ReleaseValueObject(value);
      // The object was just released, so the variant must forget it before it is passed in again.
      value.SetUndefined();
    }
    // Read before the release below, which may destroy the walk.
    lookups += walk->lookups;
    walk->Release();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(records) / runs;
  // 1,000 nodes are opened per walk; the top level is one lookup more.
  state.counters["lookups_per_opened_node"] = static_cast<double>(lookups) / runs / 1000.0;
}
BENCHMARK(BM_HierWalk)->Unit(benchmark::kMillisecond);

}  // namespace
