// Class-object roads of compiled code that have a shortcut of their own
// answer as the tree answers: each folder named here under
// tests/fixtures/scriptlib_runs is run by the tree and compiled, and both
// must give its expected.out (values, conversions, messages).
#include <fstream>
#include <sstream>

#include "library_harness.h"
#include "script/js_syntax_node.h"

namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ClassMemberRoadsTest : public LibraryTest {
 protected:
  // The folder's lib.js registered and its main.js run.
  std::string RunFolder(const std::string& name) {
    const std::filesystem::path folder =
        std::filesystem::path(std::getenv("TARVO_FIXTURES")) / "scriptlib_runs" / name;
    ResetProcessCodeCollection();
    std::string actual = Register(Write("lib.js", ReadText(folder / "lib.js")));
    return actual + Run(ReadText(folder / "main.js"));
  }
  static std::string Expected(const std::string& name) {
    return ReadText(std::filesystem::path(std::getenv("TARVO_FIXTURES")) / "scriptlib_runs" /
                    name / "expected.out");
  }
};

TEST_F(ClassMemberRoadsTest, CompiledMatchesTheTree) {
  for (const char* name : {"member_operand_calls", "member_literal_stores"}) {
    SCOPED_TRACE(name);
    SetCompiledCodeEnabled(false);
    const std::string by_tree = RunFolder(name);
    SetCompiledCodeEnabled(true);
    const std::string compiled = RunFolder(name);
    EXPECT_EQ(by_tree, Expected(name));
    EXPECT_EQ(compiled, Expected(name));
  }
}

}  // namespace
