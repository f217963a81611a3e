// The program itself: a page served by `tarvo` to curl runs a query through
// the application's XQuery, evaluated by the engine, or answered by the
// default database's store hook when it has one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "storage/store_hook_fixture.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

struct HookForm : StoreHookTest {
  using StoreHookTest::HookFormXml;
};

// Serves dir/web with the extra settings, fetches page, stops the program.
std::string ServePage(const TempDir& dir, const std::string& settings, const char* page) {
  const char* bin = getenv("TARVO_BIN");
  if (bin == nullptr) return "no TARVO_BIN";
  const uint16_t port = nettest::FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string ini =
      dir.WriteFile("Tarvo.ini", "APP-ID: xqtest\nPORT: " + std::to_string(port) +
                                     "\nWEB-DIR: " + (dir.path() / "web").string() + "\nLOG-DIR: " +
                                     (dir.path() / "logs").string() + "\nLOG: xquery\n" + settings);
  const std::string script = std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                             ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
                             "for i in $(seq 400); do curl -s -o /dev/null " + base +
                             "/ && break; sleep 0.05; done; curl -s " + base + "/" + page +
                             "; kill -TERM $pid; wait $pid; echo \" rc=$?\"";
  return RunCommand(script);
}

TEST(XQueryProgramTest, PagesQueryThroughTheApplication) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "web");
  std::filesystem::create_directories(dir.path() / "logs");
  dir.WriteFile("web/count.htm", "<p><%= XQuery('1 to 3').length %></p>");
  EXPECT_EQ(ServePage(dir, "", "count.htm"), "<p>3</p> rc=0") << dir.ReadFile("out");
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
  EXPECT_EQ(ServePage(dir, hooked, "hooked.htm"), "<p>106</p> rc=0") << dir.ReadFile("out");
}

}  // namespace
