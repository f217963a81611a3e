// A library function call from a script with "REFRESH-SHARED-DOCS" off and
// on: with it on every call from another source reads the file's
// modification time first.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "host/disk_service_hooks.h"
#include "ratio_reporter.h"
#include "script/js_global_object.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_code_library.h"
#include "scriptlib/scriptlib_registration.h"
#include "util/bm_url.h"

namespace {

// A library "bench" with one typed function, registered once; the caller
// script, parsed once, calls it 100 times.
struct LibraryFixture {
  std::filesystem::path folder;
  JsSyntaxNode* caller = nullptr;
  bool ready = false;

  // Each step that fails returns early and leaves ready false, which RunCalls checks before it
  // touches the caller script.
  LibraryFixture() {
    InstallDiskServiceHooks();
    if (InitScriptEnvironments() != 0) return;
    RegisterScriptLibrary();
    // The process id in the folder name keeps two runs at the same time from sharing, and at exit
    // deleting, one folder.
    folder = std::filesystem::temp_directory_path() /
             ("tarvo_scriptlib_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "bench.js";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before RegisterLibrary is given its URL.
    std::ofstream(file) << "namespace bench { function Add(a: integer, b: integer): integer "
                           "{ return a + b; } }\n";
    JsCodeCollection* collection = GetCurrentCodeCollection();
    if (collection->RegisterLibrary(FilePathToFileUrl(file.string().c_str())) != 0) return;
    SetDocDefObject(collection);
    JsSourcePos position;
    // The caller gets a URL of its own, different from that of bench.js, so its calls count as
    // coming from another source. No caller.js is written; the text is parsed from memory.
    position.source = FilePathToFileUrl((folder / "caller.js").string().c_str()).ToAtom();
    const char* text = "var s = 0; var i; for (i = 0; i < 100; i++) s = bench.Add(s, i); return s;";
    ready = ParseScript(BmStr::FromText(text), position, &caller) == 0;
  }
  ~LibraryFixture() {
    JsSyntaxNode::Delete(caller);
    std::filesystem::remove_all(folder);
  }
};

// Built on the first call and shared by both benchmarks, so a failed set-up is not tried again and
// both are skipped.
LibraryFixture& Fixture() {
  static LibraryFixture fixture;
  return fixture;
}

void RunCalls(benchmark::State& state, bool refresh) {
  LibraryFixture& fixture = Fixture();
  if (!fixture.ready) {
    state.SkipWithError("library not registered");
    return;
  }
  SetRefreshSharedDocs(refresh);
  JsEnvironment env;
  if (env.Init(&GlobalEnvironment()) != 0 || env.AddGlobalScopeObjects() != 0 ||
      env.scopeObjects.Append(GetCurrentCodeCollection()) != 0) {
    state.SkipWithError("no environment");
    return;
  }
  // One environment serves all iterations; the script sets s and i back to 0 itself, so each run
  // gives the same sum.
  for (auto _ : state) {
    BmVariant result;
    // 0 + 1 + ... + 99 = 4950, the sum after 100 calls of Add.
    if (fixture.caller->Run(&env, &result) != 0 || result.integer != 4950) {
      state.SkipWithError("call failed");
      break;
    }
  }
  // A failed call leaves the loop by break, so the setting is turned off then too.
  SetRefreshSharedDocs(false);
  // One iteration is 100 library calls, so the item rate is per call while the time shown is per
  // 100.
  state.SetItemsProcessed(state.iterations() * 100);
}

void BM_LibraryCallRefreshOff(benchmark::State& state) { RunCalls(state, false); }
void BM_LibraryCallRefreshOn(benchmark::State& state) { RunCalls(state, true); }
BENCHMARK(BM_LibraryCallRefreshOff);
BENCHMARK(BM_LibraryCallRefreshOn);
BENCH_RATIO("BM_LibraryCallRefreshOn", "BM_LibraryCallRefreshOff");

}  // namespace
