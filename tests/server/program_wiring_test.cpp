// The program's start-up road leaves no hook unset that a built folder
// can fill: every unset entry is named in the program's table of unfilled
// hooks with the subsystem that will fill it, and every hook table of the
// source tree is walked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "hook_tables.h"
#include "server/hook_exceptions.h"
#include "server/program_install.h"

namespace {

const UnfilledHook* FindUnfilled(std::string_view table, std::string_view entry) {
  for (const UnfilledHook& hook : UnfilledHooks()) {
    if (hook.table == table && hook.entry == entry) return &hook;
  }
  return nullptr;
}

class ProgramWiringTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallProgram();
    // The engine's classes fill their tables when the runtime is built, as
    // the daemon thread does before the first request.
    ASSERT_EQ(StartProgramRuntime(), 0);
  }
};

TEST_F(ProgramWiringTest, EveryEntryIsSetOrNamedWithTheSubsystemThatFillsIt) {
  for (const HookTableState& table : WalkHookTables()) {
    for (const HookEntryState& entry : table.entries) {
      const UnfilledHook* unfilled = FindUnfilled(table.table, entry.entry);
      if (entry.set) {
        EXPECT_EQ(unfilled, nullptr) << table.table << "::" << entry.entry
                                     << " is set by the program: drop it from UnfilledHooks";
      } else {
        EXPECT_NE(unfilled, nullptr) << table.table << "::" << entry.entry
                                     << " is unset after InstallProgram and not listed";
      }
    }
  }
}

TEST_F(ProgramWiringTest, EveryUnfilledHookNamesAnEntryTheSubsystemAndTheAnswer) {
  std::set<std::string> known;
  for (const HookTableState& table : WalkHookTables()) {
    for (const HookEntryState& entry : table.entries) {
      known.insert(std::string(table.table) + "::" + entry.entry);
    }
  }
  for (const UnfilledHook& hook : UnfilledHooks()) {
    const std::string name = std::string(hook.table) + "::" + std::string(hook.entry);
    EXPECT_TRUE(known.count(name)) << name << " names no walked entry";
    EXPECT_FALSE(hook.filled_by.empty()) << name;
    EXPECT_FALSE(hook.until_then.empty()) << name;
  }
}

// A table added to any folder is walked: every struct of hooks, services,
// factories or the dispatch table in src/ is listed, or is a test seam.
TEST_F(ProgramWiringTest, EveryHookTableOfTheSourceTreeIsWalked) {
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(fixtures, nullptr);
  const std::filesystem::path src = std::filesystem::path(fixtures) / ".." / ".." / "src";
  std::set<std::string> walked;
  for (const HookTableState& table : WalkHookTables()) walked.insert(table.table);
  for (const char* seam : kTestSeamTables) walked.insert(seam);
  const std::regex table_start(R"(^struct (\w+(Hooks|Services|Factories)|WebDispatchTable) \{)",
                               std::regex::multiline);
  int found = 0;
  for (const auto& file : std::filesystem::recursive_directory_iterator(src)) {
    if (file.path().extension() != ".h") continue;
    std::ifstream in(file.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    for (std::sregex_iterator it(body.begin(), body.end(), table_start), end; it != end; ++it) {
      ++found;
      EXPECT_TRUE(walked.count((*it)[1].str()))
          << (*it)[1].str() << " in " << file.path() << " is not walked by tests/server";
    }
  }
  EXPECT_EQ(static_cast<size_t>(found), walked.size());
}

}  // namespace
