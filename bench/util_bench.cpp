// MD5, SHA-1 and CRC-32 against OpenSSL's libcrypto and zlib on the same
// input. Prints the time ratio of each pair at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include "util/crc32.h"
#include "util/md5_context.h"
#include "util/sha1_context.h"

namespace {

// Gives the same bytes for a given size each time, so both sides of a pair hash equal input. The
// cast keeps the low eight bits: 7, 138, then 269 - 256 = 13; as 131 is odd, all 256 values appear
// before the pattern repeats.
std::vector<uint8_t> Input(int64_t n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

// OpenSSL sets up and frees a digest context within this one-shot call, so that cost is part of
// the peer's time, most visibly at 64 bytes. The buffer out must hold the digest of md: 16 bytes
// for MD5, 20 for SHA-1.
void OpensslDigest(const EVP_MD* md, const std::vector<uint8_t>& in, uint8_t* out) {
  unsigned n = 0;
  EVP_Digest(in.data(), in.size(), out, &n, md, nullptr);
}

void BM_Md5(benchmark::State& state) {
  auto in = Input(state.range(0));
  uint8_t ours[16], peer[16];
  ComputeMd5(in.data(), static_cast<int32_t>(in.size()), ours);
  OpensslDigest(EVP_md5(), in, peer);
  // Checked once before timing; after SkipWithError the loop below runs no iterations, so a wrong
  // digest gets no figure.
  if (memcmp(ours, peer, 16) != 0) state.SkipWithError("MD5 differs from OpenSSL");
  for (auto _ : state) {
    ComputeMd5(in.data(), static_cast<int32_t>(in.size()), ours);
    // Makes the digest count as used, so the compiler cannot drop the call.
    benchmark::DoNotOptimize(ours);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 64 bytes brings out the cost per call, 1 << 20 (1,048,576) the throughput.
BENCHMARK(BM_Md5)->Arg(64)->Arg(1 << 20);

void BM_OpensslMd5(benchmark::State& state) {
  auto in = Input(state.range(0));
  uint8_t out[16];
  for (auto _ : state) {
    OpensslDigest(EVP_md5(), in, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpensslMd5)->Arg(64)->Arg(1 << 20);

void BM_Sha1(benchmark::State& state) {
  auto in = Input(state.range(0));
  uint8_t ours[20], peer[20];
  ComputeSha1(in.data(), static_cast<int32_t>(in.size()), ours);
  OpensslDigest(EVP_sha1(), in, peer);
  if (memcmp(ours, peer, 20) != 0) state.SkipWithError("SHA-1 differs from OpenSSL");
  for (auto _ : state) {
    ComputeSha1(in.data(), static_cast<int32_t>(in.size()), ours);
    benchmark::DoNotOptimize(ours);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha1)->Arg(64)->Arg(1 << 20);

void BM_OpensslSha1(benchmark::State& state) {
  auto in = Input(state.range(0));
  uint8_t out[20];
  for (auto _ : state) {
    OpensslDigest(EVP_sha1(), in, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpensslSha1)->Arg(64)->Arg(1 << 20);

void BM_Crc32(benchmark::State& state) {
  auto in = Input(state.range(0));
  // zlib's running CRC starts at 0, so this is the checksum of the whole buffer in one call.
  if (Crc32(in.data(), static_cast<uint32_t>(in.size())) !=
      crc32(0, in.data(), static_cast<uInt>(in.size()))) {
    state.SkipWithError("CRC-32 differs from zlib");
  }
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(in.data(), static_cast<uint32_t>(in.size())));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(64)->Arg(1 << 20);

void BM_ZlibCrc32(benchmark::State& state) {
  auto in = Input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, in.data(), static_cast<uInt>(in.size())));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ZlibCrc32)->Arg(64)->Arg(1 << 20);

// Pairs go by these strings, which must equal the function names BENCHMARK registers; the compiler
// does not notice a renamed function here.
BENCH_RATIO("BM_Md5", "BM_OpensslMd5");
BENCH_RATIO("BM_Sha1", "BM_OpensslSha1");
BENCH_RATIO("BM_Crc32", "BM_ZlibCrc32");

}  // namespace
