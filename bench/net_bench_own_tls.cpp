// 64 KB writes through the own TLS record layer (RC4 and triple DES) over a
// drained loopback connection vs the same cipher through OpenSSL's EVP
// alone: the ratio is the record layer's overhead (MAC, records, sends).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <string>

#include "net/bm_tcp_conn.h"
#include "net/ssl_session.h"
#include "net_bench_loopback.h"
#include "ratio_reporter.h"

namespace {

// TLS limits a record to 16384 bytes of plaintext, so one chunk needs at least four records. It is
// also 8192 whole 8-byte DES blocks, so the unpadded EVP run has no partial block.
constexpr size_t kChunk = 65536;
// 24 characters, enough for the three 8-byte keys of triple DES; a cipher with a shorter key takes
// the front of it.
const std::string kKey = "0123456789abcdefghijklmn";
const std::string kIv = "ivivivi!";

// Measures writes without a handshake: the fields a handshake would fill are set by hand. The
// suite comes first, because key_length and iv_length are read after SetCipherSuite to cut the key
// and IV.
void RunOwnTls(benchmark::State& state, int suite) {
  netbench::DrainedPair pair;
  auto* conn = new BmTcpConn(pair.TakeClient(), true);
  auto* session = new SslSession(conn, false);
  session->cipher_suite = suite;
  (void)session->SetCipherSuite();
  session->write_cipher.key = kKey.substr(0, session->key_length);
  session->write_cipher.iv = kIv.substr(0, session->iv_length);
  (void)session->InstallCipherKeys(&session->write_cipher);
  session->write_mac_secret = std::string(20, 'm');
  session->write_encrypted = true;
  session->handshake_state = SslSession::kEstablished;
  session->out_content_type = SslSession::kApplicationData;
  std::string data(kChunk, 'd');
  for (auto _ : state) {
    uint64_t count = 0;
    if (session->Write(data.data(), data.size(), &count) != 0 || session->FlushOutput() != 0) {
      state.SkipWithError("Write failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
  // TakeClient left the pair's client at -1, so its destructor skips the shutdown and just joins
  // the drain thread. The stream has to end here, or that join would wait on recv forever.
  conn->Shutdown();
  session->Release();
  conn->Release();
}

void RunEvp(benchmark::State& state, const EVP_CIPHER* cipher) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(kKey.data()),
                     reinterpret_cast<const unsigned char*>(kIv.data()));
  // Final is never called, so the cipher state runs on from one update to the next, as it does
  // within one TLS connection.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string data(kChunk, 'd'), out(kChunk + 16, '\0');
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
  EVP_CIPHER_CTX_free(ctx);
}

void BM_OwnTlsWriteRc4(benchmark::State& state) { RunOwnTls(state, 0x0005); }
void BM_OwnTlsWriteTripleDes(benchmark::State& state) { RunOwnTls(state, 0x000A); }
void BM_EvpRc4(benchmark::State& state) {
  // EVP's RC4 lives in the legacy provider.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  // Once a provider is loaded explicitly, OpenSSL no longer loads the default one by itself, and
  // triple DES would then be unavailable. Both are static, so repeated calls of this function load
  // them once.
  static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy;
  (void)standard;
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  if (rc4 == nullptr) {
    state.SkipWithError("RC4 needs the legacy provider");
    return;
  }
  RunEvp(state, rc4);
  // A fetched cipher is counted and must be freed; the one from EVP_des_ede3_cbc is not.
  EVP_CIPHER_free(rc4);
}
void BM_EvpTripleDes(benchmark::State& state) { RunEvp(state, EVP_des_ede3_cbc()); }

// Wall time includes waiting for the socket to accept data, which CPU time would miss.
BENCHMARK(BM_OwnTlsWriteRc4)->UseRealTime();
BENCHMARK(BM_EvpRc4)->UseRealTime();
BENCHMARK(BM_OwnTlsWriteTripleDes)->UseRealTime();
BENCHMARK(BM_EvpTripleDes)->UseRealTime();

}  // namespace

BENCH_RATIO("BM_OwnTlsWriteRc4", "BM_EvpRc4");
BENCH_RATIO("BM_OwnTlsWriteTripleDes", "BM_EvpTripleDes");
