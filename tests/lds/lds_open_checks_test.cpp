// The data service of the real `tarvo` as python3-zeep sees it through the
// WSDL, with the checks that need the program: a
// save's actions skipped on request, the settings' administrator running
// code and logged as such, a read rule refusing a user with an object, answers always deflated under "LDS-FORCE-COMPRESS", no
// catalogs under "SKIP-CATALOG-STAT", the trash feed leaving out records
// without an object name and listing those without a date undated, a
// login from another address in "auth-events", and the replication feed
// of an application without a default database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The sample's application with a before-save action and a read rule
// (secret contacts are refused) on contacts, a login "reader" whose
// password names his user object, and the trash catalog the feed reads.
void CopyApp(const fs::path& samples, TempDir* dir) {
  fs::copy(samples / "app", dir->path() / "app", fs::copy_options::recursive);
  std::string contact = dir->ReadFile("app/contacts/contact.xmd");
  const std::string end = "</QARSO-FORM>";
  const std::string record_end = "</contact>";
  ASSERT_NE(contact.find(end), std::string::npos);
  contact.insert(contact.find(end),
                 "<METHOD NAME=\"OnBeforeSave\" EXPR=\"TopElem.name = 'stamped'\"/>");
  ASSERT_NE(contact.find(record_end), std::string::npos);
  contact.insert(contact.find(record_end),
                 "<METHOD NAME=\"OnCheckReadAccess\" EXPR=\"name == 'secret' &amp;&amp; "
                 "LdsCurUser.name == 'stamped' ? Cancel() : 0\"/>");
  dir->WriteFile("app/contacts/contact.xmd", contact);
  std::string auth = dir->ReadFile("app/contacts/contacts_app.xmd");
  const std::string expr = "<METHOD NAME=\"OnCheckAuth\" EXPR=\"";
  ASSERT_NE(auth.find(expr), std::string::npos);
  auth.insert(auth.find(expr) + expr.size(), "Login == 'reader' ? OpenDoc(Password).TopElem : ");
  dir->WriteFile("app/contacts/contacts_app.xmd", auth);
  dir->WriteFile("app/contacts/trash_object.xmd",
                 "<QARSO-FORM TITLE=\"Trash\"><trash_object><id TYPE=\"integer\"/>"
                 "<object_name TYPE=\"string\"/><del_date TYPE=\"date\"/></trash_object>"
                 "</QARSO-FORM>");
  std::string module = dir->ReadFile("app/contacts/contacts_module.xml");
  const std::string types = "<object_types>";
  ASSERT_NE(module.find(types), std::string::npos);
  module.insert(module.find(types) + types.size(),
                "<entry><form_url>x-app://contacts/trash_object.xmd</form_url>"
                "<db_name>data</db_name></entry>");
  dir->WriteFile("app/contacts/contacts_module.xml", module);
}

std::string RunProgram(const TempDir& dir, const std::string& extra_settings,
                       const std::string& steps, const std::string& base, uint16_t port) {
  const char* bin = getenv("TARVO_BIN");
  const std::string root = dir.path().string();
  const std::string ini = dir.WriteFile(
      "Tarvo.ini", "APP-ID: sample\nCHARSET: utf-8\nPORT: " + std::to_string(port) +
                       "\nLOG-DIR: " + root + "/logs\nLOG: auth-events\nWEB-DIR: " + root +
                       "/web\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + root +
                       "/app/app\nDB-DIR: contacts " + root + "/app/contacts\nDB-DIR: data " +
                       root + "/data\nSAMPLE-LOGIN: admin\nSAMPLE-PASSWORD: sample\n" +
                       extra_settings);
  // The first answer may take long on a busy machine: up to two minutes.
  return RunCommand(std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                    ShellQuote(root + "/out") + " 2>&1 & pid=$!; for i in $(seq 2400); do " +
                    "curl -s -o /dev/null " + base + "/ && break; sleep 0.05; done; " + steps +
                    "kill -TERM $pid; wait $pid; echo rc=$?");
}

TEST(LdsOpenChecksTest, ZeepActionsCompressionFeedsAndAddresses) {
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(fixtures, nullptr);
  const fs::path samples = fs::path(fixtures) / "../../samples";
  TempDir dir;
  CopyApp(samples, &dir);
  fs::create_directories(dir.path() / "data");
  fs::copy(samples / "web", dir.path() / "web", fs::copy_options::recursive);
  dir.WriteFile("web/trash.htm",
                "<% function T(name, dated) { var d = DefaultDb.OpenNewObjectDoc('trash_object');"
                " d.TopElem.object_name = name; if (dated) { d.TopElem.del_date = Date(); }"
                " d.Save(); }\nT('contact', true); T('', true); T('contact', false); %>trash ok");
  const uint16_t port = nettest::FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string open = dir.WriteFile(
      "open.xml",
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<OpenSession><InstallationID>far</InstallationID></OpenSession></soap:Body>"
      "</soap:Envelope>");
  const std::string out = RunProgram(
      dir,
      "SKIP-CATALOG-STAT: true\nLDS-FORCE-COMPRESS: 1\nLDS-ADMIN-LOGIN: root\n"
      "LDS-ADMIN-PASSWORD: r00t-pw\n",
      "curl -s " + base + "/trash.htm; echo; /usr/bin/python3 " +
          ShellQuote(std::string(fixtures) + "/lds/lds_open_checks.py") + " " + base +
          " admin sample full root r00t-pw; for login in admin:sample root:r00t-pw; do "
          "curl -s --compressed --interface 127.0.0.2 -u $login -H 'Content-Type: text/xml' "
          "--data-binary @" +
          ShellQuote(open) + " " + base + "/services/LdsService | grep -o '<SessionID>' ; done; ",
      base, port);
  const std::string expected[] = {
      "trash ok\n",
      "zeep open True sample\nzeep new id True\nzeep fault raised\nfault 500 Cursor not found\n",
      "catalogs 200 deflate True\n",
      "skip actions true 200 Plain\nskip actions false 200 stamped\n",
      "reader plain 200 []\nreader secret 403\nlock after refusal 200 False\n"
      "root open 200 true\nroot eval 200 2 string\nwrong password 401\nsample eval 403\n",
      "trash feed 200 2 1\nclose 200\n",
      "<SessionID>\n<SessionID>\nrc=0",
  };
  for (const std::string& part : expected) {
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n---\n" << out << dir.ReadFile("out");
  }
  const std::string logs = RunCommand("cut -f2- " + ShellQuote((dir.path() / "logs").string()) +
                                      "/auth-events*.log | tr -d '\\r'");
  EXPECT_NE(logs.find("login\tLDS\tadmin\t127.0.0.2"), std::string::npos) << logs;
  EXPECT_NE(logs.find("login\tLDS\troot (root)\t127.0.0.2"), std::string::npos) << logs;
  // The administrator's password is in no log nor in the program's output.
  EXPECT_EQ(RunCommand("grep -rl r00t-pw " + ShellQuote((dir.path() / "logs").string()) + " " +
                       ShellQuote((dir.path() / "out").string()) + "; echo end"),
            "end");

  // Without a default database the feed says so.
  std::string app = dir.ReadFile("app/contacts/contacts_application.xml");
  const std::string default_db = "<default_db>data</default_db>";
  ASSERT_NE(app.find(default_db), std::string::npos);
  app.erase(app.find(default_db), default_db.size());
  dir.WriteFile("app/contacts/contacts_application.xml", app);
  const std::string second = RunProgram(
      dir, "",
      "/usr/bin/python3 " + ShellQuote(std::string(fixtures) + "/lds/lds_open_checks.py") + " " +
          base + " admin sample nodefault; ",
      base, port);
  EXPECT_NE(second.find("no default 500 Default database has not been specified\nrc=0"),
            std::string::npos)
      << second << dir.ReadFile("out");
}

}  // namespace
