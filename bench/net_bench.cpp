// The network layer against plain sockets over loopback: 200-byte writes
// through a buffered BmTcpConn vs one send per write. Reports MB/s and the
// number of send calls; prints the time ratio at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "net/bm_tcp_conn.h"
#include "net_bench_loopback.h"
#include "platform/tcp_socket.h"
#include "ratio_reporter.h"

namespace {

// Sends the same rounds of small writes once through a connection object and once straight to a
// socket. Each benchmark makes its own DrainedPair and reports bytes and sends in the same units,
// so the ratio line compares like with like. The buffered side counts sends in an override, the
// plain side in its loop.
constexpr uint64_t kWrite = 200;
constexpr uint64_t kWritesPerRound = 5000;  // 1 MB

class CountingConn : public BmTcpConn {
 public:
  using BmTcpConn::BmTcpConn;
  // Counts calls, not bytes, then passes the data on unchanged, so the counter does not alter what
  // is sent.
  int SendRaw(const void* data, uint64_t length) override {
    ++sends;
    return BmTcpConn::SendRaw(data, length);
  }
  uint64_t sends = 0;
};

using netbench::DrainedPair;

void BM_BufferedTcpConnWrites(benchmark::State& state) {
  DrainedPair pair;
  auto* conn = new CountingConn(pair.TakeClient(), true);
  char data[kWrite] = {};
  for (auto _ : state) {
    uint64_t count = 0;
    for (uint64_t i = 0; i < kWritesPerRound; ++i) {
      if (conn->Write(data, kWrite, &count) != 0) state.SkipWithError("Write failed");
    }
    // Pushes out what is still buffered, so that each iteration pays for all of its own 1,000,000
    // bytes.
    if (conn->FlushOutput() != 0) state.SkipWithError("FlushOutput failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWritesPerRound * kWrite));
  // kAvgIterations divides the total by the iterations, giving sends per round; the plain
  // benchmark arrives at 5,000.
  state.counters["sends"] =
      benchmark::Counter(static_cast<double>(conn->sends), benchmark::Counter::kAvgIterations);
  conn->Shutdown();
  (void)conn->Close();
}
BENCHMARK(BM_BufferedTcpConnWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SendPerWrite(benchmark::State& state) {
  DrainedPair pair;
  char data[kWrite] = {};
  uint64_t sends = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < kWritesPerRound; ++i) {
      size_t sent = 0;
      if (platform::SendBytes(pair.client, data, kWrite, &sent) != 0)
        state.SkipWithError("send failed");
      ++sends;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWritesPerRound * kWrite));
  state.counters["sends"] =
      benchmark::Counter(static_cast<double>(sends), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SendPerWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCH_RATIO("BM_BufferedTcpConnWrites", "BM_SendPerWrite");
