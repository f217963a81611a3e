// main() of every benchmark program: runs the benchmarks, then prints the
// ratio of each registered (ours, peer) pair.
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/bm_alloc.h"
#include "ratio_reporter.h"

namespace {

// Built on first use, so a pair can be registered while the globals of other source files are
// still being initialised, in whatever order that happens.
std::vector<std::pair<std::string, std::string>>& RatioPairs() {
  static std::vector<std::pair<std::string, std::string>> pairs;
  return pairs;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // A later run with the same name replaces the earlier one.
      times_[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
  }

  void PrintRatios() const {
    for (const auto& [ours, peer] : RatioPairs()) {
      for (const auto& [name, time] : times_) {
        // Takes the exact name or the name followed by a slash, so a longer benchmark name with
        // the same beginning does not match. The rest is carried over to the peer:
        // BM_SwitchAllocFree/256 is set against BM_MimallocAllocFree/256.
        if (name != ours && name.rfind(ours + "/", 0) != 0) continue;
        std::string peer_name = peer + name.substr(ours.size());
        auto it = times_.find(peer_name);
        // CPU time too: on a shared, loaded machine the wall clock misleads.
        if (it != times_.end() && it->second.first > 0 && it->second.second > 0) {
          // Below 1 means the first of the pair is faster. The times are in each benchmark's own
          // unit, so both sides of a pair must use the same one.
          printf("ratio %s / %s = %.2f (cpu %.2f)\n", name.c_str(), peer_name.c_str(),
                 time.first / it->second.first, time.second / it->second.second);
        }
      }
    }
  }

 private:
  std::map<std::string, std::pair<double, double>> times_;  // real, cpu
};

}  // namespace

// The constant result lets a call serve as the initialiser of a global variable, which registers
// the pair before main starts.
int RegisterRatioPair(const char* ours, const char* peer) {
  RatioPairs().emplace_back(ours, peer);
  return 0;
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  printf("allocator mode: %s\n",
         GetAllocatorSettings().mode == kAllocatorMimalloc ? "mimalloc" : "process heap");
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  return 0;
}
