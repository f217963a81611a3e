// 1 MB in 200-byte writes through SslSession2 over a buffering vs a
// non-buffering connection: MB/s and TLS records (one SSL_write of up to
// 16 KB is one record). Prints the time ratio at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <thread>

#include "net/bm_tcp_conn.h"
#include "net/open_ssl.h"
#include "net/ssl_session2.h"
#include "net_bench_loopback.h"
#include "ratio_reporter.h"

namespace {

constexpr uint64_t kWrite = 200;
// 5243 writes of 200 bytes are 1,048,600 bytes, 24 more than 1 MB.
constexpr uint64_t kWritesPerRound = 5243;  // about 1 MB

// A server context with a fresh self-signed P-256 certificate.
SSL_CTX* BenchServerContext() {
  // Built once, on the first server thread that asks, and kept for the whole program, so key
  // generation is not repeated for later runs.
  static SSL_CTX* ctx = [] {
    (void)LoadOpenSslLibraries();
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equals subject, which makes the certificate self-signed. The signature covers every
    // field, so signing comes last.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX* made = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(made, cert);
    SSL_CTX_use_PrivateKey(made, key);
    // The context holds its own references to both, so the local ones can go.
    X509_free(cert);
    EVP_PKEY_free(key);
    return made;
  }();
  return ctx;
}

// Counts SendRaw calls on their way to the base class. The count is not reset before the timed
// loop, so whatever Start sends through SendRaw is included.
class CountingSession : public SslSession2 {
 public:
  using SslSession2::SslSession2;
  int SendRaw(const void* data, uint64_t length) override {
    ++records;
    return SslSession2::SendRaw(data, length);
  }
  uint64_t records = 0;
};

// The server needs its own thread because both ends must take part in the handshake at once; it
// then reads until the client's connection ends.
void RunTlsWrites(benchmark::State& state, bool buffered) {
  int client_fd = -1, server_fd = -1;
  netbench::ConnectLoopback(&client_fd, &server_fd);
  std::thread server([&] {
    auto* conn = new BmTcpConn(server_fd, true);
    auto* session = new SslSession2(conn, BenchServerContext());
    conn->Release();
    if (session->Start() == 0) {
      session->quiet = true;
      char buf[65536];
      uint64_t count = 0;
      while (session->Read(buf, sizeof buf, &count) == 0) {
      }
    }
    session->Release();
  });
  auto* conn = new BmTcpConn(client_fd, buffered);
  // The self-signed certificate has no trusted issuer. The switch is global, so it is turned back
  // on right after the handshake, even a failed one.
  TlsVerifyCert = false;
  auto* session = new CountingSession(conn, BmStr::FromText("localhost"));
  if (session->Start() != 0) state.SkipWithError("handshake failed");
  TlsVerifyCert = true;
  char data[kWrite] = {};
  for (auto _ : state) {
    uint64_t count = 0;
    for (uint64_t i = 0; i < kWritesPerRound; ++i) {
      if (session->Write(data, kWrite, &count) != 0) state.SkipWithError("Write failed");
    }
    // One flush per round, inside the timing, so data still held in a buffer cannot make the
    // buffered case look faster.
    if (session->FlushOutput() != 0) state.SkipWithError("FlushOutput failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWritesPerRound * kWrite));
  // Per round, 1,048,600 bytes need at least 65 records of 16384 bytes, or 5243 if each write
  // becomes its own record.
  state.counters["records"] =
      benchmark::Counter(static_cast<double>(session->records), benchmark::Counter::kAvgIterations);
  // The shutdown ends the server's Read loop, so it must come before the join below.
  conn->Shutdown();
  session->Release();
  conn->Release();
  server.join();
}

void BM_SslSession2BufferedWrites(benchmark::State& state) { RunTlsWrites(state, true); }
BENCHMARK(BM_SslSession2BufferedWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SslSession2UnbufferedWrites(benchmark::State& state) { RunTlsWrites(state, false); }
BENCHMARK(BM_SslSession2UnbufferedWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCH_RATIO("BM_SslSession2BufferedWrites", "BM_SslSession2UnbufferedWrites");
