// Finding a client's web session by its cookie among 512 sessions, from one
// thread and from eight at once: the lookups share the list lock and each
// takes a reference, so the 8/1 ratio of the time per lookup shows what the
// shared lock and the reference counts cost under contention.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "web/kv_trans.h"
#include "web/web_server.h"
#include "web/web_session.h"
#include "web/web_settings.h"

namespace {

constexpr int kSessions = 512;
constexpr int kLookupsPerThread = 200000;

// The cookies of 512 listed sessions (made once).
const std::vector<std::string>& Cookies() {
  static const std::vector<std::string> cookies = [] {
    std::vector<std::string> out;
    GetServerSettings().maxSessions = kSessions;
    for (int i = 0; i < kSessions; ++i) {
      KvTrans* trans = new KvTrans();
      if (trans->ObtainSession() == 0) {
        out.push_back("SessionID=" + std::to_string(trans->session->sessionId));
      }
      trans->EndRequestSession();
      trans->Release();
    }
    return out;
  }();
  return cookies;
}

// Nanoseconds per lookup as each of `threads` threads sees it (wall time
// over its kLookupsPerThread lookups of its own cookie): 1 for each
// extra thread means perfect scaling.
double NsPerLookup(int threads, bool* ok) {
  const std::vector<std::string>& cookies = Cookies();
  std::atomic<bool> failed{false};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, &cookies, &failed] {
      KvTrans* trans = new KvTrans();
      // Late in the list: a lookup scans most of it.
      (void)trans->reqHeaders.AppendPair("Cookie", cookies[cookies.size() - 1 - t * 7]);
      for (int i = 0; i < kLookupsPerThread; ++i) {
        if (trans->ObtainSession() != 0) failed = true;
        trans->EndRequestSession();
      }
      trans->Release();
    });
  }
  for (std::thread& worker : workers) worker.join();
  double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  *ok = !failed && GetCurrentApplication()->webSessions.Count() == kSessions;
  return ns / kLookupsPerThread;
}

void BM_ObtainSessionKnownCookie(benchmark::State& state) {
  bool ok = true;
  double one = 0;
  double eight = 0;
  for (auto _ : state) {
    one = NsPerLookup(1, &ok);
    eight = NsPerLookup(8, &ok);
    if (!ok) state.SkipWithError("a lookup failed or made a session");
  }
  state.counters["ns_per_op_1"] = one;
  state.counters["ns_per_op_8"] = eight;
  state.counters["ratio_8_1"] = eight / one;
  state.SetItemsProcessed(state.iterations() * 9 * kLookupsPerThread);
}
BENCHMARK(BM_ObtainSessionKnownCookie)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
