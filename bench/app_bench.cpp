// The application look-ups every request makes: the current application and
// a known database, from one and from eight threads (ratio 8/1: how much
// the shared look-up costs under contention).
#include <benchmark/benchmark.h>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "ratio_reporter.h"
#include "storage/xm_db.h"

namespace {

void BM_GetCurrentApplication(benchmark::State& state) {
  MultiTenantMode = true;  // the slot is read, as in a tenant process
  for (auto _ : state) benchmark::DoNotOptimize(GetCurrentApplication());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetCurrentApplication)->Threads(1)->Threads(8);
BENCH_RATIO("BM_GetCurrentApplication/threads:8", "BM_GetCurrentApplication/threads:1");

void BM_ObtainKnownDb(benchmark::State& state) {
  XmApplication* app = GlobalApplication();
  const BmStr name = BmStr::FromText("data");
  XmDb* db = nullptr;
  if (state.thread_index() == 0 && app->ObtainDb(name, &db) != 0) {
    state.SkipWithError("ObtainDb failed");
  }
  for (auto _ : state) {
    if (app->ObtainDb(name, &db) != 0) state.SkipWithError("ObtainDb failed");
    benchmark::DoNotOptimize(db);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObtainKnownDb)->Threads(1)->Threads(8);
BENCH_RATIO("BM_ObtainKnownDb/threads:8", "BM_ObtainKnownDb/threads:1");

}  // namespace
