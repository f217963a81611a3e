// The program on a copy of the bundled sample: a contact posted to the
// contact page is listed by the list page, a second one with the same key
// gets the form's error text, and after a restart the list still holds the
// first one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

TEST(SampleProgramTest, TheContactListSavesListsAndKeepsContacts) {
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
      "Tarvo.ini", "APP-ID: sample94\nPORT: " + std::to_string(port) + "\nWEB-DIR: " + root +
                       "/web\nLOG-DIR: " + (dir.path() / "logs").string() +
                       "\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + root +
                       "/app/app\nDB-DIR: contacts " + root + "/app/contacts\nDB-DIR: data " +
                       (dir.path() / "data").string() + "\n");
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  const std::string start = std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >>" +
                            ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
                            "for i in $(seq 200); do curl -sf " + base +
                            "default.htm >/dev/null && break; sleep 0.05; done; ";
  const std::string stop = "kill -TERM $pid; wait $pid; echo rc=$?; ";
  const std::string post = "curl -s -d 'id=&key=ann&name=Ann+%3CLee%3E&email=ann%40example.org"
                           "&phone_work=1&phone_mobile=' " +
                           base + "contact.htm | grep -o '<p id=\"[a-z]*\"[^<]*'; ";
  const std::string list = "curl -s " + base + "contacts.htm | grep -o '<td>Ann[^<]*'; ";
  EXPECT_EQ(RunCommand(start + post + list + post + stop + start + list + stop),
            "<p id=\"saved\">Contact saved.\n<td>Ann &lt;Lee&gt;\n"
            "<p id=\"error\" class=\"error\">A contact with the key &quot;ann&quot; already "
            "exists.\nrc=0\n<td>Ann &lt;Lee&gt;\nrc=0")
      << dir.ReadFile("out");
}

}  // namespace
