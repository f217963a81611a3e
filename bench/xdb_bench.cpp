// Metadata chains of the block-file catalog against plain positional I/O of
// the same bytes: WriteChain/ReadChain of a 1 MB stream (block headers,
// stamps and the in-place rewrite) beside one pwrite/pread of 1 MB at the
// same offset. Prints the time ratio of each pair at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "ratio_reporter.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_storage.h"

namespace {

// 1,048,576 bytes. The chain and the plain I/O move the same count, so their times can be set
// against each other.
constexpr uint64_t kStreamBytes = 1 << 20;

// A catalog file in a temporary folder holding one chain of the stream.
class ChainFile {
 public:
  ChainFile() {
    char pattern[] = "/tmp/tarvo-xdb-bench-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
    path_ = dir_ + "/bench.xdb";
    storage_ = new XdbStorage(nullptr, nullptr);
    storage_->file_path = BmStr::FromText(path_.c_str());
    (void)stream_.SetSize(kStreamBytes);
    // Byte i is i * 31 modulo 256 (0, 31, 62, and 279 - 256 = 23 at i = 9), so the read check
    // compares known, varying content.
    for (uint64_t i = 0; i < kStreamBytes; ++i) stream_.data[i] = static_cast<uint8_t>(i * 31);
    bool moved = false;
    // Id 0 goes in and the new chain's id comes back in id_; the && keeps the chain from being
    // written when the file was not created.
    ok_ = storage_->CreateNewFile() == 0 && storage_->WriteChain(0, stream_, &moved, &id_) == 0;
  }
  ~ChainFile() {
    storage_->Release();
    // rmdir removes only an empty folder, so the file has to be unlinked first.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }

  bool ok() const { return ok_; }
  XdbStorage* storage() { return storage_; }
  const BmBlock& stream() const { return stream_; }
  uint64_t id() const { return id_; }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  XdbStorage* storage_ = nullptr;
  BmBlock stream_;
  uint64_t id_ = 0;
  bool ok_ = false;
};

void BM_XdbWriteChain(benchmark::State& state) {
  ChainFile file;
  if (!file.ok()) state.SkipWithError("chain set-up failed");
  uint64_t id = file.id();
  for (auto _ : state) {
    bool moved = false;
    // Each pass rewrites the chain that the constructor made, with id as both input and output. A
    // moved chain ends the run, since the figure is meant for a rewrite in place.
    if (file.storage()->WriteChain(id, file.stream(), &moved, &id) != 0 || moved) {
      state.SkipWithError("WriteChain failed or moved");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kStreamBytes);
}
BENCHMARK(BM_XdbWriteChain)->Unit(benchmark::kMicrosecond);

void BM_XdbReadChain(benchmark::State& state) {
  ChainFile file;
  if (!file.ok()) state.SkipWithError("chain set-up failed");
  BmBlock out;
  // One untimed read proves the content; the size is compared before memcmp so that a shorter
  // block is not read past its end. The loop then checks only the status.
  if (file.storage()->ReadChain(file.id(), &out) != 0 || out.size != kStreamBytes ||
      memcmp(out.data, file.stream().data, kStreamBytes) != 0) {
    state.SkipWithError("ReadChain gave other bytes");
  }
  for (auto _ : state) {
    if (file.storage()->ReadChain(file.id(), &out) != 0) {
      state.SkipWithError("ReadChain failed");
      break;
    }
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(state.iterations() * kStreamBytes);
}
BENCHMARK(BM_XdbReadChain)->Unit(benchmark::kMicrosecond);

void BM_PosixPwrite(benchmark::State& state) {
  ChainFile file;
  int fd = open(file.path().c_str(), O_RDWR);
  for (auto _ : state) {
    // The offset is explicit, so each pass hits the same range without a seek; a short count is a
    // failure just like -1. Nothing is synced, so the data may still be in the page cache when the
    // call returns.
    if (pwrite(fd, file.stream().data, kStreamBytes, kXdbNewBlockSize) !=
        static_cast<ssize_t>(kStreamBytes)) {
      state.SkipWithError("pwrite failed");
      break;
    }
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * kStreamBytes);
}
BENCHMARK(BM_PosixPwrite)->Unit(benchmark::kMicrosecond);

void BM_PosixPread(benchmark::State& state) {
  ChainFile file;
  int fd = open(file.path().c_str(), O_RDONLY);
  // Allocated and zero-filled before the loop, so neither that nor the first touch of its pages is
  // timed.
  std::vector<uint8_t> out(kStreamBytes);
  for (auto _ : state) {
    if (pread(fd, out.data(), kStreamBytes, kXdbNewBlockSize) !=
        static_cast<ssize_t>(kStreamBytes)) {
      state.SkipWithError("pread failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * kStreamBytes);
}
BENCHMARK(BM_PosixPread)->Unit(benchmark::kMicrosecond);

BENCH_RATIO("BM_XdbWriteChain", "BM_PosixPwrite");
BENCH_RATIO("BM_XdbReadChain", "BM_PosixPread");

}  // namespace
