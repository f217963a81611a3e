// The script micro-suite beside Duktape's `duk`: each program of
// bench/script_suite is written once in the script language
// (<case>.tarvo.js, with the class library counter.tarvo.js) and once in
// plain JavaScript (<case>.duk.js); both define Main().
//
// Each case runs ours and duk alternately, five rounds, and keeps the best
// CPU time of each side: ours around the run of the parsed tree, duk's
// child CPU time less that of an empty program (its start-up). The counter
// duk_over_ours is the speed ratio (above 1 means ours is faster);
// BM_ScriptSuiteSummary prints every ratio and their geometric mean.
// scripts/bench_speed.sh suite installs duktape and runs the suite.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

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
constexpr const char* kCases[] = {"fib", "loop", "strings", "properties", "arrays", "methods"};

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

// Child CPU seconds of one duk run; its output goes to *output. -1 when duk
// is missing or fails.
double RunDuk(const std::string& source, std::string* output) {
  if (access(kDuk, X_OK) != 0) return -1;
  char path[] = "/tmp/tarvo_duk_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  std::ofstream(path) << source;
  char out_path[] = "/tmp/tarvo_duk_out_XXXXXX";
  int out_fd = mkstemp(out_path);
  char* argv[] = {const_cast<char*>(kDuk), path, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  pid_t pid = 0;
  int status = -1;
  rusage usage{};
  if (posix_spawn(&pid, kDuk, &actions, nullptr, argv, environ) == 0) {
    wait4(pid, &status, 0, &usage);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  *output = ReadText(out_path);
  unlink(path);
  unlink(out_path);
  if (status != 0) return -1;
  auto seconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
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
  if (ParseScript(script, JsSourcePos(), &tree) != 0) return -1;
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

std::map<std::string, double>& Ratios() {
  static std::map<std::string, double> ratios;
  return ratios;
}

void BM_ScriptSuite(benchmark::State& state) {
  const std::string name = kCases[state.range(0)];
  state.SetLabel(name);
  if (!PrepareOurs()) {
    state.SkipWithError("the script library does not start");
    return;
  }
  const std::string ours_source = ReadText(SuitePath(name + ".tarvo.js"));
  const std::string duk_source = ReadText(SuitePath(name + ".duk.js")) + "\nprint(Main());";
  std::string unused;
  double duk_start = 1e9;
  double ours = 1e9;
  double duk = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      std::string ours_out;
      std::string duk_out;
      double t = RunOurs(ours_source, &ours_out);
      if (t < 0) {
        state.SkipWithError(("ours fails: " + ours_out).c_str());
        return;
      }
      ours = std::min(ours, t);
      double d = RunDuk(duk_source, &duk_out);
      double s = RunDuk("1;", &unused);
      if (d < 0 || s < 0) {
        state.SkipWithError("duk is missing or fails (Debian package duktape)");
        return;
      }
      if (duk_out != ours_out) {
        state.SkipWithError(("results differ: " + ours_out + " vs " + duk_out).c_str());
        return;
      }
      duk = std::min(duk, d);
      duk_start = std::min(duk_start, s);
    }
  }
  duk = std::max(duk - duk_start, 1e-6);
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["duk_ms"] = duk * 1e3;
  state.counters["duk_over_ours"] = duk / ours;
  Ratios()[name] = duk / ours;
}
BENCHMARK(BM_ScriptSuite)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ScriptSuiteSummary(benchmark::State& state) {
  for (auto _ : state) {
  }
  if (Ratios().empty()) return;
  double log_sum = 0;
  for (const auto& [name, ratio] : Ratios()) {
    printf("suite %-12s duk/ours = %.2f\n", name.c_str(), ratio);
    log_sum += std::log(ratio);
  }
  double mean = std::exp(log_sum / static_cast<double>(Ratios().size()));
  printf("suite geometric mean duk/ours = %.2f\n", mean);
  state.counters["geomean_duk_over_ours"] = mean;
}
BENCHMARK(BM_ScriptSuiteSummary)->Iterations(1);

}  // namespace
