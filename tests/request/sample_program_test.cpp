// The program on a copy of the bundled sample: a page shows a field of a
// document of the sample's database, a form POST saves a new value through
// the page's script, and the next request and the file after the stop hold
// it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

TEST(SampleProgramTest, APageShowsAndSavesADocumentOfTheSampleDatabase) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  const std::filesystem::path samples = std::filesystem::path(fixtures) / ".." / ".." / "samples";
  TempDir dir;
  std::filesystem::copy(samples, dir.path() / "samples", std::filesystem::copy_options::recursive);
  const std::string root = (dir.path() / "samples").string();
  const uint16_t port = nettest::FreePort();
  std::string ini = dir.WriteFile(
      "Tarvo.ini", "APP-ID: sample69\nPORT: " + std::to_string(port) + "\nWEB-DIR: " + root +
                       "/web\nLOG-DIR: " + (dir.path() / "logs").string() +
                       "\nDESIGN-DB: design\nDB-DIR: design " + root +
                       "/app/design\nDATA-DB: data\nDB-DIR: data " + root + "/app/data\n");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/note.htm";
  std::string script = std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                       ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
                       "for i in $(seq 200); do first=$(curl -sf " + url +
                       ") && break; sleep 0.05; done; " +
                       "echo \"$first\" | grep '<p id='; curl -s -d 'text=Saved+%3Cby%3E+curl' " +
                       url + " | grep '<p id='; curl -s " + url +
                       " | grep '<p id='; kill -TERM $pid; wait $pid; echo rc=$?";
  EXPECT_EQ(RunCommand(script),
            "<p id=\"text\">Hello from the sample database</p>\n"
            "<p id=\"text\">Saved &lt;by&gt; curl</p>\n"
            "<p id=\"text\">Saved &lt;by&gt; curl</p>\nrc=0")
      << dir.ReadFile("out");
  EXPECT_NE(dir.ReadFile("samples/app/data/note.xml").find("<text>Saved &lt;by&gt; curl</text>"),
            std::string::npos)
      << dir.ReadFile("samples/app/data/note.xml");
}

}  // namespace
