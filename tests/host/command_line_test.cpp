#include "host/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "name=value" per argument, joined by '|'.
std::string Describe(const CommandLineArgs& args) {
  std::string text;
  for (const auto& arg : args.args()) {
    if (!text.empty()) text += "|";
    text += std::string(arg.name.Text()) + "=" + arg.value.Text();
  }
  return text;
}

TEST(ParseCommandLineTest, SplitsWordsIntoNamesAndValues) {
  struct Case {
    const char* line;
    const char* args;
  };
  const Case cases[] = {
      {"", ""},
      {"-ini=\"/srv/my app/Tarvo.ini\" /s", "-ini=/srv/my app/Tarvo.ini|/s="},
      {"-x", "-x="},
      {"-x=", "-x="},
      {"-x=a=b", "-x=a=b"},
      {"-\"a=b\"=c", "-\"a=b\"=c"},                  // '=' inside quotes does not split
      {"-path=\"my dir\"/f", "-path=\"my dir\"/f"},  // not a surrounding pair
      {"\"-x=1\"", "-x=1"},                          // a quoted word loses its quotes first
      {"/s  -x=1   /u", "/s=|-x=1|/u="},             // no empty arguments
      {"\"a b\" c", "a b=|c="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CommandLineArgs args;
    ASSERT_EQ(args.Parse(BmStr::FromText(c.line)), 0);
    EXPECT_EQ(Describe(args), c.args);
  }
}

TEST(ParseCommandLineTest, RunModeAndLookupIgnoreCase) {
  struct Case {
    const char* line;
    RunMode mode;
  };
  const Case cases[] = {
      {"", RunMode::kConsole},      {"-ini=x", RunMode::kConsole}, {"/U", RunMode::kWindowless},
      {"/u /S", RunMode::kService}, {"/s /u", RunMode::kService},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CommandLineArgs args;
    ASSERT_EQ(args.Parse(BmStr::FromText(c.line)), 0);
    EXPECT_EQ(args.GetRunMode(), c.mode);
  }
  CommandLineArgs args;
  ASSERT_EQ(args.Parse(BmStr::FromText("-INI=first -ini=second")), 0);
  ASSERT_NE(args.Find("-ini"), nullptr);
  EXPECT_STREQ(args.Find("-ini")->value.Text(), "first");
  EXPECT_EQ(args.Find("-designDir"), nullptr);
}

TEST(ParseCommandLineTest, ArgvWordsKeepTheirMeaning) {
  struct Case {
    std::vector<const char*> argv;
    const char* args;
  };
  const Case cases[] = {
      // The shell removed the quotes: the word stays whole.
      {{"tarvo", "-ini=/srv/my app/Tarvo.ini", "/s"}, "-ini=/srv/my app/Tarvo.ini|/s="},
      // Quotes kept in the word, as a service manager may pass them.
      {{"tarvo", "-ini=\"a b\"", "/u"}, "-ini=a b|/u="},
      // A whole command line as one argument.
      {{"tarvo", "-ini=\"a b\" /s"}, "-ini=a b|/s="},
      {{"tarvo", "", "-x=a=b"}, "-x=a=b"},
  };
  for (const auto& c : cases) {
    BmStr line = CommandLineFromArgv(static_cast<int>(c.argv.size()), c.argv.data());
    SCOPED_TRACE(line.Text());
    CommandLineArgs args;
    ASSERT_EQ(args.Parse(line), 0);
    EXPECT_EQ(Describe(args), c.args);
  }
}

}  // namespace
