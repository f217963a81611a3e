// The program on a copy of the bundled sample: a contact posted to the
// contact page is listed by the list page, a second one with the same key
// gets the form's error text, and after a restart the list still holds the
// first one; the capabilities that the program's start-up wires, each
// tried once with curl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// A copy of the bundled sample with its settings file, served on a free
// port: start and stop are shell steps around the curl calls of a test.
struct SampleCopy {
  TempDir dir;
  std::string base;
  std::string start;
  std::string stop = "kill -TERM $pid; wait $pid; echo rc=$?; ";

  SampleCopy() {
    const char* bin = getenv("TARVO_BIN");
    const char* fixtures = getenv("TARVO_FIXTURES");
    EXPECT_NE(bin, nullptr);
    EXPECT_NE(fixtures, nullptr);
    if (bin == nullptr || fixtures == nullptr) return;
    const std::filesystem::path samples = std::filesystem::path(fixtures) / ".." / ".." / "samples";
    std::filesystem::copy(samples, dir.path() / "samples",
                          std::filesystem::copy_options::recursive);
    const std::string root = (dir.path() / "samples").string();
    const uint16_t port = nettest::FreePort();
    std::string ini = dir.WriteFile(
        "Tarvo.ini", "APP-ID: sample94\nPORT: " + std::to_string(port) + "\nWEB-DIR: " + root +
                         "/web\nLOG-DIR: " + (dir.path() / "logs").string() +
                         "\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + root +
                         "/app/app\nDB-DIR: contacts " + root + "/app/contacts\nDB-DIR: data " +
                         (dir.path() / "data").string() +
                         "\nSAMPLE-LOGIN: admin\nSAMPLE-PASSWORD: sample\n");
    base = "http://127.0.0.1:" + std::to_string(port) + "/";
    start = std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >>" +
            ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
            "for i in $(seq 200); do curl -sf " + base +
            "default.htm >/dev/null && break; sleep 0.05; done; ";
  }
};

TEST(SampleProgramTest, TheContactListSavesListsAndKeepsContacts) {
  SampleCopy sample;
  const std::string& base = sample.base;
  const std::string post =
      "curl -s -d 'id=&key=ann&name=Ann+%3CLee%3E&email=ann%40example.org"
      "&phone_work=1&phone_mobile=' " +
      base + "contact.htm | grep -o '<p id=\"[a-z]*\"[^<]*'; ";
  const std::string list = "curl -s " + base + "contacts.htm | grep -o '<td>Ann[^<]*'; ";
  EXPECT_EQ(RunCommand(sample.start + post + list + post + sample.stop + sample.start + list +
                       sample.stop),
            "<p id=\"saved\">Contact saved.\n<td>Ann &lt;Lee&gt;\n"
            "<p id=\"error\" class=\"error\">A contact with the key &quot;ann&quot; already "
            "exists.\nrc=0\n<td>Ann &lt;Lee&gt;\nrc=0")
      << sample.dir.ReadFile("out");
}

// What the program wires at start-up, each shown once with curl: the
// restricted zones of the request header, the code library's JSON API,
// the module mode's refusal of a VBScript page, the request seen from a
// page, and the application's DeleteDoc with the form's OnDelete.
TEST(SampleProgramTest, ZonesApiModuleModeRequestViewAndDeleteDoc) {
  SampleCopy sample;
  const std::string& base = sample.base;
  const std::string envelope =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<CallMethod><LibName>x-app://contacts/contacts_api.js</LibName>"
      "<MethodName>ContactName</MethodName><ArgData><arg-0 VALUE-TYPE=\"string\">ann</arg-0>"
      "</ArgData></CallMethod></soap:Body></soap:Envelope>";
  auto zone = [](const char* name) {
    return std::string(" -H 'X-Qarso-Restricted-Zone: ") + name + "' ";
  };
  const std::string app_info = base + "api/qarso2/get_app_info";
  const std::string steps =
      // An anonymous zone reads the application's description without a login.
      "curl -s" + zone("kiosk") + app_info +
      " | jq -c '[.databases[0].catalogs[].id, .databases[0].object_types, .config_entries]'; " +
      // A zone with a login hides object types and settings, refuses methods.
      "curl -s -u admin:sample" + zone("partner") + app_info +
      " | jq -c '[.databases[0].object_types, .config_entries]'; " + "curl -s -u admin:sample" +
      zone("partner") + "-H 'Content-Type: text/xml; charset=utf-8' --data-binary " +
      ShellQuote(envelope) + " " + base +
      "api/qarso/CallMethod | grep -o 'Not allowed in restricted zone'; " +
      "curl -s -D - -o /dev/null -u admin:sample" + zone("nosuch") + app_info +
      " | grep -o 'X-Error-Message: [^\r]*'; " +
      // The code library's API, a refused VBScript page, the request in a page.
      "curl -s -H 'Content-Type: application/json' -d '{\"who\": {\"name\": \"Ann\"}}' " + base +
      "myapi/Hello; echo; " + "curl -s -D - -o /dev/null " + base +
      "legacy.htm | grep -o 'X-Error-Message: [^\r]*'; " + "curl -s -u admin:sample " + base +
      "admin.htm | grep -o '<p id=\"request\">[^<]*'; " + "curl -s -u admin:sample" +
      zone("partner") + base + "admin.htm | grep -o '<p id=\"request\">[^<]*'; " +
      // A saved contact deleted through the application's DeleteDoc.
      "curl -s -o /dev/null -d 'id=&key=ann&name=Ann&email=&phone_work=&phone_mobile=' " + base +
      "contact.htm; " + "id=$(curl -s " + base +
      "contacts.htm | grep -o 'contact.htm?id=[0-9]*' | cut -d= -f2); " +
      "curl -s -D - -d id=$id " + base +
      "delete.htm | grep -o 'X-Contact-Deleted: [a-z]*\\|<p id=\"[a-z]*\">[^<]*'; " + "curl -s " +
      base + "contacts.htm | grep -c '<td>Ann'; ";
  EXPECT_EQ(RunCommand(sample.start + steps + sample.stop),
            "[\"contacts\",[],[]]\n"
            "[[],[]]\n"
            "Not allowed in restricted zone\n"
            "X-Error-Message: Restricted application zone does not exist: 'nosuch'\n"
            "{\"greeting\":\"Hello, Ann!\",\"contacts\":0,\"success\":true}\n"
            "X-Error-Message: Prohibited by security policy\n"
            "<p id=\"request\">Request admin, user id 1, zone none.\n"
            "<p id=\"request\">Request admin, user id 1, zone partner.\n"
            "X-Contact-Deleted: ann\n"
            "<p id=\"deleted\">Contact deleted.\n"
            "0\n"
            "rc=0")
      << sample.dir.ReadFile("out");
}

}  // namespace
