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
// ours (a fresh process of this program) and in qjs. qjs is the program TARVO_QJS names
// (scripts/bench_speed.sh builds it); without it only duk is measured.
// scripts/bench_speed.sh suite installs duktape and runs the suite.
#include <benchmark/benchmark.h>
#include <fcntl.h>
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

#include "base/thread_error.h"
#include "host/disk_service_hooks.h"
#include "script/js_global_object.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/scriptlib_registration.h"
#include "util/bm_url.h"
#include "util/file_url_scheme.h"

extern char** environ;

namespace {

constexpr const char* kDuk = "/usr/bin/duk";
constexpr int kRounds = 5;
constexpr const char* kCases[] = {"fib",     "loop",    "strings",  "properties",
                                  "arrays",  "methods", "closures", "concat",
                                  "objects", "sort",    "trycatch", "classes"};
constexpr int kCaseCount = sizeof(kCases) / sizeof(kCases[0]);

std::string SuitePath(const std::string& name) {
  return std::string(TARVO_SCRIPT_SUITE_DIR) + "/" + name;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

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
  char out_path[] = "/tmp/tarvo_peer_out_XXXXXX";
  int out_fd = mkstemp(out_path);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(option), path, nullptr};
  if (option == nullptr) {
    argv[1] = path;
    argv[2] = nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  pid_t pid = 0;
  int status = -1;
  rusage usage{};
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0) {
    wait4(pid, &status, 0, &usage);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  *output = ReadText(out_path);
  unlink(path);
  unlink(out_path);
  if (status != 0) return run;
  auto seconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec * 1e-6; };
  run.seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return run;
}

// The application-level object of a server: namespace names reach the
// current code collection.
class NamespaceScope : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("NamespaceScope"); }
  int GetOwnProperty(uint64_t atom, BmVariant* out) override {
    return GetCurrentCodeCollection()->GetProperty(atom, out);
  }
  int GetProperty(uint64_t atom, BmVariant* out) override { return GetOwnProperty(atom, out); }
};

NamespaceScope* Scope() {
  static NamespaceScope* scope = new NamespaceScope();  // lives for the program
  return scope;
}

// Ready once: script environments, the script library and the class
// library of the methods case.
bool PrepareOurs() {
  static const bool ready = [] {
    InstallDiskServiceHooks();
    // Code libraries load through their URL's scheme.
    if (RegisterFileUrlScheme() != 0) return false;
    if (InitScriptEnvironments() != 0) return false;
    RegisterScriptLibrary();
    ResetProcessCodeCollection();
    BmUrl url = FilePathToFileUrl(SuitePath("counter.tarvo.js").c_str());
    return GetCurrentCodeCollection()->RegisterLibrary(url, nullptr) == 0;
  }();
  return ready;
}

// CPU seconds of one run of ours; the result text in *output, -1 on failure.
double RunOurs(const std::string& source, std::string* output) {
  std::string text = source + "\nreturn Main();";
  BmStr script;
  if (script.AssignBytes(text.data(), text.size()) != 0) return -1;
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseScript(script, JsSourcePos(), &tree)) {
    *output = GetFailureText(status).Text();
    return -1;
  }
  JsEnvironment env;
  if (env.Init(&GlobalEnvironment()) != 0 || env.scopeObjects.Append(Scope()) != 0) return -1;
  BmVariant result;
  double start = ThreadCpuSeconds();
  int status = tree->Run(&env, &result);
  double seconds = ThreadCpuSeconds() - start;
  JsSyntaxNode::Delete(tree);
  if (status != 0) {
    *output = GetFailureText(status).Text();
    return -1;
  }
  BmStr value = result.ToStr();
  *output = std::string(value.Text(), value.length) + "\n";
  ReleaseValueObject(result);
  return seconds;
}

// The VmHWM line of /proc/self/status in KB; 0 when it is not there.
long OwnPeakKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Peak memory is read by each program from its own /proc/self/status: the
// rusage of a spawned child carries its parent's peak from before exec.
// Ours runs the case in a fresh process of this program
// (BM_SuiteMemoryProbe); qjs prints its VmHWM after the program.
long OursPeakKb(int index) {
  char out_path[] = "/tmp/tarvo_suite_mem_XXXXXX";
  int fd = mkstemp(out_path);
  if (fd < 0) return 0;
  close(fd);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string("TARVO_SUITE_MEMORY_OUT=") + out_path);
  std::vector<char*> envp;
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string filter = "--benchmark_filter=^BM_SuiteMemoryProbe/" + std::to_string(index) + "/";
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, self, &actions, nullptr, argv, envp.data()) == 0) {
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  long kb = status == 0 ? std::atol(ReadText(out_path).c_str()) : 0;
  unlink(out_path);
  return kb;
}

// Runs one case and writes this process's peak memory to the file that
// TARVO_SUITE_MEMORY_OUT names; nothing without it.
void BM_SuiteMemoryProbe(benchmark::State& state) {
  for (auto _ : state) {
  }
  const char* out_path = getenv("TARVO_SUITE_MEMORY_OUT");
  if (out_path == nullptr || !PrepareOurs()) return;
  std::string unused;
  if (RunOurs(ReadText(SuitePath(std::string(kCases[state.range(0)]) + ".tarvo.js")), &unused) < 0) {
    return;
  }
  std::ofstream(out_path) << OwnPeakKb();
}
BENCHMARK(BM_SuiteMemoryProbe)->DenseRange(0, kCaseCount - 1)->Iterations(1);

// The VmHWM that qjs prints after the program; 0 when it fails.
long QjsPeakKb(const std::string& source) {
  std::string out;
  PeerRun run = RunPeer(QjsPath(), "--std",
                        source + "\nprint(std.loadFile('/proc/self/status')"
                                 ".match(/VmHWM:\\s*(\\d+)/)[1]);",
                        &out);
  if (run.seconds < 0) return 0;
  size_t last = out.find_last_of('\n', out.size() >= 2 ? out.size() - 2 : 0);
  return std::atol(out.c_str() + (last == std::string::npos ? 0 : last + 1));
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
    figures.ours_kb = OursPeakKb(static_cast<int>(state.range(0)));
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
  printf("suite %-12s %9s %9s %12s %12s\n", "case", "ours/duk", "ours/qjs", "ours VmHWM", "qjs VmHWM");
  for (const auto& [name, f] : Figures()) {
    if (with_qjs) {
      printf("suite %-12s %9.2f %9.2f %9ld KB %9ld KB\n", name.c_str(), f.ours_over_duk,
             f.ours_over_qjs, f.ours_kb, f.qjs_kb);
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
