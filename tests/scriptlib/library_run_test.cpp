// Code-library behaviour as data: each folder under
// tests/fixtures/scriptlib_runs holds library files, registered in name
// order (or in the order of its register.txt, one file a line), and an
// optional main.js run afterwards. What registration refuses, what main.js
// prints, its value or its error must equal the folder's expected.out.
#include <algorithm>
#include <sstream>
#include <vector>

#include "base/call_trace.h"
#include "library_harness.h"
#include "script/js_syntax_node.h"

namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> RegistrationOrder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (std::filesystem::exists(folder / "register.txt")) {
    std::istringstream lines(ReadText(folder / "register.txt"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) names.push_back(line);
    }
    return names;
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "main.js" && name != "expected.out") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class CodeLibraryRunTest : public LibraryTest {
 protected:
  // What registering the folder's files and running its main.js give.
  std::string RunCase(const std::filesystem::path& folder) {
    ResetProcessCodeCollection();
    std::string actual;
    for (const std::string& name : RegistrationOrder(folder)) {
      if (name == "register.txt") continue;
      const std::filesystem::path copy = Write(name, ReadText(folder / name));
      std::string failure = Register(copy);
      if (!failure.empty()) actual += "register " + name + ":\n" + failure;
    }
    if (std::filesystem::exists(folder / "main.js")) actual += Run(ReadText(folder / "main.js"));
    return actual;
  }

  static std::filesystem::path Root() {
    return std::filesystem::path(std::getenv("TARVO_FIXTURES")) / "scriptlib_runs";
  }
};

TEST_F(CodeLibraryRunTest, Fixtures) {
  std::vector<std::filesystem::path> cases;
  for (const auto& entry : std::filesystem::directory_iterator(Root())) {
    if (entry.is_directory()) cases.push_back(entry.path());
  }
  std::sort(cases.begin(), cases.end());
  ASSERT_FALSE(cases.empty()) << "no cases in " << Root();
  for (const std::filesystem::path& folder : cases) {
    SCOPED_TRACE(folder.filename().string());
    std::string actual = RunCase(folder);
    const std::filesystem::path expected = folder / "expected.out";
    if (!std::filesystem::exists(expected)) {
      ADD_FAILURE() << "no " << expected << "; the run gave:\n" << actual;
      continue;
    }
    EXPECT_EQ(actual, ReadText(expected));
  }
}

// Class-object members read and stored by compiled code, class-method
// arguments and object literals built by it, and class-method parameters
// read through slots, answer as the tree answers: values, declared-type
// conversions, messages and their lines.
TEST_F(CodeLibraryRunTest, CompiledRoadsMatchTheTree) {
  for (const char* name : {"member_cells", "method_arguments", "method_slots"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path folder = Root() / name;
    SetCompiledCodeEnabled(false);
    std::string by_tree = RunCase(folder);
    SetCompiledCodeEnabled(true);
    EXPECT_EQ(by_tree, ReadText(folder / "expected.out"));
  }
}

// Compiled code calls class methods and array handlers without the trace
// hooks while nothing traces; once tracing is on, those calls reach the
// collector again, with their arguments.
TEST_F(CodeLibraryRunTest, TracedMethodCallsReachTheCollector) {
  class Names : public BmObject {
   public:
    std::vector<std::string> started;
    int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*, const JsSourcePos&,
                   BmVariant* result) override {
      if (AtomText(atom).Text() == std::string("Start") && args->count >= 3) {
        started.emplace_back(AtomText(static_cast<uint64_t>((*args)[2]->integer)).Text());
      }
      result->SetInteger(1);
      return 0;
    }
  };
  ResetProcessCodeCollection();
  const std::filesystem::path folder = Root() / "method_arguments";
  ASSERT_EQ(Register(Write("lib.js", ReadText(folder / "lib.js"))), "");
  const std::string script =
      "function f(b, a) { a.push(b.Two(1, 'x')); return a[0] + a.length; }\n"
      "f(new args.Bag(1), []);";
  auto* names = new Names();
  names->AddRef();  // one for the test, one for the trace state
  SetCallTraceCollector(names);
  GetCallTraceState().tracing = 1;
  const std::string traced = Run(script);
  GetCallTraceState().tracing = 0;
  const std::vector<std::string> seen = names->started;
  names->started.clear();
  const std::string untraced = Run(script);
  SetCallTraceCollector(nullptr);
  EXPECT_EQ(traced, untraced);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Two"), seen.end()) << traced;
  EXPECT_NE(std::find(seen.begin(), seen.end(), "push"), seen.end()) << traced;
  EXPECT_TRUE(names->started.empty());
  names->Release();
}

}  // namespace
