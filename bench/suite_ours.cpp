/*
 * Runs a script program inside this process and reports the CPU time of its run. PrepareOurs
 * brings the script engine up once and registers counter.tarvo.js as a library in the current code
 * collection; its callers do this before RunOurs, whose environment is built on the global one.
 * RunOurs parses the source, adds the shared scope object, which looks names up in that
 * collection, and times only the execution of the tree.
 */
#include "suite_ours.h"

#include <time.h>

#include <cstdio>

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

namespace suite {
namespace {

double ThreadCpuSeconds() {
  // This clock advances only while the calling thread is on a CPU, so waits and other threads'
  // work are not counted.
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The application-level object of a server: namespace names reach the
// current code collection.
class NamespaceScope : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("NamespaceScope"); }
  int GetOwnProperty(uint64_t atom, BmVariant* out) override {
    // Looked up afresh on each call, so the one shared scope follows a change of the current
    // collection.
    return GetCurrentCodeCollection()->GetProperty(atom, out);
  }
  int GetProperty(uint64_t atom, BmVariant* out) override { return GetOwnProperty(atom, out); }
};

NamespaceScope* Scope() {
  static NamespaceScope* scope = new NamespaceScope();  // lives for the program
  return scope;
}

}  // namespace

std::string SuitePath(const std::string& name) {
  return std::string(TARVO_SCRIPT_SUITE_DIR) + "/" + name;
}

// Read with stdio: iostreams would bring their locale set-up into
// suite_runner's start (a few hundred KB of its peak).
std::string ReadText(const std::string& path) {
  std::string text;
  FILE* in = fopen(path.c_str(), "rb");
  if (in == nullptr) return text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  fclose(in);
  return text;
}

bool PrepareOurs() {
  // A function-local static: the steps run on the first call, and a failure is remembered too, not
  // retried.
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

double RunOurs(const std::string& source, std::string* output) {
  // The line break keeps the added call out of a line comment that ends the source.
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
  // Freed before the status is checked, so a failed run releases the tree as well.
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

}  // namespace suite
