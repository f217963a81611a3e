// One call of a trivial form METHOD (it answers 1): the direct
// CallMethodCode, RunFormMethod through a fresh method runner, and
// CheckRemoteMethodCall of a code-library function with the server
// method checks (no transaction). ns per call; ratios to CallMethodCode.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "clientapi/form_method_calls.h"
#include "clientapi/method_runner.h"
#include "clientapi/method_runner_install.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "host/disk_service_hooks.h"
#include "ratio_reporter.h"
#include "script/js_global_object.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/remote_method_call.h"
#include "scriptlib/scriptlib_registration.h"
#include "util/file_url_scheme.h"

namespace {

// What the form benchmarks share. It is made once and nothing here releases it, so the pointers
// stay good for the whole process.
struct Fixture {
  XmForm* form = nullptr;
  XmElem* element = nullptr;
  XmFormElem* method = nullptr;
};

const Fixture& SetUpOnce() {
  static Fixture fixture = [] {
    Fixture f;
    if (InitScriptEnvironments() != 0) std::abort();
    InstallDiskServiceHooks();
    RegisterScriptLibrary();
    InstallAppHooks();
    // The file scheme has to be there before RegisterLibrary below, which is given a file URL.
    if (RegisterFileUrlScheme() != 0 || InstallMethodRunner() != 0) std::abort();
    f.form = XmForm::New();
    // The form's top element obj holds one METHOD, m, whose expression is the constant 1, so a
    // call measures the calling and hardly any script work.
    const char* text = "<QARSO-FORM><obj><METHOD NAME=\"m\" EXPR=\"1\"/></obj></QARSO-FORM>";
    if (f.form->LoadText(BmStr::FromText(text), BmUrl()) != 0) std::abort();
    f.element = Instantiate(f.form->topElem, nullptr, 0);
    // The method is looked up in the form element behind the instance, not in the instance. A call
    // needs both: the element it runs on and the method's definition.
    f.method = f.element->FormElem->ChildByName("m");
    char path[] = "/tmp/clientapi_bench_XXXXXX.js";
    const int fd = mkstemps(path, 3);
    // This library has no ALLOW-CALL-FROM-CLIENT line, and the benchmark passes false where the
    // one over the client API passes true.
    const std::string code = "\"META:NAMESPACE:bench\";\nfunction m() { return 1; }\n";
    if (fd < 0 || write(fd, code.data(), code.size()) != static_cast<ssize_t>(code.size())) {
      std::abort();
    }
    close(fd);
    if (GlobalApplication()->codeLibraries->RegisterLibrary(FilePathToFileUrl(path)) != 0) {
      std::abort();
    }
    unlink(path);
    return f;
  }();
  return fixture;
}

// The base of both ratios below, so a change in its cost moves both of them.
void BM_CallMethodCode(benchmark::State& state) {
  const Fixture& f = SetUpOnce();
  for (auto _ : state) {
    // A new result for each pass, as in the other two loops, so making and destroying it weighs
    // the same in all three.
    BmVariant result;
    if (CallMethodCode(f.element, f.method, nullptr, nullptr, &result) != 0) std::abort();
    benchmark::DoNotOptimize(result.integer);
  }
}
BENCHMARK(BM_CallMethodCode);

void BM_RunFormMethod(benchmark::State& state) {
  const Fixture& f = SetUpOnce();
  for (auto _ : state) {
    BmVariant result;
    // The same element, method and null arguments as in BM_CallMethodCode, so the difference in
    // time is that of the runner.
    if (RunFormMethod(f.element, f.method, nullptr, nullptr, &result) != 0) std::abort();
    benchmark::DoNotOptimize(result.integer);
  }
}
BENCHMARK(BM_RunFormMethod);
// The names must be those of the registered benchmarks; the second is the one divided by.
BENCH_RATIO("BM_RunFormMethod", "BM_CallMethodCode");

void BM_CheckRemoteMethodCall(benchmark::State& state) {
  (void)SetUpOnce();
  const BmStr library = BmStr::FromText("bench");
  const BmStr name = BmStr::FromText("m");
  // Stays empty, as m takes no arguments, and is made outside the loop so that it is not timed.
  VariantArray args;
  for (auto _ : state) {
    BmVariant result;
    if (CheckRemoteMethodCall(library, name, false, args, nullptr, nullptr, &result) != 0) {
      std::abort();
    }
    benchmark::DoNotOptimize(result.integer);
  }
}
BENCHMARK(BM_CheckRemoteMethodCall);
BENCH_RATIO("BM_CheckRemoteMethodCall", "BM_CallMethodCode");

}  // namespace
