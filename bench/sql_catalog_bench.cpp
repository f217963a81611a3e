// Enumerating a 300,000-row SQL catalog read in pages of 100,000 rows
// against the same rows read by one statement, on the PostgreSQL server
// named by TARVO_PG_* (source scripts/pg_cluster.sh and run
// pg_cluster_start first). Prints the time ratio and the ratio of the
// resident-memory growth while enumerating (paged / one statement).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/ref.h"
#include "ratio_reporter.h"
#include "sql/postgres_storage.h"
#include "sql/sql_catalog.h"
#include "sql/sql_object_form.h"
#include "sql_bench_storage.h"
#include "support/pg_test_server.h"

namespace {

// Fills a table with 300,000 rows and walks them through a catalog enumerator, once with the
// storage's pagination on and once with it off. Both benchmarks run Enumerate, which describes the
// table by an ObjectForm, counts the records and samples resident memory on the way. The two peaks
// meet in peak_growth, and the one-statement run prints their ratio, so the paged benchmark has to
// run first, as the registration order has it. kRows must agree with the literal 300000 in the
// set-up SQL.
constexpr uint64_t kRows = 300000;

// The second number in statm counts resident pages, hence the product with the page size: 2,560
// pages of 4,096 bytes are 10,485,760 bytes.
uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

double peak_growth[2] = {0, 0};  // paged, one statement

void Enumerate(benchmark::State& state, bool paged) {
  PostgresStorage storage;
  if (!StartBenchStorage(state, &storage, nullptr,
                         "DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows (id bigint "
                         "PRIMARY KEY, name text); INSERT INTO bench_rows SELECT g, 'name ' || g "
                         "FROM generate_series(1, 300000) g")) {
    return;
  }
  storage.usePagination = paged;
  ObjectForm form("bench_rows");
  XmFormElem* record = form.Add(kFormElemRecord, "row");
  record->multiplicity = kFormElemMultiple;
  form.Add(kFormElemInteger, "id", record);
  form.Add(kFormElemString, "name", record);
  XmCatalog* made = nullptr;
  if (storage.CreateCatalog(nullptr, form.form(), &made) != 0) {
    state.SkipWithError("no catalog");
    return;
  }
  Ref<XmCatalog> catalog = Ref<XmCatalog>::Adopt(made);
  uint64_t peak = 0;
  for (auto _ : state) {
    // Taken before the enumerator exists, so whatever it allocates at its creation counts as
    // growth.
    uint64_t base = ResidentBytes();
    BmObject* seq = nullptr;
    if (catalog->GetEnumerator(&seq) != 0) {
      state.SkipWithError("enumeration failed");
      return;
    }
    uint64_t position = 0;
    BmVariant value;
    uint64_t next = 0;
    uint64_t count = 0;
    while (seq->GetNext(position, &value, &next) == 0) {
      // The loop gives back its reference on each record; otherwise the records would pile up and
      // the peak would measure the loop.
      value.object->Release();
      position = next;
      // One sample per 10,000 rows makes 30 in a full pass. The test now > base keeps the unsigned
      // difference from wrapping when memory has shrunk.
      if (++count % 10000 == 0) {
        uint64_t now = ResidentBytes();
        if (now > base && now - base > peak) peak = now - base;
      }
    }
    seq->Release();
    if (count != kRows) state.SkipWithError("row count differs");
  }
  peak_growth[paged ? 0 : 1] = static_cast<double>(peak);
  state.counters["peak_rss_growth_mb"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.SetItemsProcessed(state.iterations() * kRows);
  if (!paged && peak_growth[1] > 0) {
    std::printf("peak memory ratio paged / one statement = %.2f\n",
                peak_growth[0] / peak_growth[1]);
  }
}

void BM_SqlCatalogEnumeratePaged(benchmark::State& state) { Enumerate(state, true); }
BENCHMARK(BM_SqlCatalogEnumeratePaged)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SqlCatalogEnumerateOneStatement(benchmark::State& state) { Enumerate(state, false); }
BENCHMARK(BM_SqlCatalogEnumerateOneStatement)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCH_RATIO("BM_SqlCatalogEnumeratePaged", "BM_SqlCatalogEnumerateOneStatement");

}  // namespace
