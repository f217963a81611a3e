// The resume parser on a 10 KB CV: 64 loads and parses on one thread
// against the same 64 split over eight threads (ratio 8/1 below 1 is the
// speed-up; the keyword lists are shared without locks, so it should near
// 1/8 on eight free cores), with parses per second as a counter.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ratio_reporter.h"
#include "resume/cv_text.h"

namespace {

constexpr int kParses = 64;

const BmStr& TenKilobyteCv() {
  static const BmStr text = [] {
    const std::string block =
        "Curriculum Vitae\nName: John Smith\nPhone: +1 555 0100 (mobile)\n"
        "E-mail: john.smith@example.com\nAddress: 12 Baker Street, London\n"
        "Salary: $1500, expected 2000USD.\nEducation: University, 01.09.2001-30.06.2006\n"
        "Work: 01.02.2006-04.05.2010 Acme Ltd, engineer; skills: C++, SQL\n";
    std::string cv;
    while (cv.size() < 10 * 1024) cv += block;
    return BmStr::FromText(cv.c_str());
  }();
  return text;
}

void ParseMany(int count) {
  for (int i = 0; i < count; ++i) {
    CvText cv;
    if (cv.LoadPlainText(TenKilobyteCv()) != 0 || cv.RunPasses() != 0) std::abort();
    benchmark::DoNotOptimize(cv.ResumeRating);
  }
}

void ParseOnThreads(benchmark::State& state, int threads) {
  (void)InitCvKeywordLists();
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back(ParseMany, kParses / threads);
    for (std::thread& worker : workers) worker.join();
  }
  state.counters["parses/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kParses,
                                                  benchmark::Counter::kIsRate);
}

void BM_ParseCvOn1Thread(benchmark::State& state) { ParseOnThreads(state, 1); }
void BM_ParseCvOn8Threads(benchmark::State& state) { ParseOnThreads(state, 8); }

}  // namespace

BENCHMARK(BM_ParseCvOn1Thread)->UseRealTime();
BENCHMARK(BM_ParseCvOn8Threads)->UseRealTime();
BENCH_RATIO("BM_ParseCvOn8Threads", "BM_ParseCvOn1Thread");
