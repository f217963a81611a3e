// Screen forms: cache hits with few and many forms cached, the parse of a
// 1 MB form beside xmllint --noout on the same file, shared sample forms
// scanned against read in full, and a sample instanced 1000 times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/disk_service_hooks.h"
#include "ratio_reporter.h"
#include "base/t_file.h"
#include "screens/screen_form.h"
#include "util/url_scheme_table.h"
#include "util/file_url_scheme.h"

// POSIX leaves this declaration to the program; it hands the parent's environment to the spawned
// xmllint.
extern char** environ;

namespace {

// The first call also installs the disk hooks and the file URL scheme, so code that gets its paths
// from here can load them by URL. The process id in the name keeps simultaneous runs apart.
const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    InstallDiskServiceHooks();
    (void)RegisterFileUrlScheme();  // 3 when another benchmark registered it
    auto path = std::filesystem::temp_directory_path() / ("screens_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

BmUrl FormUrl(int n) {
  const std::string path = (Folder() / ("form" + std::to_string(n) + ".xms")).string();
  // An existing file is left untouched, so asking again for a cached form does not change it on
  // disk. The temporary stream closes at the end of its statement, so the text is complete before
  // the URL is returned.
  if (!std::filesystem::exists(path)) {
    std::ofstream(path) << "<QARSO-SCREEN><PANEL NAME=\"p\"><LABEL/></PANEL></QARSO-SCREEN>";
  }
  return FilePathToFileUrl(path.c_str());
}

// The cache holds at least count forms; answers the URL parsed last.
BmUrl CacheForms(int count) {
  // Survives between benchmarks, so forms add up: a call for 10 parses forms 0 to 9, and a later
  // call for 1000 parses just 10 to 999.
  static int cached = 0;
  for (; cached < count; ++cached) {
    ScreenForm* form = nullptr;
    if (GetScreenForm(FormUrl(cached), &form) != 0) std::abort();
  }
  return FormUrl(count - 1);
}

// The URL is made before the loop, so the timing covers the lookup alone. It names the form with
// the highest number, 9 or 999.
void CacheHit(benchmark::State& state, int count) {
  const BmUrl url = CacheForms(count);
  for (auto _ : state) {
    ScreenForm* form = nullptr;
    benchmark::DoNotOptimize(GetScreenForm(url, &form));
  }
}

void BM_GetScreenFormHit10(benchmark::State& state) { CacheHit(state, 10); }
void BM_GetScreenFormHit1000(benchmark::State& state) { CacheHit(state, 1000); }
// The order matters: the cache is never emptied here, so running the 1000 case first would leave
// 1000 forms in place for the 10 case.
BENCHMARK(BM_GetScreenFormHit10);
BENCHMARK(BM_GetScreenFormHit1000);
BENCH_RATIO("BM_GetScreenFormHit1000", "BM_GetScreenFormHit10");

// About 1 MB of rows of labelled edits in panels.
const std::string& BigFormPath() {
  static const std::string path = [] {
    std::string text = "<QARSO-SCREEN TITLE-BAR-TYPE=\"std\">\n";
    // Stops with the first panel that takes the text to 1,048,576 bytes or beyond, so the file is
    // slightly over 1 MB. The counter gives each panel its own name, p0, p1 and so on.
    for (int i = 0; text.size() < (1U << 20); ++i) {
      text += "  <PANEL NAME=\"p" + std::to_string(i) +
              "\" x-note=\"a panel\">\n    <LABEL TITLE=\"Name\"/>\n    <EDIT WIDTH=\"20zr\"/>\n"
              "    <!-- a comment between items -->\n    <ROW><COL/><CELL/></ROW>\n  </PANEL>\n";
    }
    text += "</QARSO-SCREEN>\n";
    const std::string file = (Folder() / "big.xms").string();
    std::ofstream(file) << text;
    return file;
  }();
  return path;
}

void BM_ScreenFormParse1MB(benchmark::State& state) {
  std::ifstream in(BigFormPath(), std::ios::binary);
  // The file is read before the loop, so our side times parsing from memory, while xmllint's time
  // also includes starting a process and reading the file.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  BmStr source;
  if (source.AssignBytes(text.data(), text.size()) != 0) std::abort();
  const BmUrl url = FilePathToFileUrl(BigFormPath().c_str());
  for (auto _ : state) {
    // A new form for each pass keeps items of the last parse out of this one; its destruction is
    // part of the measured time.
    ScreenForm form;
    if (ParseScreenFormText(&form, source, url) != 0) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScreenFormParse1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XmllintNoout1MB(benchmark::State& state) {
  const char* xmllint = "/usr/bin/xmllint";
  if (access(xmllint, X_OK) != 0) {
    state.SkipWithError("xmllint is not installed");
    return;
  }
  const std::string path = BigFormPath();
  const uint64_t size = std::filesystem::file_size(path);
  for (auto _ : state) {
    // posix_spawn takes non-const pointers for historical reasons but does not change the strings,
    // so the casts are harmless.
    char* argv[] = {const_cast<char*>(xmllint), const_cast<char*>("--noout"),
                    const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, xmllint, nullptr, nullptr, argv, environ) != 0) std::abort();
    waitpid(pid, &status, 0);
    // A raw wait status of zero means a normal exit with code 0, so a parse error or a killed
    // child ends the run instead of giving a false time.
    if (status != 0) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_XmllintNoout1MB)->Unit(benchmark::kMillisecond)->UseRealTime();  // the child's time
BENCH_RATIO("BM_ScreenFormParse1MB", "BM_XmllintNoout1MB");

// Shared sample forms: registering reads names only; a full read builds
// every item.
const std::vector<BmUrl>& SampleFormUrls() {
  // Writes 1000 files with the same text, 20 samples each, so one pass over the list meets 20,000
  // samples. The names S0 to S19 repeat in every file.
  static const std::vector<BmUrl> urls = [] {
    std::string text = "<QARSO-SCREEN>\n";
    for (int i = 0; i < 20; ++i) {
      text += "  <PANEL NAME=\"S" + std::to_string(i) +
              "\" SAMPLE=\"1\" TITLE=\"Sample\"><LABEL TITLE=\"a\"/><EDIT WIDTH=\"10zr\"/>"
              "<ROW><CELL/><CELL/></ROW></PANEL>\n";
    }
    text += "</QARSO-SCREEN>\n";
    std::vector<BmUrl> list;
    for (int i = 0; i < 1000; ++i) {
      const std::string path = (Folder() / ("sample" + std::to_string(i) + ".xms")).string();
      std::ofstream(path) << text;
      list.push_back(FilePathToFileUrl(path.c_str()));
    }
    return list;
  }();
  return urls;
}

// Each form is dropped before the next is loaded, so a pass measures 1000 separate loads, file
// access included.
void BM_SharedSampleFormsLight1000(benchmark::State& state) {
  const std::vector<BmUrl>& urls = SampleFormUrls();
  for (auto _ : state) {
    for (const BmUrl& url : urls) {
      std::unique_ptr<ScreenForm> form;
      if (LoadScreenForm(url, &form) != 0) std::abort();
    }
  }
}
BENCHMARK(BM_SharedSampleFormsLight1000)->Unit(benchmark::kMillisecond);

void BM_SharedSampleFormsFull1000(benchmark::State& state) {
  const std::vector<BmUrl>& urls = SampleFormUrls();
  for (auto _ : state) {
    for (const BmUrl& url : urls) {
      TFile* stream = nullptr;
      if (url.Load(UrlLoadOptions(), &stream) != 0) std::abort();
      ScreenForm form;
      // The status is kept until the stream is closed, so the close happens whether or not the
      // parse succeeded.
      const int status = ParseScreenFormElem(&form, stream, url);
      (void)stream->Close();
      if (status != 0) std::abort();
    }
  }
}
BENCHMARK(BM_SharedSampleFormsFull1000)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_SharedSampleFormsLight1000", "BM_SharedSampleFormsFull1000");

// One sample with a few children, instanced 1000 times by its tag name.
void BM_SampleInstanced1000(benchmark::State& state) {
  std::string text =
      "<QARSO-SCREEN><PANEL NAME=\"Card\" SAMPLE=\"1\" ACTION=\"Open()\">"
      "<LABEL TITLE=\"Name\"/><EDIT WIDTH=\"20zr\" UPDATE-ACTION=\"Save()\"/></PANEL>";
  // Each Card tag refers to the sample by its NAME and brings a TITLE the sample lacks.
  for (int i = 0; i < 1000; ++i) text += "<Card TITLE=\"c\"/>";
  text += "</QARSO-SCREEN>";
  BmStr source;
  if (source.AssignBytes(text.data(), text.size()) != 0) std::abort();
  for (auto _ : state) {
    ScreenForm form;
    // The text does not come from a file, so an empty URL is passed. Each pass parses the sample
    // definition again along with its 1000 uses.
    if (ParseScreenFormText(&form, source, BmUrl()) != 0) std::abort();
  }
}
BENCHMARK(BM_SampleInstanced1000)->Unit(benchmark::kMillisecond);

}  // namespace
