// The script micro-suite beside Duktape's `duk` and QuickJS-ng's `qjs`: each
// program of bench/script_suite is written once in the script language
// (<case>.tarvo.js, with the class library counter.tarvo.js) and once in
// plain JavaScript (<case>.duk.js, which both peers run); both define Main().
//
// Each case runs ours and the peers alternately, five rounds, and keeps the
// best CPU time of each side: ours around the run of the parsed tree, a
// peer's child CPU time less that of an empty program (its start-up). The
// counters ours_over_duk and ours_over_qjs are time ratios (below 1 means
// ours is faster); BM_ScriptSuiteSummary prints every ratio, their
// geometric means and the peak memory (VmHWM) of one run of each case in
// ours (a process of suite_runner, which holds the script engine only) and
// in qjs (a process of its own too). qjs is the program TARVO_QJS names
// (scripts/bench_speed.sh builds it); without it only duk is measured.
// scripts/bench_speed.sh suite installs duktape and runs the suite.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "suite_ours.h"

extern char** environ;

namespace {

constexpr const char* kDuk = "/usr/bin/duk";
constexpr int kRounds = 5;
constexpr const char* kCases[] = {"fib",     "loop",    "strings",  "properties",
                                  "arrays",  "methods", "closures", "concat",
                                  "objects", "sort",    "trycatch", "classes"};
constexpr int kCaseCount = sizeof(kCases) / sizeof(kCases[0]);

using suite::PrepareOurs;
using suite::ReadText;
using suite::RunOurs;
using suite::SuitePath;

// The qjs program named by TARVO_QJS; empty when it is not there.
const std::string& QjsPath() {
  static const std::string path = [] {
    const char* named = getenv("TARVO_QJS");
    return named != nullptr && access(named, X_OK) == 0 ? std::string(named) : std::string();
  }();
  return path;
}

struct PeerRun {
  double seconds = -1;  // child CPU seconds; -1 when the peer is missing or fails
};

// Runs argv[0] with argv and waits; its standard output goes to *output.
// The exit status, -1 when it cannot start.
int SpawnCaptured(char* const argv[], std::string* output, rusage* usage) {
  char out_path[] = "/tmp/tarvo_peer_out_XXXXXX";
  int out_fd = mkstemp(out_path);
  if (out_fd < 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0) {
    wait4(pid, &status, 0, usage);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  *output = ReadText(out_path);
  unlink(out_path);
  return status;
}

// One run of a peer program on source; its output goes to *output.
PeerRun RunPeer(const std::string& program, const char* option, const std::string& source,
                std::string* output) {
  PeerRun run;
  if (program.empty() || access(program.c_str(), X_OK) != 0) return run;
  char path[] = "/tmp/tarvo_peer_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return run;
  close(fd);
  std::ofstream(path) << source;
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(option), path, nullptr};
  if (option == nullptr) {
    argv[1] = path;
    argv[2] = nullptr;
  }
  rusage usage{};
  int status = SpawnCaptured(argv, output, &usage);
  unlink(path);
  if (status != 0) return run;
  auto seconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec * 1e-6; };
  run.seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return run;
}

// The number on the last line of a program's output; 0 when there is none.
long LastLineNumber(const std::string& out) {
  size_t last = out.find_last_of('\n', out.size() >= 2 ? out.size() - 2 : 0);
  return std::atol(out.c_str() + (last == std::string::npos ? 0 : last + 1));
}

// Peak memory is read by each program from its own /proc/self/status (the
// rusage of a spawned child carries its parent's peak from before exec)
// and printed on the last line after the program's answer. Both sides are
// a process that holds its engine and runs one program: ours is
// suite_runner, beside this program; 0 when it fails.
long OursPeakKb(const std::string& name) {
  std::string out;
  rusage usage{};
  std::string runner = std::string(TARVO_SUITE_RUNNER);
  char* argv[] = {runner.data(), const_cast<char*>(name.c_str()), nullptr};
  return SpawnCaptured(argv, &out, &usage) == 0 ? LastLineNumber(out) : 0;
}

long QjsPeakKb(const std::string& source) {
  std::string out;
  PeerRun run = RunPeer(QjsPath(), "--std",
                        source + "\nprint(std.loadFile('/proc/self/status')"
                                 ".match(/VmHWM:\\s*(\\d+)/)[1]);",
                        &out);
  return run.seconds < 0 ? 0 : LastLineNumber(out);
}

struct CaseFigures {
  double ours_over_duk = 0;
  double ours_over_qjs = 0;  // 0 without qjs
  long ours_kb = 0;
  long qjs_kb = 0;
};

std::map<std::string, CaseFigures>& Figures() {
  static std::map<std::string, CaseFigures> figures;
  return figures;
}

// The best CPU time of a peer on one case across the rounds, less its
// start-up; false when it fails or answers other than ours.
struct PeerBest {
  double run = 1e9;
  double start = 1e9;
  double Seconds() const { return std::max(run - start, 1e-6); }
};

bool RunPeerRound(const std::string& program, const std::string& source,
                  const std::string& ours_out, PeerBest* best, std::string* error) {
  std::string out;
  std::string unused;
  PeerRun run = RunPeer(program, nullptr, source, &out);
  PeerRun empty = RunPeer(program, nullptr, "1;", &unused);
  if (run.seconds < 0 || empty.seconds < 0) {
    *error = program + " is missing or fails";
    return false;
  }
  if (out != ours_out) {
    *error = program + " answers otherwise: " + ours_out + " vs " + out;
    return false;
  }
  best->run = std::min(best->run, run.seconds);
  best->start = std::min(best->start, empty.seconds);
  return true;
}

void BM_ScriptSuite(benchmark::State& state) {
  const std::string name = kCases[state.range(0)];
  state.SetLabel(name);
  if (!PrepareOurs()) {
    state.SkipWithError("the script library does not start");
    return;
  }
  const std::string ours_source = ReadText(SuitePath(name + ".tarvo.js"));
  const std::string peer_source = ReadText(SuitePath(name + ".duk.js")) + "\nprint(Main());";
  const bool with_qjs = !QjsPath().empty();
  double ours = 1e9;
  PeerBest duk;
  PeerBest qjs;
  std::string error;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      std::string ours_out;
      double t = RunOurs(ours_source, &ours_out);
      if (t < 0) {
        state.SkipWithError(("ours fails: " + ours_out).c_str());
        return;
      }
      ours = std::min(ours, t);
      if (!RunPeerRound(kDuk, peer_source, ours_out, &duk, &error) ||
          (with_qjs && !RunPeerRound(QjsPath(), peer_source, ours_out, &qjs, &error))) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
  }
  CaseFigures figures;
  figures.ours_over_duk = ours / duk.Seconds();
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["duk_ms"] = duk.Seconds() * 1e3;
  state.counters["ours_over_duk"] = figures.ours_over_duk;
  if (with_qjs) {
    figures.ours_over_qjs = ours / qjs.Seconds();
    figures.ours_kb = OursPeakKb(name);
    figures.qjs_kb = QjsPeakKb(peer_source);
    state.counters["qjs_ms"] = qjs.Seconds() * 1e3;
    state.counters["ours_over_qjs"] = figures.ours_over_qjs;
  }
  Figures()[name] = figures;
}
BENCHMARK(BM_ScriptSuite)->DenseRange(0, kCaseCount - 1)->Iterations(1)->Unit(benchmark::kMillisecond);

double GeometricMean(double CaseFigures::*ratio) {
  double log_sum = 0;
  for (const auto& [name, figures] : Figures()) log_sum += std::log(figures.*ratio);
  return std::exp(log_sum / static_cast<double>(Figures().size()));
}

void BM_ScriptSuiteSummary(benchmark::State& state) {
  for (auto _ : state) {
  }
  if (Figures().empty()) return;
  const bool with_qjs = !QjsPath().empty();
  printf("suite %-12s %9s %9s %12s %12s %9s\n", "case", "ours/duk", "ours/qjs", "ours VmHWM",
         "qjs VmHWM", "memory");
  for (const auto& [name, f] : Figures()) {
    if (with_qjs) {
      printf("suite %-12s %9.2f %9.2f %9ld KB %9ld KB %9.2f\n", name.c_str(), f.ours_over_duk,
             f.ours_over_qjs, f.ours_kb, f.qjs_kb,
             f.qjs_kb > 0 ? static_cast<double>(f.ours_kb) / static_cast<double>(f.qjs_kb) : 0.0);
    } else {
      printf("suite %-12s %9.2f %9s\n", name.c_str(), f.ours_over_duk, "-");
    }
  }
  const double duk_mean = GeometricMean(&CaseFigures::ours_over_duk);
  state.counters["geomean_ours_over_duk"] = duk_mean;
  if (with_qjs) {
    const double qjs_mean = GeometricMean(&CaseFigures::ours_over_qjs);
    printf("suite geometric mean ours/duk = %.2f, ours/qjs = %.2f\n", duk_mean, qjs_mean);
    state.counters["geomean_ours_over_qjs"] = qjs_mean;
  } else {
    printf("suite geometric mean ours/duk = %.2f (qjs missing: set TARVO_QJS)\n", duk_mean);
  }
}
BENCHMARK(BM_ScriptSuiteSummary)->Iterations(1);

}  // namespace
