// The data service of the real `tarvo` against an attacker: a python3
// client with three logins (admin, bob whose writes of a "BEEF" document
// and whose method calls the application refuses, and the server
// administrator root) tries out-of-range integers, other documents' large
// fields (data service and client API), new ids of names that are no data
// database, writes of the design's code and forms or from a zone on every
// client road, METHODs past the client guards, operations and catalogs
// outside a restricted zone, a chosen error log, another login's
// CloseSession and anonymous sessions; after a restart the fields it
// attacked read as they were stored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void InsertBefore(TempDir* dir, const std::string& file, const std::string& anchor,
                  const std::string& text) {
  std::string content = dir->ReadFile(file);
  ASSERT_NE(content.find(anchor), std::string::npos) << file << ": " << anchor;
  content.insert(content.find(anchor), text);
  dir->WriteFile(file, content);
}

// The sample with contacts' notes kept as large fields, the login bob
// (refused writes of "BEEF" URLs and server method calls) and the code
// library "tools".
void CopyGuardApp(const fs::path& samples, TempDir* dir) {
  fs::copy(samples / "app", dir->path() / "app", fs::copy_options::recursive);
  fs::create_directories(dir->path() / "data");
  InsertBefore(dir, "app/contacts/contact.xmd", "<name ",
               "<notes TYPE=\"string\" EXT-DATA=\"1\" MAX-LEN=\"100000\"/>");
  InsertBefore(dir, "app/contacts/contacts_app.xmd", "Login != ''",
               "Login == 'bob' &amp;&amp; Password == 'bobpw' ? "
               "'x-db-obj://data/contact/0x0000000000000002.xml' : ");
  InsertBefore(dir, "app/contacts/contacts_app.xmd", "</contacts_app>",
               "<METHOD NAME=\"OnCheckWriteAccess\" EXPR=\"Url.indexOf('BEEF') &gt;= 0 ? "
               "Cancel() : 0\"/><METHOD NAME=\"OnCheckCallServerMethod\" "
               "EXPR=\"UserDocUrl.indexOf('0x0000000000000002') &gt;= 0 ? Cancel() : 0\"/>");
  dir->WriteFile("app/contacts/tools.xmd",
                 "<QARSO-FORM TITLE=\"Tools\"><tools>"
                 "<METHOD NAME=\"Whoami\" ALLOW-CALL-FROM-CLIENT=\"1\" EXPR=\"'ran'\"/>"
                 "<METHOD NAME=\"Touch\" EXPR=\"PutUrlData('x-local://data/touched.txt', 'x')\"/>"
                 "<METHOD NAME=\"Fail\" ALLOW-CALL-FROM-CLIENT=\"1\" EXPR=\"throw text\">"
                 "<PARAM NAME=\"text\" TYPE=\"string\"/></METHOD>"
                 "</tools></QARSO-FORM>");
  dir->WriteFile("app/contacts/tools.xml",
                 "<?xml version=\"1.0\"?>\n<tools QARSO-FORM=\"tools.xmd\"/>\n");
  InsertBefore(dir, "app/contacts/contacts_module.xml", "</shared_docs>",
               "<entry><url>x-app://contacts/tools.xml</url></entry>");
}

std::string StartProgram(const std::string& ini, const std::string& out,
                         const std::string& base) {
  // The first answer may take long on a busy machine: up to two minutes.
  return std::string(getenv("TARVO_BIN")) + "/tarvo -ini=" + ShellQuote(ini) + " /u >>" +
         ShellQuote(out) + " 2>&1 & pid=$!; for i in $(seq 2400); do curl -s -o /dev/null " +
         base + "/ && break; sleep 0.05; done; ";
}

TEST(LdsGuardProgramTest, EveryOperationChecksWhatItTouches) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  const fs::path samples = fs::path(fixtures) / "../../samples";
  TempDir dir;
  CopyGuardApp(samples, &dir);
  const std::string root = dir.path().string();
  const uint16_t port = nettest::FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string ini = dir.WriteFile(
      "Tarvo.ini",
      "APP-ID: sample\nCHARSET: utf-8\nPORT: " + std::to_string(port) + "\nLOG-DIR: " + root +
          "/logs\nLOG: auth-events\nLOG: actions\nWEB-DIR: " + (samples / "web").string() +
          "\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + root + "/app/app\nDB-DIR: contacts " +
          root + "/app/contacts\nDB-DIR: data " + root +
          "/data\nSAMPLE-LOGIN: admin\nSAMPLE-PASSWORD: sample\nLDS-ADMIN-LOGIN: root\n"
          "LDS-ADMIN-PASSWORD: rootpw\n");
  const std::string client =
      "python3 " + ShellQuote(std::string(fixtures) + "/lds/lds_guard_checks.py") + " " + base;
  const std::string state = ShellQuote(root + "/state.json");
  const std::string out = root + "/out";
  const std::string listing = "echo listing:; find " + ShellQuote(root) + " /tmp/guard-abs " +
                              ShellQuote(root + "/../x") + " " +
                              ShellQuote(std::string(bin) + "/../../x") +
                              " \\( -name ld_stat -o -name touched.txt \\) 2>/dev/null | "
                              "grep -v '^" + root + "/data/ld_stat$'; echo end";
  const std::string run = RunCommand(
      StartProgram(ini, out, base) + client + " attack " + state +
      "; sleep 1; kill -TERM $pid; wait $pid; echo rc=$?; " + StartProgram(ini, out, base) +
      client + " after " + state + "; kill -TERM $pid; wait $pid; echo rc=$?; " + listing);
  const std::string expected[] = {
      // Integers in range read; beyond it the request is refused before
      // any login, and the program stays up.
      "int SessionID 9223372036854775807 200 None\n",
      "int SessionID -9223372036854775808 200 None\n",
      "int SessionID 9223372036854775808 500 Invalid integer value\n",
      "int SessionID -9223372036854775809 500 Invalid integer value\n",
      "int SessionID 18446744073709551617 500 Invalid integer value\n",
      "int CursorID 99999999999999999999999 500 Invalid integer value\n",
      "int StartPos -9223372036854775809 500 Invalid integer value\n",
      "int anonymous 500 Invalid integer value\n",
      "int FieldID 500 Invalid integer value\n",
      // Large fields: only the own document's.
      "lock b 200 None\nown load 200 True\nown put 200 None\nown new field 200 True\n",
      "put locked 500 Url locked",
      "put locked via a 403 None\ndelete locked via a 403 None\n"
      "load locked via a 500 Item not found\n",
      "load protected 200 True\n",  // reading is not writing
      "put protected 403 None\ndelete protected 403 None\n",
      "put protected via c 403 None\ndelete protected via c 403 None\n"
      "load protected via c 500 Item not found\n",
      "put another via c 403 None\ndelete another via c 403 None\n"
      "load another via c 500 Item not found\n",
      "api own get 200 True\napi another get 500 False\napi another put 403\napi own put 200 "
      "True\n",
      // One write rule on every road: no design database (its code and
      // forms), nothing in a zone. A large field of a design database's
      // document has no storage provider on either road.
      "write none lds PutUrl 500 Database does not allow storing data: contacts\n"
      "write none lds DeleteUrl 500 Database does not allow storing data: contacts\n"
      "write none lds PutDoc 500 Database does not allow storing data: contacts\n"
      "write none lds DeleteDoc 500 Database does not allow storing data: contacts\n"
      "write none lds PutLargeField 500 No storage provider is found for url: "
      "x-db-obj://contacts/contact/0x1.xml\n"
      "write none lds DeleteLargeField 500 No storage provider is found for url: "
      "x-db-obj://contacts/contact/0x1.xml\n"
      "write none desktop PutUrl 500 storing\nwrite none desktop DeleteUrl 500 storing\n"
      "write none api PutDoc 500 storing\nwrite none api PutLargeField 500 no provider\n"
      "write none api PutLargeFieldFromUrl 500 no provider\n",
      "write partner lds PutUrl 500 Not allowed in restricted zone\n"
      "write partner lds DeleteUrl 500 Not allowed in restricted zone\n"
      "write partner lds PutDoc 500 Not allowed in restricted zone\n"
      "write partner lds DeleteDoc 500 Not allowed in restricted zone\n"
      "write partner lds PutLargeField 500 Not allowed in restricted zone\n"
      "write partner lds DeleteLargeField 500 Not allowed in restricted zone\n"
      "write partner desktop PutUrl 500 zone\nwrite partner desktop DeleteUrl 500 zone\n"
      "write partner api PutDoc 500 zone\nwrite partner api PutLargeField 500 zone\n"
      "write partner api PutLargeFieldFromUrl 500 zone\n",
      // New ids of the data databases only.
      "new id '/tmp/guard-abs' 500 Database does not allow storing data: ",
      "desktop id '/tmp/guard-abs' 500 False\n",
      "new id '../../x' 500 Database does not allow storing data: ../../x\n",
      "new id 'nosuchdb' 500 Database does not allow storing data: nosuchdb\n",
      "new id 'app' 500 Database does not allow storing data: app\n",
      "new id 'app_ui' 500 Database does not allow storing data: app_ui\n",
      "new id 'contacts' 500 Database does not allow storing data: contacts\n"
      "desktop id 'contacts' 500 False\n",
      "new id '' 200 id\ndesktop id '' 200 True\nnew id 'data' 200 id\ndesktop id 'data' 200 "
      "True\n",
      // RunMethod answers as CallMethod does.
      "method bob None Whoami True (500, 'Server method not allowed')\n",
      "method bob None Touch True (500, 'Calling from a client is not allowed')\n",
      "method bob partner Whoami True (500, 'Not allowed in restricted zone')\n",
      "method admin None Whoami True (200, '<Result VALUE-TYPE=\"string\">ran</Result>')\n",
      "method admin None Touch True (500, 'Calling from a client is not allowed')\n",
      "method root None Whoami True (200, '<Result VALUE-TYPE=\"string\">ran</Result>')\n",
      // A zone reads only its own.
      "zone loaddoc 500 Not allowed in restricted zone\nzone design 500 Not allowed in restricted "
      "zone\nzone GetModObjects 500 Not allowed in restricted zone\n"
      "zone GetNewObjectID 500 Not allowed in restricted zone\n"
      "zone GetCatalogsStat 500 Not allowed in restricted zone\ndesign outside zone 200\n",
      // Another catalog named by a literal, a concatenation, a variable, in
      // where, some and order by, a document read by id, or a foreign
      // record's name read as a step: all refused.
      "kiosk 200 None\nkiosk 500 Not allowed in restricted zone\n"
      "kiosk 500 Not allowed in restricted zone\n"
      "kiosk 500 Query is not allowed in restricted mode\n"
      "kiosk 500 Not allowed in restricted zone\nkiosk 500 Not allowed in restricted zone\n"
      "kiosk 500 Not allowed in restricted zone\n",
      "fail admin 200 None\nfail root 200 None\n",
      "close other 500 Access is denied\nlock kept true\nclose own 200\n",
      "kiosk sessions 400\n",
      "rc=0\n",
      // After the restart the attacked fields are as they were stored.
      "after a 200 True\nafter b 200 True\nafter w 200 True\nrc=0\n",
  };
  for (const std::string& part : expected) {
    EXPECT_NE(run.find(part), std::string::npos) << part << "\n---\n" << run << dir.ReadFile("out");
  }
  // A counter file at most in the data database's folder; no touched file.
  EXPECT_NE(run.find("listing:\nend"), std::string::npos) << run;
  const std::string logs = RunCommand("cd " + ShellQuote(root + "/logs") +
                                      " && cat auth-events*.log | cut -f2- | tr -d '\\r'");
  EXPECT_EQ(logs.find("forged"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("10.6.6.6"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("login\tLDS\t\t"), std::string::npos) << logs;  // no anonymous session
  EXPECT_EQ(logs.find("logout\tLDS\tadmin\t\n"), logs.rfind("logout\tLDS\tadmin\t\n")) << logs;
  // The administrator's chosen log gets the error as one line.
  const std::string actions = RunCommand("cd " + ShellQuote(root + "/logs") +
                                         " && grep -h forged-root actions*.log | wc -l; "
                                         "grep -h -c 10.6.6.6 actions*.log");
  EXPECT_EQ(actions, "1\n1") << actions;
}

}  // namespace
