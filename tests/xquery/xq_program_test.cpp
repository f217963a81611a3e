// The program itself: a page served by `tarvo` to curl runs a query through
// the application's XQuery, evaluated by the engine, or answered by the
// default database's store hook when it has one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "storage/store_hook_fixture.h"
#include "xq_program_support.h"

namespace {

struct HookForm : StoreHookTest {
  using StoreHookTest::HookFormXml;
};

TEST(XQueryProgramTest, PagesQueryThroughTheApplication) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "web");
  std::filesystem::create_directories(dir.path() / "logs");
  dir.WriteFile("web/count.htm", "<p><%= XQuery('1 to 3').length %></p>");
  EXPECT_EQ(xqprogram::ServePage(dir, "", "count.htm"), "<p>3</p> rc=0") << dir.ReadFile("out");
  const std::string logs =
      RunCommand("cat " + ShellQuote((dir.path() / "logs").string()) + "/xquery*.log");
  EXPECT_NE(logs.find("\t1 to 3"), std::string::npos) << logs;

  // The same call with a store hook on the default database: the hook's
  // XQuery answers a source whose length tells the text it was given.
  std::filesystem::create_directories(dir.path() / "hk");
  dir.WriteFile(
      "hk/hook.xmd",
      HookForm::HookFormXml(
          {{"XQuery", {"query"}, "var o = {}; o.Length = 100 + query.length; return o;"}}));
  dir.WriteFile("hk/hook.xml", "<hook QARSO-FORM=\"x-local://hk/hook.xmd\"/>");
  dir.WriteFile("web/hooked.htm", "<p><%= XQuery('1 to 3').Object.Length %></p>");
  const std::string hooked = "DB-DIR: hk " + (dir.path() / "hk").string() +
                             "\nDESIGN-DB: hk\nDEFAULT-DATABASE: data\n"
                             "DB-STORE-HOOK: data x-local://hk/hook.xml\n";
  EXPECT_EQ(xqprogram::ServePage(dir, hooked, "hooked.htm"), "<p>106</p> rc=0") << dir.ReadFile("out");
}

}  // namespace
