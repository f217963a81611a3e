// A managed static called by name through the hosted runtime, with 0, 4
// and 16 integer arguments and with a 1 MB text (lent, not copied, on the
// way in), beside the direct call of an [UnmanagedCallersOnly] entry point
// (ReleasePtr of null, which does nothing): the ratio is what naming,
// argument records, reflection and the result record cost per call.
// Needs the built core and test assemblies beside the program and an
// installed runtime; prints one line and runs nothing without them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_install.h"
#include "dotnet/dotnet_runtime_locator.h"
#include "host/disk_files.h"
#include "host/dotnet_host.h"
#include "ratio_reporter.h"

namespace {

DotNetLoadedAssembly* Probe() {
  static DotNetLoadedAssembly* probe = [] {
    DotNetLoadedAssembly* loaded = nullptr;
    InstallDotNet();
    if (StartDotNetHost() != 0 || GetDotNetCoreHost() == nullptr) return loaded;
    BmStr dir = GetAppDirectoryPath();
    std::string path = std::string(dir.Text(), dir.length) + "/dotnetcore/tests/Kavro.DotNetTests.dll";
    if (GetDotNetCoreHost()->GetAssembly(path.c_str(), &loaded) != 0) loaded = nullptr;
    return loaded;
  }();
  return probe;
}

bool Ready(benchmark::State& state) {
  if (Probe() != nullptr) return true;
  state.SkipWithError("no hosted runtime");
  return false;
}

void BM_DotNetDirectCall(benchmark::State& state) {
  if (!Ready(state)) return;
  auto release = GetDotNetCoreHost()->Entry().release_ptr;
  for (auto _ : state) release(nullptr);
}

void BM_DotNetInvoke(benchmark::State& state) {
  if (!Ready(state)) return;
  int count = static_cast<int>(state.range(0));
  const char* name = count == 0   ? "Kavro.DotNetTests.Probe.Nothing"
                     : count == 4 ? "Kavro.DotNetTests.Probe.Count"
                                  : "Kavro.DotNetTests.Probe.Sixteen";
  std::vector<BmVariant> args(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) args[i].SetInteger(i);
  BmVariant result;
  for (auto _ : state) {
    if (Probe()->InvokeStatic(name, args.data(), count, &result) != 0) {
      state.SkipWithError("the call failed");
      break;
    }
  }
}

void BM_DotNetInvokeMegabyteText(benchmark::State& state) {
  if (!Ready(state)) return;
  BmVariant text;
  text.SetString(BmStr::FromText(std::string(1 << 20, 'x').c_str()));
  BmVariant result;
  for (auto _ : state) {
    if (Probe()->InvokeStatic("Kavro.DotNetTests.Probe.Length", &text, 1, &result) != 0) {
      state.SkipWithError("the call failed");
      break;
    }
  }
}
// Registered only where the runtime can run; otherwise one line says why.
const bool registered = [] {
  BmStr dir = GetAppDirectoryPath();
  std::string bin(dir.Text(), dir.length);
  std::string missing;
  if (access((bin + "/dotnetcore/core/Kavro.Core.dll").c_str(), R_OK) != 0 ||
      access((bin + "/dotnetcore/tests/Kavro.DotNetTests.dll").c_str(), R_OK) != 0) {
    missing = "no built core and test assemblies beside the program";
  } else if (FindInstalledDotNetRuntime().empty()) {
    missing = "no installed .NET 10 runtime";
  }
  if (!missing.empty()) {
    fprintf(stderr, "dotnet_bench skipped: %s\n", missing.c_str());
    return false;
  }
  benchmark::RegisterBenchmark("BM_DotNetDirectCall", BM_DotNetDirectCall);
  benchmark::RegisterBenchmark("BM_DotNetInvoke", BM_DotNetInvoke)->Arg(0)->Arg(4)->Arg(16);
  benchmark::RegisterBenchmark("BM_DotNetInvokeMegabyteText", BM_DotNetInvokeMegabyteText);
  return true;
}();

}  // namespace

BENCH_RATIO("BM_DotNetInvoke/0", "BM_DotNetDirectCall");
BENCH_RATIO("BM_DotNetInvoke/4", "BM_DotNetDirectCall");
BENCH_RATIO("BM_DotNetInvoke/16", "BM_DotNetDirectCall");
BENCH_RATIO("BM_DotNetInvokeMegabyteText", "BM_DotNetDirectCall");
