// Stream throughput on 100 MB inputs: ReadLine through the read cache
// against getline(3) on a stdio stream; Base64 encoding and decoding
// against OpenSSL's EVP_EncodeBlock/EVP_DecodeBlock; small reads of a file
// through the read cache against raw read(2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/bm_block.h"
#include "base/t_cache_reader.h"
#include "base/t_read_buf_file.h"
#include "base/t_win_file.h"

namespace {

// 100 * 1048576 = 104857600 bytes.
constexpr size_t kInputSize = 100u << 20;

// A 100 MB file of text lines of 20 to 119 bytes, written once.
const std::string& LinesFile() {
  static const std::string path = [] {
    std::string p = "/tmp/tarvo_bench_lines_" + std::to_string(getpid());
    FILE* f = fopen(p.c_str(), "wb");
    std::string line;
    size_t written = 0;
    // Stops at the first line that reaches kInputSize, so the file can be longer than that by less
    // than one line. The throughput figures still count kInputSize.
    for (uint32_t i = 0; written < kInputSize; ++i) {
      // The product wraps in 32 bits and its remainder is 0 to 99, which scatters the lengths yet
      // repeats them exactly in each run. For i = 0 the line is 20 times 'a'; for i = 1 the
      // remainder is 61, giving 81 times 'b'. The line end comes on top of that.
      line.assign(20 + (i * 2654435761u) % 100, static_cast<char>('a' + i % 26));
      line += "\r\n";
      fwrite(line.data(), 1, line.size(), f);
      written += line.size();
    }
    fclose(f);
    atexit([] { unlink(LinesFile().c_str()); });
    return p;
  }();
  return path;
}

const std::string& RandomBytes() {
  static const std::string data = [] {
    std::string d(kInputSize, 0);
    // A fixed start value makes the data the same in every run. It must not be zero: the shifts
    // and xors below would then produce zeros for ever.
    uint64_t x = 88172645463325252ull;
    for (char& c : d) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    return d;
  }();
  return data;
}

const std::string& Base64Text() {
  static const std::string text = [] {
    // Both decoders read this one text, made by the project's own encoder, so they work on
    // identical input.
    BmStr s = EncodeBase64(RandomBytes().data(), RandomBytes().size());
    return std::string(s.Text(), s.length);
  }();
  return text;
}

// Output blocks are touched once before timing, like the peer's reused
// output buffer, so that the runs measure conversion and not fresh pages.
void WarmBlock(BmBlock* block) {
  // Base64 turns 3 bytes into 4 characters, so 100 MB becomes about 133 MB. The 150 MB touched
  // here cover that with room to spare, and the smaller decoded output as well.
  if (block->SetSize(kInputSize * 3 / 2) != 0) abort();
  memset(block->data, 0, block->size);
}

void BM_StreamReadLine(benchmark::State& state) {
  const std::string& path = LinesFile();
  uint64_t lines = 0;
  for (auto _ : state) {
    auto* file = new TWinFile(open(path.c_str(), O_RDONLY));
    auto* reader = new TCacheReader(file);
    // Drops the creator's reference. The loop below still reads through the reader, so this relies
    // on the reader holding a reference of its own to the file.
    file->Release();
    BmStr line;
    // Reset for each pass, so the counter shows the lines of one pass over the file and can be
    // compared with the getline run.
    lines = 0;
    while (reader->ReadLine(&line) == 0) ++lines;
    reader->Release();
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.SetBytesProcessed(state.iterations() * kInputSize);
}
BENCHMARK(BM_StreamReadLine)->Unit(benchmark::kMillisecond);

void BM_StdioGetline(benchmark::State& state) {
  const std::string& path = LinesFile();
  uint64_t lines = 0;
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "rb");
    // With a null pointer and zero capacity getline allocates the buffer itself, then reuses and
    // enlarges it for later lines. One free after the loop is therefore enough.
    char* line = nullptr;
    size_t cap = 0;
    lines = 0;
    while (getline(&line, &cap, f) >= 0) ++lines;
    free(line);
    fclose(f);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.SetBytesProcessed(state.iterations() * kInputSize);
}
BENCHMARK(BM_StdioGetline)->Unit(benchmark::kMillisecond);

void BM_Base64Encode(benchmark::State& state) {
  const std::string& data = RandomBytes();
  BmBlock block;
  WarmBlock(&block);
  for (auto _ : state) {
    (void)block.SetSize(0);
    // A new source for each iteration starts again at the first byte, while the output block is
    // kept from one iteration to the next.
    TReadBufFile source(data.data(), data.size());
    if (source.EncodeBase64To(&block, state.range(0) != 0) != 0) state.SkipWithError("encode");
    benchmark::DoNotOptimize(block.data);
  }
  state.SetBytesProcessed(state.iterations() * kInputSize);
}
BENCHMARK(BM_Base64Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenSslEncode(benchmark::State& state) {
  const std::string& data = RandomBytes();
  // EVP_EncodeBlock writes 4 characters for each 3 bytes, a padded group for the rest, and a
  // terminating NUL. Here 104857600 / 3 leaves 1 byte over, so the rounded-down size lacks 4
  // characters and the NUL; the extra 8 cover these 5.
  std::vector<unsigned char> out(data.size() / 3 * 4 + 8);
  for (auto _ : state) {
    // The length parameter is an int, so kInputSize must stay below 2 GB for this cast to hold.
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * kInputSize);
}
// The argument is not read. It gives the run the suffix /0, which the reporter needs to match it
// with BM_Base64Encode/0.
BENCHMARK(BM_OpenSslEncode)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Base64Decode(benchmark::State& state) {
  const std::string& text = Base64Text();
  BmBlock block;
  WarmBlock(&block);
  for (auto _ : state) {
    (void)block.SetSize(0);
    TReadBufFile source(text.data(), text.size());
    uint64_t consumed = 0;
    if (source.DecodeBase64To(&block, &consumed) != 0) state.SkipWithError("decode");
    benchmark::DoNotOptimize(block.data);
  }
  // Counts the Base64 characters read, not the bytes decoded. The peer counts the same way, so the
  // two rates can be compared.
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

void BM_OpenSslDecode(benchmark::State& state) {
  const std::string& text = Base64Text();
  // EVP_DecodeBlock writes 3 bytes for every 4 characters, even where the last group is padded, so
  // the buffer is sized from the text and not from the original data.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 8);
  for (auto _ : state) {
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_OpenSslDecode)->Unit(benchmark::kMillisecond);

// Reads the whole file in requests of range(0) bytes.
void BM_CachedFileRead(benchmark::State& state) {
  const std::string& path = LinesFile();
  // The request size decides the number of calls: at 64 bytes the file takes more than 1.6 million
  // reads, at 65536 about 1600.
  std::vector<char> buf(state.range(0));
  for (auto _ : state) {
    auto* file = new TWinFile(open(path.c_str(), O_RDONLY));
    auto* reader = new TCacheReader(file);
    file->Release();
    uint64_t got = 0;
    while (reader->Read(buf.data(), buf.size(), &got) == 0) benchmark::DoNotOptimize(got);
    reader->Release();
  }
  state.SetBytesProcessed(state.iterations() * kInputSize);
}
BENCHMARK(BM_CachedFileRead)->Arg(64)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_RawFileRead(benchmark::State& state) {
  const std::string& path = LinesFile();
  std::vector<char> buf(state.range(0));
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    // Each request is one system call. Both the end of the file (0) and an error (-1) end the
    // loop.
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * kInputSize);
}
BENCHMARK(BM_RawFileRead)->Arg(64)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace
