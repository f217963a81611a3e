#include "host/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(CommandLineArgsTest, WordsBecomeNamesAndValues) {
  struct Case {
    const char* word;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"-x", "-x", ""},
      {"-x=", "-x", ""},
      {"-x=a=b", "-x", "a=b"},
      {"-\"a=b\"=c", "-\"a=b\"", "c"},                  // '=' inside quotes does not split
      {"-path=\"my dir\"/f", "-path", "\"my dir\"/f"},  // not a surrounding pair
      {"-ini=\"/srv/my app/Tarvo.ini\"", "-ini", "/srv/my app/Tarvo.ini"},
      {"\"-x=1\"", "-x", "1"},                          // a quoted word loses its quotes first
      {"/s", "/s", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    CommandLineArgs args;
    args.ParseWord(c.word);
    ASSERT_EQ(args.args().size(), 1u);
    EXPECT_STREQ(args.args()[0].name.Text(), c.name);
    EXPECT_STREQ(args.args()[0].value.Text(), c.value);
  }
  CommandLineArgs none;
  none.ParseWord("");
  EXPECT_TRUE(none.args().empty());
}

TEST(CommandLineArgsTest, RunModeAndLookupIgnoreCase) {
  struct Case {
    std::vector<const char*> argv;
    RunMode mode;
  };
  const Case cases[] = {
      {{"tarvo"}, RunMode::kConsole},
      {{"tarvo", "/U"}, RunMode::kWindowless},
      {{"tarvo", "/u", "/S"}, RunMode::kService},
  };
  for (const auto& c : cases) {
    CommandLineArgs args;
    args.Parse(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(args.GetRunMode(), c.mode);
  }
  CommandLineArgs args;
  const char* argv[] = {"tarvo", "-INI=first", "-ini=second"};
  args.Parse(3, argv);
  ASSERT_NE(args.Find("-ini"), nullptr);
  EXPECT_STREQ(args.Find("-ini")->value.Text(), "first");
  EXPECT_EQ(args.Find("-designDir"), nullptr);
}

// Runs the real program and returns its exit status and first output line.
std::pair<int, std::string> RunTarvo(const std::string& arguments) {
  std::string cmd = std::string(getenv("TARVO_BIN")) + "/tarvo " + arguments + " 2>&1";
  FILE* out = popen(cmd.c_str(), "r");
  char line[512] = {};
  if (fgets(line, sizeof(line), out) == nullptr) line[0] = 0;
  int status = pclose(out);
  return {WEXITSTATUS(status), line};
}

TEST(TarvoProgramTest, StartsOnTheSampleSettingsAndExitsCleanly) {
  std::string ini = std::string(getenv("TARVO_FIXTURES")) + "/../../samples/Tarvo.ini";
  auto [status, line] = RunTarvo("-ini=" + ini);
  EXPECT_EQ(status, 0);
  EXPECT_NE(line.find("console mode"), std::string::npos) << line;
  auto [missing_status, missing] = RunTarvo("-ini=/nonexistent/Tarvo.ini");
  EXPECT_EQ(missing_status, 1);
  EXPECT_NE(missing.find("/nonexistent/Tarvo.ini"), std::string::npos);
}

}  // namespace
