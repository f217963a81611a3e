// Lookups in the record cache's id index against std::map::find over the
// same 4000 integer ids (the SQL catalogs' bound). Prints the time ratio.
#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <vector>

#include "base/name_atom_table.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "ratio_reporter.h"
#include "storage/xm_record_cache.h"

namespace {

// Compares two ways to find a record by integer id among the same 4000 records:
// XmRecordCache::FindById and std::map::find. CacheSet builds the records and the cache for each
// benchmark, and the map is filled from the same record list. Both loops step through the ids in
// the same order and take a recursive mutex around each lookup, so the locking cost is on both
// sides.
constexpr int64_t kRecords = 4000;

// 4000 records with ids 7, 14, ... in a cache of bound 0 (no eviction).
struct CacheSet {
  XmFormElem* form = nullptr;
  XmRecordCache* cache = nullptr;
  std::vector<XmElem*> records;

  CacheSet() {
    form = XmFormElem::New(kFormElemRecord, nullptr);
    XmFormElem* id = XmFormElem::New(kFormElemInteger, form);
    id->name = MemberNameTable().InternText("id");
    (void)form->AppendChild(id);
    cache = new XmRecordCache(false, 0);
    for (int64_t i = 1; i <= kRecords; ++i) {
      XmElem* record = Instantiate(form, nullptr, 0);
      BmVariant value;
      value.SetInteger(i * 7);
      (void)record->Children.data[0]->SetValue(value);
      (void)cache->AddRecord(record, false);
      records.push_back(record);
    }
  }
  // The cache goes first, then the set's own references on the records, and last the form they
  // were instantiated from.
  ~CacheSet() {
    cache->Release();
    for (XmElem* r : records) r->Release();
    form->Release();
  }
};

void BM_RecordCacheFindById(benchmark::State& state) {
  CacheSet set;
  BmVariant id;
  id.SetInteger(7 * 1234);
  // Checks one id, 8638, before the timing starts, since the loop does not look at its results.
  if (set.cache->FindById(id) == nullptr) state.SkipWithError("id not cached");
  int64_t n = 0;
  for (auto _ : state) {
    // The remainder is taken before the addition: n = 0 gives 7, n = 3999 gives 28000 and n = 4000
    // gives 7 again, so the ids stay within those stored.
    id.integer = 7 * (1 + n++ % kRecords);
    std::lock_guard<std::recursive_mutex> guard(set.cache->Lock());
    benchmark::DoNotOptimize(set.cache->FindById(id));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StdMapFind(benchmark::State& state) {
  CacheSet set;
  std::map<uint64_t, XmElem*> map;
  // Index i holds the record made with i + 1, so records[0] goes under key 7 and records[3999]
  // under 28000.
  for (int64_t i = 0; i < kRecords; ++i) map[static_cast<uint64_t>((i + 1) * 7)] = set.records[i];
  std::recursive_mutex lock;  // the cache takes its lock around each lookup too
  int64_t n = 0;
  for (auto _ : state) {
    const uint64_t key = static_cast<uint64_t>(7 * (1 + n++ % kRecords));
    std::lock_guard<std::recursive_mutex> guard(lock);
    benchmark::DoNotOptimize(map.find(key));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RecordCacheFindById);
BENCHMARK(BM_StdMapFind);
BENCH_RATIO("BM_RecordCacheFindById", "BM_StdMapFind");

}  // namespace
