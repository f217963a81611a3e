// GetUrl of the desktop protocol for a 10 MB file: in single write mode
// (the body grown once and read straight into) and in buffered mode
// (64 KB pieces through the write cache), against the static-file path of
// the same file. MB/s, and the process's peak resident size after the
// runs; the ratios show what the protocol adds to serving a file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/bm_block.h"
#include "base/t_cache_writer.h"
#include "clientapi/desktop_protocol.h"
#include "host/disk_service_hooks.h"
#include "ratio_reporter.h"
#include "util/file_url_scheme.h"
#include "util/name_value_list.h"
#include "util/url_scheme_table.h"
#include "web/kv_trans.h"

namespace {

constexpr uint64_t kFileSize = 10 * 1024 * 1024;

std::string folder;

BmUrl FileOf(const BmUrl& url) {
  return FilePathToFileUrl((folder + std::string(url.path.Text())).c_str());
}
int Load(const BmUrl& url, const UrlLoadOptions& options, TFile** out, UrlResourceInfo* info) {
  return LoadFileSchemeUrl(FileOf(url), options, out, info);
}

bool SetUpOnce() {
  static bool done = [] {
    InstallDiskServiceHooks();
    (void)RegisterFileUrlScheme();
    folder = (std::filesystem::temp_directory_path() / "tarvo_desktop_bench").string();
    std::filesystem::create_directories(folder);
    std::string bytes(kFileSize, '\0');
    for (uint64_t i = 0; i < kFileSize; ++i) bytes[i] = static_cast<char>(i * 31 >> 4);
    std::ofstream(folder + "/big.bin", std::ios::binary).write(bytes.data(), bytes.size());
    return RegisterUrlScheme("x-local", &Load, nullptr, nullptr, nullptr, nullptr) == 0;
  }();
  return done;
}

// A transaction whose connection only counts what is written.
KvTrans* NewTrans() {
  auto* trans = new KvTrans();
  trans->conn = new BmCounterFile();
  trans->respCache = new TCacheWriter(trans->conn);
  trans->method = BmStr::FromText("GET");
  return trans;
}

void Reset(KvTrans* trans, int mode) {
  (void)trans->respBody->SetSize(0);
  trans->respWriteMode = mode;
  trans->headersSent = false;
  static_cast<BmBlock*>(trans->conn)->size = 0;
}

// What went to the connection: the whole file after the head and lines.
bool SentWholeFile(KvTrans* trans) { return static_cast<BmBlock*>(trans->conn)->size >= kFileSize; }

void ReportPeak(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void GetUrlLoop(benchmark::State& state, int mode) {
  if (!SetUpOnce()) {
    state.SkipWithError("set-up failed");
    return;
  }
  KvTrans* trans = NewTrans();
  NameValueList lines;
  (void)lines.AppendPair("Url", "x-local://db/big.bin");
  for (auto _ : state) {
    Reset(trans, mode);
    if (DesktopGetUrl(trans, lines, nullptr) != 0 || trans->FlushResponse() != 0) {
      state.SkipWithError("GetUrl failed");
      break;
    }
    if (!SentWholeFile(trans)) {
      state.SkipWithError("GetUrl sent less than the file");
      break;
    }
  }
  ReportPeak(state);
  trans->Release();
}

void BM_GetUrlSingle(benchmark::State& state) { GetUrlLoop(state, 2); }
void BM_GetUrlBuffered(benchmark::State& state) { GetUrlLoop(state, 1); }

void StaticFileLoop(benchmark::State& state, int mode) {
  if (!SetUpOnce()) {
    state.SkipWithError("set-up failed");
    return;
  }
  KvTrans* trans = NewTrans();
  const BmUrl url = FilePathToFileUrl((folder + "/big.bin").c_str());
  for (auto _ : state) {
    Reset(trans, mode);
    if (trans->SendStaticFile(url) != 0 || trans->FlushResponse() != 0) {
      state.SkipWithError("static file failed");
      break;
    }
    if (!SentWholeFile(trans)) {
      state.SkipWithError("the static file path sent less than the file");
      break;
    }
  }
  ReportPeak(state);
  trans->Release();
}

void BM_StaticFileSingle(benchmark::State& state) { StaticFileLoop(state, 2); }
void BM_StaticFileBuffered(benchmark::State& state) { StaticFileLoop(state, 1); }

BENCHMARK(BM_GetUrlSingle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetUrlBuffered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticFileSingle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticFileBuffered)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_GetUrlSingle", "BM_StaticFileSingle");
BENCH_RATIO("BM_GetUrlBuffered", "BM_StaticFileBuffered");

}  // namespace
