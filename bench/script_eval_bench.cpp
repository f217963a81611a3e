// The evaluator on a micro-suite: recursive calls, an arithmetic loop,
// string building and property access. Where Duktape's `duk` is installed
// (Debian package duktape) each case also runs there on the same source,
// and the counter vs_duk is this evaluator's time over duk's (lower is
// better). BM_ScriptEvalThreads runs one tree on 1 and 8 threads at once;
// items per second should grow near linearly.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "base/thread_error.h"
#include "script/js_global_object.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Each case defines Main() in the subset both languages read alike.
struct Case {
  const char* name;
  const char* source;
};

constexpr Case kCases[] = {
    {"fib25",
     "function Fib(n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }"
     "function Main() { return Fib(25); }"},
    {"loop1e7",
     "function Main() { var sum = 0; for (var i = 0; i < 10000000; i++) { sum = sum + i % 7; }"
     " return sum; }"},
    {"strings",
     "function Main() { var s = ''; for (var i = 0; i < 20000; i++) { s = s + 'ab' + i; }"
     " return s.length; }"},
    {"properties",
     "function Main() { var o = {a: 1, b: 2, c: 3}; var t = 0;"
     " for (var i = 0; i < 300000; i++) { o.a = o.b + o.c; t = t + o.a; } return t; }"},
};

JsSyntaxNode* ParseOurs(const Case& c) {
  static bool ready = InitScriptEnvironments() == 0;
  if (!ready) return nullptr;
  std::string text = std::string(c.source) + " return Main();";
  JsSyntaxNode* tree = nullptr;
  if (ParseScript(BmStr::FromText(text.c_str()), JsSourcePos(), &tree) != 0) return nullptr;
  return tree;
}

// Seconds of one duk run of the source (less duk's own start-up), or -1
// without duk.
double RunDuk(const std::string& source) {
  const char* duk = "/usr/bin/duk";
  if (access(duk, X_OK) != 0) return -1;
  char path[] = "/tmp/tarvo_duk_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  std::ofstream(path) << source;
  char* argv[] = {const_cast<char*>(duk), path, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, duk, &actions, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  unlink(path);
  return status == 0 ? seconds : -1;
}

double DukSeconds(const Case& c) {
  static std::map<std::string, double> cache;
  auto found = cache.find(c.name);
  if (found != cache.end()) return found->second;
  double startup = RunDuk("1;");
  double total = RunDuk(std::string(c.source) + " print(Main());");
  double seconds = startup >= 0 && total >= 0 ? total - startup : -1;
  cache[c.name] = seconds;
  return seconds;
}

void BM_ScriptEval(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  state.SetLabel(c.name);
  JsSyntaxNode* tree = ParseOurs(c);
  if (tree == nullptr) {
    state.SkipWithError("the case does not parse");
    return;
  }
  JsEnvironment env;
  if (env.Init(&GlobalEnvironment()) != 0) return;
  BmVariant check;
  if (tree->Run(&env, &check) != 0 || check.kind == kKindUndefined) {
    state.SkipWithError(GetFailureText(8).Text());
    JsSyntaxNode::Delete(tree);
    return;
  }
  const double duk = DukSeconds(c);
  int64_t runs = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    BmVariant result;
    benchmark::DoNotOptimize(tree->Run(&env, &result));
    ++runs;
  }
  const double ours = std::chrono::duration<double>(Clock::now() - start).count() / runs;
  if (duk > 0) state.counters["vs_duk"] = ours / duk;
  JsSyntaxNode::Delete(tree);
}
BENCHMARK(BM_ScriptEval)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

// One shared tree, each thread in its own environment.
void BM_ScriptEvalThreads(benchmark::State& state) {
  static JsSyntaxNode* tree = ParseOurs(kCases[0]);  // lives for the program
  if (tree == nullptr) {
    state.SkipWithError("the case does not parse");
    return;
  }
  JsEnvironment env;
  if (env.Init(&GlobalEnvironment()) != 0) return;
  for (auto _ : state) {
    BmVariant result;
    benchmark::DoNotOptimize(tree->Run(&env, &result));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptEvalThreads)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
