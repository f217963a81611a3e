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
#include <initializer_list>
#include <map>
#include <string>

#include "base/name_atom_table.h"
#include "builtins/array_functions.h"
#include "builtins/code_cache.h"
#include "builtins/eval_functions.h"
#include "ratio_reporter.h"
#include "script/js_array.h"
#include "script/js_global_object.h"
#include "script/js_object.h"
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
  const double total =
      RunDuk("for (var i = 0; i < " + std::to_string(kCalls) + "; i++) eval('" + quoted + "');");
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

// The array functions over 100,000 objects {a: i % 1000, b: 'n' + i % 7919,
// v: i}: ArraySort by a ascending and b descending, ArraySum of v and
// ArraySelect of a < 500. ms_per_call is one call; where duk is installed,
// vs_duk compares it with duk's sort, reduce and filter of the same data
// (duk's time is its run with the operation less its run without).
constexpr int kArrayElements = 100000;

JsArray* MakeObjects() {
  JsArray* array = JsArray::New();
  const uint64_t a = MemberNameTable().InternText("a");
  const uint64_t b = MemberNameTable().InternText("b");
  const uint64_t v = MemberNameTable().InternText("v");
  for (int i = 0; i < kArrayElements; ++i) {
    JsObject* object = JsObject::New();
    BmVariant value;
    value.SetInteger(i % 1000);
    object->AddProperty(a, value);
    value.SetText(("n" + std::to_string(i % 7919)).c_str());
    object->AddProperty(b, value);
    value.SetInteger(i);
    object->AddProperty(v, value);
    value.SetObject(object);
    if (array->AppendHeld(BmVariant(value)) != 0) object->Release();  // the array holds it
  }
  return array;
}

const char* const kDukData =
    "var d = []; for (var i = 0; i < 100000; i++) d.push({a: i % 1000, b: 'n' + i % 7919, v: i});";

double DukMsPerOperation(const std::string& operation) {
  static std::map<std::string, double> measured;
  auto found = measured.find(operation);
  if (found != measured.end()) return found->second;
  constexpr int kRuns = 5;
  const double base = RunDuk(kDukData);
  std::string loop = kDukData;
  loop += " for (var r = 0; r < " + std::to_string(kRuns) + "; r++) { " + operation + " }";
  const double total = RunDuk(loop);
  const double ms = base >= 0 && total >= 0 ? (total - base) * 1e3 / kRuns : -1;
  measured[operation] = ms;
  return ms;
}

void RunArrayFunction(benchmark::State& state, JsNativeFn function,
                      std::initializer_list<const char*> texts, const std::string& duk_operation) {
  if (!Ready()) {
    state.SkipWithError("the environments could not be made");
    return;
  }
  static JsArray* objects = MakeObjects();
  JsEnvironment env;
  if (env.Init(&GlobalEnvironment()) != 0) return;
  JsArgList args;
  BmVariant array;
  array.SetObject(objects);
  if (AppendVariantCopy(&args, array) != 0) return;
  for (const char* text : texts) {
    BmVariant value;
    value.SetText(text);
    if (AppendVariantCopy(&args, value) != 0) return;
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    BmVariant result;
    benchmark::DoNotOptimize(function(0, &args, &env, JsSourcePos(), &result));
    ReleaseValueObject(result);
  }
  const double ms =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count() / state.iterations();
  FreeVariantArray(&args);
  state.counters["ms_per_call"] = ms;
  const double duk = DukMsPerOperation(duk_operation);
  if (duk > 0) state.counters["vs_duk"] = ms / duk;
}

void BM_ArraySortTwoKeys(benchmark::State& state) {
  RunArrayFunction(state, &ArraySortFunction, {"a", "+", "b", "-"},
                   "d.slice().sort(function (x, y) { return x.a - y.a ||"
                   " (x.b < y.b ? 1 : x.b > y.b ? -1 : 0); });");
}
void BM_ArraySum(benchmark::State& state) {
  RunArrayFunction(state, &ArraySumFunction, {"v"},
                   "d.reduce(function (s, x) { return s + x.v; }, 0);");
}
void BM_ArraySelect(benchmark::State& state) {
  RunArrayFunction(state, &ArraySelectFunction, {"a < 500"},
                   "d.filter(function (x) { return x.a < 500; });");
}

BENCHMARK(BM_ArraySortTwoKeys)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ArraySum)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ArraySelect)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
