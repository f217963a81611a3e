// New document ids from the counter file (a rewrite per id under one
// process-wide lock): 1000 ids on one thread against 4 threads taking 250
// each from 4 databases. Prints the time ratio (4 threads / 1 thread).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ratio_reporter.h"
#include "storage/db_url_schemes.h"
#include "storage/doc_id.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/file_url_scheme.h"

namespace {

// Measures how fast new document ids are handed out, by one thread and by four threads on a
// database each. A shared IdSetup points the registry at a temporary folder and makes four data
// databases there before the first id is taken. Both benchmarks then call TakeIds, which asks for
// ids one by one, and both take 1000 per iteration, so their times compare directly.
constexpr int kIds = 1000;

struct IdSetup {
  std::string folder;
  IdSetup() {
    // mkdtemp writes the name it made over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/tarvo-bench-ids-XXXXXX";
    folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    CurrentDbRegistry().dataDir = BmStr::FromText(folder.c_str());
    (void)RegisterFileUrlScheme();
    RegisterUrlSchemes();
    for (int i = 0; i < 4; ++i) {
      const std::string name = "db" + std::to_string(i);
      CurrentDbRegistry().ObtainDbSpec(BmStr::FromText(name.c_str()))->data = true;
      std::filesystem::create_directories(folder + "/" + name);
    }
  }
  ~IdSetup() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// The static is built on the first call and lives until the process ends, so both benchmarks share
// one folder and the schemes are registered once.
IdSetup& Setup() {
  static IdSetup setup;
  return setup;
}

void TakeIds(const char* db, int n, benchmark::State* state) {
  const BmStr name = BmStr::FromText(db);
  for (int i = 0; i < n; ++i) {
    uint64_t id = 0;
    if (ObtainNewDocIdForDb(name, &id) != 0) state->SkipWithError("no id");
  }
}

void BM_DocIdOneThread(benchmark::State& state) {
  Setup();
  for (auto _ : state) TakeIds("db0", kIds, &state);
  state.SetItemsProcessed(state.iterations() * kIds);
}
BENCHMARK(BM_DocIdOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DocIdFourThreads(benchmark::State& state) {
  Setup();
  const char* dbs[] = {"db0", "db1", "db2", "db3"};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    // Four threads of 1000 / 4 = 250 ids each. Their start and join fall within the measured time.
    for (const char* db : dbs) threads.emplace_back(TakeIds, db, kIds / 4, &state);
    for (auto& thread : threads) thread.join();
  }
  state.SetItemsProcessed(state.iterations() * kIds);
}
// Wall time is needed because the work runs on other threads, while the benchmark's own thread
// mostly waits in join.
BENCHMARK(BM_DocIdFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCH_RATIO("BM_DocIdFourThreads", "BM_DocIdOneThread");

}  // namespace
