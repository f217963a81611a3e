// eval of built script text, with the code cache off and on, on 1 and 8
// threads. A 0.5 KB and an 8 KB text of simple statements; ns_per_call is
// the time of one eval. The cached runs are paired with the uncached ones
// (ratio printed after the run). Where Duktape's `duk` is installed (Debian
// package duktape) the same text goes through duk's eval in a loop, and
// vs_duk is this eval's time over duk's (lower is better).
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

#include "builtins/code_cache.h"
#include "base/name_atom_table.h"
#include "builtins/eval_functions.h"
#include "ratio_reporter.h"
#include "script/js_global_object.h"
#include "script/js_standard_environments.h"
#include "web/server_startup.h"
#include "web/web_settings.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Statements both languages read alike, size bytes long.
std::string MakeText(size_t size) {
  std::string text = "var s = 0;";
  for (int i = 0; text.size() + 24 < size; ++i) {
    text += " s = s + " + std::to_string(i % 97) + " * 2;";
  }
  text += " s;";
  text.append(size - text.size(), ' ');
  return text;
}

const std::string& Text(int64_t size) {
  static const std::string small = MakeText(512);
  static const std::string large = MakeText(8192);
  return size == 512 ? small : large;
}

bool Ready() {
  static const bool ready = InitScriptEnvironments() == 0;
  return ready;
}

// Changes the process-wide state only in the one-thread runs, which come
// before their eight-thread twins, so no running thread sees a change.
void SetCache(bool on) {
  ServerHostedObjects& hosted = GetServerHostedObjects();
  if (GetServerSettings().codeCacheMinSize != 256) GetServerSettings().codeCacheMinSize = 256;
  if (on && hosted.codeCache.get() == nullptr) {
    BmVariant cache;
    if (GetNativeCodeCache(nullptr, 0, &cache) != 0) return;
    hosted.codeCache = Ref<BmObject>::Adopt(cache.object);
    hosted.codeCacheGetAtom = MemberNameTable().InternText("Get");
    hosted.codeCachePutAtom = MemberNameTable().InternText("Put");
  } else if (!on && hosted.codeCache.get() != nullptr) {
    hosted.codeCache = Ref<BmObject>();
  }
}

// Seconds of one duk run of the source, or -1 without duk.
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

// Nanoseconds of one duk eval of the text, measured once per size.
double DukNsPerEval(int64_t size) {
  static std::map<int64_t, double> measured;
  auto found = measured.find(size);
  if (found != measured.end()) return found->second;
  constexpr int kCalls = 2000;
  std::string quoted;
  for (char c : Text(size)) quoted += c == '\'' ? std::string("\\'") : std::string(1, c);
  const double startup = RunDuk("1;");
  const double total = RunDuk("for (var i = 0; i < " + std::to_string(kCalls) + "; i++) eval('" +
                              quoted + "');");
  const double ns = startup >= 0 && total >= 0 ? (total - startup) * 1e9 / kCalls : -1;
  measured[size] = ns;
  return ns;
}

void RunEval(benchmark::State& state, bool cached) {
  if (!Ready()) {
    state.SkipWithError("the environments could not be made");
    return;
  }
  if (state.thread_index() == 0) SetCache(cached);
  JsEnvironment env;
  if (env.Init(&GlobalEnvironment()) != 0) return;
  BmVariant text;
  text.SetText(Text(state.range(0)).c_str());
  JsArgList args;
  if (AppendVariantCopy(&args, text) != 0) return;
  JsSourcePos position;
  const auto start = Clock::now();
  for (auto _ : state) {
    BmVariant result;
    benchmark::DoNotOptimize(EvalFunction(0, &args, &env, position, &result));
  }
  const double ns =
      std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  FreeVariantArray(&args);
  // Each thread's own time per call, averaged over the threads.
  state.counters["ns_per_call"] = benchmark::Counter(ns, benchmark::Counter::kAvgThreads);
  const double duk = state.thread_index() == 0 ? DukNsPerEval(state.range(0)) : -1;
  if (duk > 0) state.counters["vs_duk"] = ns / duk;
}

void BM_EvalUncached(benchmark::State& state) { RunEval(state, false); }
void BM_EvalCached(benchmark::State& state) { RunEval(state, true); }

BENCHMARK(BM_EvalUncached)->Arg(512)->Arg(8192)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_EvalCached)->Arg(512)->Arg(8192)->Threads(1)->Threads(8)->UseRealTime();
BENCH_RATIO("BM_EvalCached", "BM_EvalUncached");

}  // namespace
