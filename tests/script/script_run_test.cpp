// Script behaviour as data: each tests/fixtures/script_runs/<name>.js runs
// under the Global environment (or Safe, when its first line is
// "// env: Safe") and what it writes, its value or its error text must equal
// <name>.out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/wide_lower_case_map.h"
#include "script_harness.h"

namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ScriptRunTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(InitScriptEnvironments(), 0);
    ASSERT_EQ(LoadLowerCaseMapping(), 0);  // case-insensitive indexOf
  }
};

// The fixtures' scripts with their texts.
std::vector<std::pair<std::string, std::string>> FixtureScripts() {
  const std::filesystem::path folder =
      std::filesystem::path(std::getenv("TARVO_FIXTURES")) / "script_runs";
  std::vector<std::pair<std::string, std::string>> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".js") continue;
    scripts.emplace_back(entry.path().filename().string(), ReadText(entry.path()));
  }
  return scripts;
}

// Compiled code must answer every fixture exactly as the tree does: output,
// values, messages and their lines.
TEST_F(ScriptRunTest, CompiledCodeMatchesTheTree) {
  for (const auto& [name, text] : FixtureScripts()) {
    SCOPED_TRACE(name);
    std::string by_tree;
    {
      SetCompiledCodeEnabled(false);
      SetThreadError(nullptr);  // a failure without a message adds to the last one
      ScriptHarness harness(text.rfind("// env: Safe", 0) == 0);
      by_tree = harness.Run(text, name.c_str());
      SetCompiledCodeEnabled(true);
    }
    SetThreadError(nullptr);
    ScriptHarness harness(text.rfind("// env: Safe", 0) == 0);
    EXPECT_EQ(harness.Run(text, name.c_str()), by_tree);
  }
}

TEST_F(ScriptRunTest, Fixtures) {
  const std::filesystem::path folder =
      std::filesystem::path(std::getenv("TARVO_FIXTURES")) / "script_runs";
  bool any = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".js") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    any = true;
    const std::string text = ReadText(entry.path());
    ScriptHarness harness(text.rfind("// env: Safe", 0) == 0);
    const std::string actual = harness.Run(text, name.c_str());
    std::filesystem::path expected_path = entry.path();
    expected_path.replace_extension(".out");
    if (!std::filesystem::exists(expected_path)) {
      ADD_FAILURE() << "no " << expected_path << "; the run gave:\n" << actual;
      continue;
    }
    EXPECT_EQ(actual, ReadText(expected_path));
  }
  EXPECT_TRUE(any) << "no scripts in " << folder;
}

// Without the folding map nothing folds: a search that ignores case finds
// the needle's bytes as they are, at the first place they stand.
TEST_F(ScriptRunTest, IndexOfWithoutTheFoldingMap) {
  UnloadLowerCaseMappingForTest();
  ScriptHarness harness(false);
  const std::string out = harness.Run(
      "var t = 'xxÄÖy Abab aAB';\n"
      "print(t.indexOf('ÄÖ') + ' ' + t.indexOf('äö') + ' ' + t.indexOf('aab') + ' ' +\n"
      "      t.indexOf('ab', 9) + ' ' + t.indexOf('Y ') + ' ' + t.indexOf('Ö', 3));\n"
      "var u = 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxAb ab';\n"
      "print(u.indexOf('ab') + ' ' + u.indexOf('Ab') + ' ' + u.indexOf('b a'));",
      "unmapped.js");
  ASSERT_EQ(LoadLowerCaseMapping(), 0);
  EXPECT_EQ(out, "2 -1 -1 10 -1 4\n43 40 41\n");
}

}  // namespace
