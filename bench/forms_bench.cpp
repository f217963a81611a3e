// The form registry: FetchFormByUrl hits with 10 and 1000 forms registered
// (the lookup is a linear search, so the ratio shows its cost per form),
// and 16 threads asking for one new URL at once (one load; the others block
// on the form's lock, so their CPU time stays near zero).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "forms/form_registry.h"
#include "forms/form_source_hooks.h"
#include "forms/xm_form.h"
#include "host/disk_service_hooks.h"
#include "ratio_reporter.h"
#include "script/js_global_object.h"
#include "util/file_url_scheme.h"

namespace {

FormRegistry* g_registry = nullptr;

BmUrl FormUrl(const std::string& path) {
  BmUrl url;
  (void)url.Parse(("file://" + path).c_str(), BmUrl::Empty());
  return url;
}

// A registry holding count forms, registered without files; hits go to the
// last one, the far end of the search.
void FetchHits(benchmark::State& state, int count) {
  FormRegistry registry;
  g_registry = &registry;
  GetFormSourceHooks().current_registry = [] { return g_registry; };
  for (int i = 0; i < count; ++i) {
    XmForm* form = XmForm::New();
    form->url = FormUrl("/bench/form" + std::to_string(i) + ".xmd");
    AddFormToCache(form);
    form->Release();
  }
  const BmUrl target = FormUrl("/bench/form" + std::to_string(count - 1) + ".xmd");
  XmForm* found = nullptr;
  if (FetchFormByUrl(target, nullptr, &found) != 0 || found == nullptr) {
    state.SkipWithError("the registered form is not found");
    return;
  }
  for (auto _ : state) {
    XmForm* form = nullptr;
    benchmark::DoNotOptimize(FetchFormByUrl(target, nullptr, &form));
    benchmark::DoNotOptimize(form);
  }
  state.SetItemsProcessed(state.iterations());
  GetFormSourceHooks().current_registry = nullptr;
}

void BM_FetchFormHit10(benchmark::State& state) { FetchHits(state, 10); }
void BM_FetchFormHit1000(benchmark::State& state) { FetchHits(state, 1000); }
BENCHMARK(BM_FetchFormHit10);
BENCHMARK(BM_FetchFormHit1000);
BENCH_RATIO("BM_FetchFormHit1000", "BM_FetchFormHit10");

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Each iteration: a fresh registry, 16 threads fetching one form file.
void BM_FetchNewUrl16Threads(benchmark::State& state) {
  InstallDiskServiceHooks();
  (void)RegisterFileUrlScheme();  // 3 when registered already
  if (InitScriptEnvironments() != 0) {
    state.SkipWithError("script environments");
    return;
  }
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("tarvo_forms_bench_" + std::to_string(getpid()) + ".xmd");
  {
    std::ofstream out(file);
    out << "<QARSO-FORM><doc>";
    for (int i = 0; i < 200; ++i)
      out << "<f" << i << " TYPE=\"string\" TITLE=\"Field " << i << "\"/>";
    out << "</doc></QARSO-FORM>";
  }
  const BmUrl url = FormUrl(file.string());
  double waiter_cpu = 0;
  int64_t loads = 0;
  for (auto _ : state) {
    FormRegistry registry;
    g_registry = &registry;
    GetFormSourceHooks().current_registry = [] { return g_registry; };
    std::atomic<double> cpu{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&] {
        const double start = ThreadCpuSeconds();
        XmForm* form = nullptr;
        if (FetchFormByUrl(url, nullptr, &form) != 0) ++failures;
        double used = ThreadCpuSeconds() - start;
        double seen = cpu.load();
        while (!cpu.compare_exchange_weak(seen, seen + used)) {
        }
      });
    }
    for (std::thread& t : threads) t.join();
    if (failures != 0) state.SkipWithError("a fetch failed");
    loads += static_cast<int64_t>(registry.forms.count);
    waiter_cpu += cpu.load();
    GetFormSourceHooks().current_registry = nullptr;
  }
  state.counters["forms_per_iteration"] =
      benchmark::Counter(static_cast<double>(loads), benchmark::Counter::kAvgIterations);
  state.counters["cpu_s_all_threads"] =
      benchmark::Counter(waiter_cpu, benchmark::Counter::kAvgIterations);
  std::filesystem::remove(file);
}
BENCHMARK(BM_FetchNewUrl16Threads)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
