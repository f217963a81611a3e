// The real `tarvo` on a copy of the bundled sample: negative integers as a
// document writes and saves them, and the catalog statistics the data
// service reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The tests run the built program as a child process on a temporary copy of the sample and judge
// it by its output, the files it writes and its HTTP answers. Make must succeed before Ini is
// called, because it sets the port and copies the folders that the settings file names. One test
// pipes a shell command into the program and validates the results with xmllint; the other runs it
// as a server and talks to it with curl. When Make returns false, both tests skip.
struct SampleCopy {
  std::string program;
  TempDir dir;
  uint16_t port = 0;

  // The sample's application and web folder; false when tarvo is not built.
  bool Make() {
    const char* bin = getenv("TARVO_BIN");
    const char* fixtures = getenv("TARVO_FIXTURES");
    if (bin == nullptr || fixtures == nullptr) return false;
    program = std::string(bin) + "/tarvo";
    if (!fs::exists(program)) return false;
    // The samples folder lies beside the parent of the fixtures folder: /x/tests/fixtures leads to
    // /x/samples.
    const fs::path samples = fs::path(fixtures) / ".." / ".." / "samples";
    // The tests add forms and contacts, so they work on copies. A missing source folder makes
    // fs::copy throw, which fails the test where an unbuilt program only skips it.
    fs::copy(samples / "app", dir.path() / "app", fs::copy_options::recursive);
    fs::copy(samples / "web", dir.path() / "web", fs::copy_options::recursive);
    port = nettest::FreePort();
    return true;
  }
  std::string Ini(const std::string& extra) {
    const std::string root = (dir.path() / "app").string();
    // Returns the path for the -ini= option. The extra text follows a line break and has to
    // consist of whole lines, such as "SKIP-CATALOG-STAT: 1\n".
    return dir.WriteFile(
        "Tarvo.ini", "APP-ID: values\nCHARSET: utf-8\nPORT: " + std::to_string(port) +
                         "\nX-SHELL-COMMAND: ShellEval\nLOG-DIR: " + (dir.path() / "logs").string() +
                         "\nWEB-DIR: " + (dir.path() / "web").string() +
                         "\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + root +
                         "/app\nDB-DIR: contacts " + root + "/contacts\nDB-DIR: data " +
                         (dir.path() / "data").string() +
                         "\nSAMPLE-LOGIN: admin\nSAMPLE-PASSWORD: sample\n" + extra);
  }
};

// What Xml and Save write with default settings passes the form's own
// schema, and -5 is written (and read back) as -5.
TEST(StoredValuesProgramTest, NegativeIntegersPassTheFormsSchema) {
  SampleCopy sample;
  if (!sample.Make()) GTEST_SKIP() << "the tarvo program is not built";
  TempDir& dir = sample.dir;
  dir.WriteFile("app/contacts/measure.xmd",
                "<QARSO-FORM TITLE=\"Measure\"><measure><age TYPE=\"integer\"/>"
                "<big TYPE=\"integer\"/><low TYPE=\"integer\"/><free DYN-CHILDREN=\"1\"/>"
                "</measure></QARSO-FORM>");
  const std::string saved = (dir.path() / "saved.xml").string();
  // The values probe the integer range: 4294967296 is 2^32, just past 32 bits, and low is the
  // smallest signed 64-bit number. It is computed as -9223372036854775807 - 1 because
  // 9223372036854775808 alone exceeds the signed maximum. The dynamic child makes the schema admit
  // content the form does not declare. Xml and SaveToUrl write separate files, so both ways of
  // writing are checked against one schema.
  const std::string script = dir.WriteFile(
      "s.js",
      "var d = OpenNewDoc('x-app://contacts/measure.xmd');\n"
      "var t = d.TopElem;\n"
      "t.age = -5; t.big = 4294967296; t.low = -9223372036854775807 - 1;\n"
      "t.free.AddDynamicChild('n', 'string').Value = 'x';\n"
      "PutUrlData('" + (dir.path() / "xml.xml").string() + "', t.Xml);\n"
      "PutUrlData('" + (dir.path() / "form.xsd").string() + "', t.FormElem.GetXSD());\n"
      "d.SaveToUrl('" + saved + "');\n"
      "print('back: ' + OpenDoc('" + saved + "').TopElem.age);\n");
  // printf puts the script path into the x-shell line and adds quit, which ends the session;
  // timeout stops a hanging program after 120 seconds.
  const std::string out = RunCommand("printf 'x-shell %s\\nquit\\n' " + ShellQuote(script) +
                                     " | timeout 120 " + ShellQuote(sample.program) +
                                     " -ini=" + ShellQuote(sample.Ini("")) + " 2>&1");
  EXPECT_NE(out.find("back: -5"), std::string::npos) << out;
  for (const char* written : {"xml.xml", "saved.xml"}) {
    SCOPED_TRACE(written);
    const std::string xml = dir.ReadFile(written);
    EXPECT_NE(xml.find("<age>-5</age>"), std::string::npos) << xml << out;
    EXPECT_NE(xml.find("<low>-9223372036854775808</low>"), std::string::npos) << xml;
    const std::string path = (dir.path() / written).string();
    // On success xmllint prints the path followed by "validates". The whole output is compared, so
    // an additional warning fails the test too.
    EXPECT_EQ(RunCommand("xmllint --noout --schema " +
                         ShellQuote((dir.path() / "form.xsd").string()) + " " + ShellQuote(path) +
                         " 2>&1"),
              path + " validates")
        << xml << dir.ReadFile("form.xsd");
  }
}

// GetCatalogsStat lists the contacts catalog with its record count, and
// nothing with SKIP-CATALOG-STAT on.
TEST(StoredValuesProgramTest, CatalogStatisticsCountTheContacts) {
  SampleCopy sample;
  if (!sample.Make()) GTEST_SKIP() << "the tarvo program is not built";
  const std::string base = "http://127.0.0.1:" + std::to_string(sample.port);
  // Removing line breaks and tabs lets the answer be matched as one string; the echo then keeps
  // the rc= line apart from it.
  const std::string call =
      "curl -s -u admin:sample -H 'Content-Type: text/xml' --data-binary "
      "'<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<GetCatalogsStat/></soap:Body></soap:Envelope>' " +
      base + "/services/LdsService | tr -d '\\r\\n\\t'; echo; ";
  // The order matters: both runs use the same copy, so contacts stored by the first are still
  // there in the second.
  for (const char* extra : {"", "SKIP-CATALOG-STAT: 1\n"}) {
    SCOPED_TRACE(extra);
    const std::string ini = sample.Ini(extra);
    // The server starts in the background and is polled up to 2400 times with 0.05 seconds between
    // tries, about two minutes of waiting. Three contacts are then posted under keys made of the
    // counter and the shell's process id. After SIGTERM, wait collects the server's exit status
    // for the rc= line.
    const std::string out = RunCommand(
        ShellQuote(sample.program) + " -ini=" + ShellQuote(ini) + " /u >" +
        ShellQuote((sample.dir.path() / "out").string()) +
        " 2>&1 & p=$!; for i in $(seq 2400); do curl -s -o /dev/null " + base +
        "/default.htm && break; sleep 0.05; done; for k in 1 2 3; do curl -s " + base +
        "/contact.htm -d id= -d key=c$k$$ -d name=N -d email=e | grep -o 'Contact saved.'; done; " +
        call + "kill -TERM $p; wait $p; echo rc=$?");
    const bool skip = *extra != 0;
    // The second run finds the first run's three contacts too.
    const std::string listed = "<Catalogs><Catalog><Name>contacts</Name><RecordsNum>" +
                               std::string(skip ? "6" : "3") + "</RecordsNum></Catalog>";
    if (skip) {
      // With statistics skipped the Catalogs element is still sent, but empty.
      EXPECT_NE(out.find("<Catalogs></Catalogs>"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(listed), std::string::npos) << out << sample.dir.ReadFile("out");
    }
    // SIGTERM must lead to an orderly exit: a process killed by the signal would give 143, not 0.
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  }
}

}  // namespace
