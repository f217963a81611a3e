// Remote queries between two real `tarvo` processes on loopback. A serves
// a copy of the sample with a second object type and 1000 contacts; a
// python3 client with a session checks A's answers (whole results, pages
// continued by cursor, a cursor sent with another query, the refusals of
// "sql:" and of the kiosk zone, ReleaseCursor); then a page on B, in
// client mode, walks A's contacts through XQuery pages of 400 in A's
// order. B names its session on A, so its pages continue A's cursor: A
// runs the query once, not once per page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Ini(const TempDir& dir, const std::string& name, uint16_t port) {
  const std::string root = (dir.path() / name).string();
  return "APP-ID: sample\nCHARSET: utf-8\nPORT: " + std::to_string(port) + "\nLOG-DIR: " + root +
         "/logs\nLOG: xquery\nLOG: actions\nWEB-DIR: " + (dir.path() / "web").string() +
         "\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + root + "/app/app\nDB-DIR: contacts " +
         root + "/app/contacts\nDB-DIR: data " + root +
         "/data\nSAMPLE-LOGIN: admin\nSAMPLE-PASSWORD: sample\n";
}

// A copy of the sample's application with the object type "secret" and a
// modification date on contacts (which the replication feed lists).
void CopyAppAs(const fs::path& samples, TempDir* dir, const std::string& name) {
  fs::create_directories(dir->path() / name / "data");
  fs::copy(samples / "app", dir->path() / name / "app", fs::copy_options::recursive);
  dir->WriteFile(name + "/app/contacts/secret.xmd",
                 "<QARSO-FORM TITLE=\"Secret\" STORAGE-TYPE=\"xdb\"><secret>"
                 "<id TYPE=\"integer\"/><key TYPE=\"string\"/></secret></QARSO-FORM>");
  const std::string module = name + "/app/contacts/contacts_module.xml";
  std::string text = dir->ReadFile(module);
  const std::string entry = "<entry><form_url>x-app://contacts/contact.xmd</form_url>";
  ASSERT_NE(text.find(entry), std::string::npos);
  text.insert(text.find(entry),
              "<entry><form_url>x-app://contacts/secret.xmd</form_url><db_name>data</db_name>"
              "</entry>");
  dir->WriteFile(module, text);
  const std::string contact = name + "/app/contacts/contact.xmd";
  std::string form = dir->ReadFile(contact);
  const std::string id_elem = "<id TYPE=\"integer\"/>";
  ASSERT_NE(form.find(id_elem), std::string::npos);
  form.insert(form.find(id_elem) + id_elem.size(), "<last_mod_date TYPE=\"date\"/>");
  dir->WriteFile(contact, form);
}

std::string Start(const std::string& bin, const std::string& ini, const std::string& out,
                  const std::string& base, const char* pid) {
  // The first answer may take long on a busy machine: up to two minutes.
  return bin + "/tarvo -ini=" + ShellQuote(ini) + " /u >" + ShellQuote(out) + " 2>&1 & " + pid +
         "=$!; for i in $(seq 2400); do curl -s -o /dev/null " + base +
         "/default.htm && break; sleep 0.05; done; ";
}

TEST(LdsQueryProgramTest, AServesQueriesAndBWalksThemInPages) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  const fs::path samples = fs::path(fixtures) / "../../samples";
  TempDir dir;
  CopyAppAs(samples, &dir, "a");
  CopyAppAs(samples, &dir, "b");
  fs::copy(samples / "web", dir.path() / "web", fs::copy_options::recursive);
  // 1000 contacts whose keys, k10000 to k10999, are saved out of order.
  dir.WriteFile("web/fill.htm",
                "<% var i, doc; for (i = 0; i < 1000; i++) {"
                " doc = OpenNewDoc('x-app://contacts/contact.xmd');"
                " doc.BindToDbObjectType('data', 'contact');"
                " doc.TopElem.key = 'k' + (10000 + (i * 7919) % 1000);"
                " doc.TopElem.name = 'n' + i; doc.Save(); } %>filled");
  dir.WriteFile("web/remote.htm",
                "<% UseLds = true; LdsLogin = 'admin'; LdsPassword = 'sample';"
                " var seq = XQuery('for $c in contacts order by $c/key return $c',"
                " 'lds-server=' + Request.QueryString.GetOptProperty('a') + ';PageSize=400');"
                " var r, n = 0, ordered = true, last = '', first = '';"
                " for (r in seq) { if (n == 0) first = '' + r.key;"
                " if (('' + r.key) <= last) ordered = false; last = '' + r.key; n++; } %>"
                "walked <%= n %> <%= ordered %> <%= first %> <%= last %>");
  const uint16_t port_a = nettest::FreePort();
  const uint16_t port_b = nettest::FreePort();
  const std::string base_a = "http://127.0.0.1:" + std::to_string(port_a);
  const std::string base_b = "http://127.0.0.1:" + std::to_string(port_b);
  const std::string ini_a = dir.WriteFile("a.ini", Ini(dir, "a", port_a));
  const std::string ini_b = dir.WriteFile("b.ini", Ini(dir, "b", port_b));
  const std::string script =
      Start(bin, ini_a, (dir.path() / "a.out").string(), base_a, "pa") +
      Start(bin, ini_b, (dir.path() / "b.out").string(), base_b, "pb") + "curl -s " + base_a +
      "/fill.htm; echo; python3 " + ShellQuote(std::string(fixtures) + "/lds/lds_query_client.py") +
      " " + base_a + " admin sample; curl -s '" + base_b +
      "/remote.htm?a=127.0.0.1:" + std::to_string(port_a) +
      "'; echo; kill -TERM $pa $pb; wait $pa; echo rca=$?; wait $pb; " + "echo rcb=$?";
  const std::string out = RunCommand(script);
  const std::string expected[] = {
      "filled\n",
      "sql literal 500 Sql Injection prohibited in remote queries.\n",
      "whole 200 250 any=",
      " total=250 eof=true cursor=no\n",
      "ordered 200 50 first=0 total=250 eof=None cursor=yes\n",
      "page 2 200 50 first=50 total=250 eof=None cursor=yes True\n",
      "other start 200 50 first=10 total=250 eof=None cursor=yes True\n",
      "other query 200 50 first=149 total=250 eof=None cursor=yes True\n",
      "no session 200 50 first=0 total=250 eof=None cursor=no\n",
      "release 200 None\nrelease again 500 Cursor not found\nrelease no session 500\n",
      "zone catalog 200 None\nzone flwor 200 None\n"
      "zone root 500 Query is not allowed in restricted mode\n"
      "zone other 500 Not allowed in restricted zone\n"
      "zone where 500 Not allowed in restricted zone\n"
      "zone order 500 Not allowed in restricted zone\n",
      "close 200\n",
      "walked 1000 true k10000 k10999\n",
      "rca=0\nrcb=0",
  };
  for (const std::string& part : expected) {
    EXPECT_NE(out.find(part), std::string::npos)
        << part << "\n---\n"
        << out << dir.ReadFile("a.out") << dir.ReadFile("b.out");
  }
  const std::string pages =
      RunCommand("cat " + ShellQuote((dir.path() / "a/logs").string()) +
                 "/xquery*.log | grep -c 'for $c in contacts order by $c/key return $c'");
  EXPECT_EQ(pages, "1");
}

// B in client mode keeps its contacts on A: it creates, saves, reads,
// looks up by id (once from its catalog's cache, again after its own save
// dropped it), queries, pulls the replication feed and deletes, and A's
// logs show every step.
TEST(LdsQueryProgramTest, BKeepsItsObjectsOnA) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  const fs::path samples = fs::path(fixtures) / "../../samples";
  TempDir dir;
  CopyAppAs(samples, &dir, "a");
  CopyAppAs(samples, &dir, "b");
  fs::copy(samples / "web", dir.path() / "web", fs::copy_options::recursive);
  const uint16_t port_a = nettest::FreePort();
  const uint16_t port_b = nettest::FreePort();
  const std::string base_a = "http://127.0.0.1:" + std::to_string(port_a);
  const std::string base_b = "http://127.0.0.1:" + std::to_string(port_b);
  // B turns client mode on while its module is prepared, before its
  // object types are registered, and names A with its first call.
  dir.WriteFile("b/app/contacts/contacts_module.js",
                "function OnModulePrepare() {\n  UseLds = true;\n  LdsLogin = 'admin';\n"
                "  LdsPassword = 'sample';\n  LdsGetModObjects(null, 'lds-server=127.0.0.1:" +
                    std::to_string(port_a) + "');\n}\n");
  dir.WriteFile("web/obj.htm",
                "<% var db = DefaultDb;\n"
                "var named = \"for $c in contacts where $c/key = 'none' return $c\";\n"
                "XQuery(named); XQuery('(contacts)');\n"
                "var doc = db.OpenNewObjectDoc('contact');\n"
                "doc.TopElem.key = 'remote1'; doc.TopElem.name = 'Remote One'; doc.Save();\n"
                "XQuery(named); XQuery('(contacts)');\n"
                "var id = doc.TopElem.id;\n"
                "var again = OpenDoc(doc.Url);\n"
                "var r1 = GetOptForeignElem(contacts, id);\n"
                "var r2 = GetOptForeignElem(contacts, id);\n"
                "doc.TopElem.name = 'Remote Two'; doc.Save();\n"
                "var r3 = GetOptForeignElem(contacts, id);\n"
                "var q = XQuery(\"for $c in contacts where $c/key = 'remote1' return $c\");\n"
                "var n = 0, r; for (r in q) { n++; }\n"
                "var pull = LdsGetModObjects(null);\n"
                "var listed = 0, e; for (e in pull) { if (('' + e.url) == '/contact/' + "
                "doc.Url.split('/contact/')[1]) { listed++; } }\n"
                "db.DeleteObjectDoc('contact', id);\n"
                "DropXQueryCache(); XQuery('(contacts)');\n"
                "var gone = GetOptForeignElem(contacts, id);\n"
                "LdsGetModObjects(null, 'lds-server=127.0.0.1:" +
                    std::to_string(port_a) +
                    ";compress=true');\n"
                    "XQuery('contacts/contact');\n"
                    "LdsGetModObjects(null, 'lds-server=127.0.0.1:" +
                    std::to_string(port_a) +
                    ";compress=0');\n"
                    "XQuery('(contacts/contact)');\n"
                    "%>read=<%= again.TopElem.name %> r1=<%= r1.name %> r2=<%= r2.name %> "
                    "r3=<%= r3.name %> q=<%= n %> pull=<%= pull.Name %> listed=<%= listed %>");
  const std::string ini_a = dir.WriteFile("a.ini", Ini(dir, "a", port_a));
  const std::string ini_b =
      dir.WriteFile("b.ini", Ini(dir, "b", port_b) + "SHARED-DB: data\nLOG: lds\n");
  const std::string out = RunCommand(
      Start(bin, ini_a, (dir.path() / "a.out").string(), base_a, "pa") +
      Start(bin, ini_b, (dir.path() / "b.out").string(), base_b, "pb") + "curl -s " + base_b +
      "/obj.htm; echo; kill -TERM $pa $pb; wait $pa; echo rca=$?; wait $pb; echo rcb=$?");
  EXPECT_NE(out.find("read=Remote One r1=Remote One r2=Remote One r3=Remote Two q=1 "
                     "pull=replica_objects listed=1\n"),
            std::string::npos)
      << out << dir.ReadFile("a.out") << dir.ReadFile("b.out");
  EXPECT_NE(out.find("rca=0\nrcb=0"), std::string::npos) << out;
  const std::string logs = (dir.path() / "a/logs").string();
  const std::string actions =
      RunCommand("cut -f2,3 " + ShellQuote(logs) + "/actions*.log | sed 's/0x[0-9A-F]*/ID/'");
  EXPECT_EQ(actions,
            "SAVE\tx-db-obj://data/contact/ID.xml\nSAVE\tx-db-obj://data/contact/ID.xml\n"
            "DELETE\tx-db-obj://data/contact/ID.xml");
  // The second lookup was answered by B's cache, the third asked again
  // after the save, the fourth after DropXQueryCache emptied the caches.
  const std::string count = "grep -c -F -x ";
  const std::string xquery = " " + ShellQuote(logs) + "/xquery*.log";
  EXPECT_EQ(RunCommand("cut -f2" + xquery + " | grep -c 'where $elem/id = '"), "3");
  // B's save dropped the cached query naming " contacts ", not the other,
  // which only DropXQueryCache dropped.
  EXPECT_EQ(RunCommand("cut -f2" + xquery + " | tr -d '\\r' | " + count +
                       ShellQuote("for $c in contacts where $c/key = 'none' return $c")),
            "2");
  EXPECT_EQ(RunCommand("cut -f2" + xquery + " | tr -d '\\r' | " + count + "'(contacts)'"), "2");
  // Compress goes with every call from the pull that asked for it to the
  // pull that switched it off, that one excluded.
  EXPECT_EQ(RunCommand("grep -c '<Compress>true</Compress>' " +
                       ShellQuote((dir.path() / "b/logs").string()) + "/lds*.log"),
            "2");
}

// B and C, both in client mode on A, each with its own session there: a
// contact B holds with a lock cannot be saved by C, and A's refusal names
// B's login; once B's page ended and its document went, B gave the lock
// back and C's save goes through.
TEST(LdsQueryProgramTest, ALockOfOneClientServerBindsTheOther) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  const fs::path samples = fs::path(fixtures) / "../../samples";
  TempDir dir;
  CopyAppAs(samples, &dir, "a");
  CopyAppAs(samples, &dir, "b");
  CopyAppAs(samples, &dir, "c");
  fs::copy(samples / "web", dir.path() / "web", fs::copy_options::recursive);
  const uint16_t port_a = nettest::FreePort();
  const uint16_t port_b = nettest::FreePort();
  const uint16_t port_c = nettest::FreePort();
  const std::string base_a = "http://127.0.0.1:" + std::to_string(port_a);
  const std::string base_b = "http://127.0.0.1:" + std::to_string(port_b);
  const std::string base_c = "http://127.0.0.1:" + std::to_string(port_c);
  const std::string client_module =
      "function OnModulePrepare() {\n  UseLds = true;\n  LdsLogin = 'admin';\n"
      "  LdsPassword = 'sample';\n  LdsGetModObjects(null, 'lds-server=127.0.0.1:" +
      std::to_string(port_a) + "');\n}\n";
  dir.WriteFile("b/app/contacts/contacts_module.js", client_module);
  dir.WriteFile("c/app/contacts/contacts_module.js", client_module);
  dir.WriteFile("web/make.htm",
                "<% var doc = DefaultDb.OpenNewObjectDoc('contact');"
                " doc.TopElem.key = 'locked1'; doc.TopElem.name = 'First'; doc.Save(); %>"
                "<%= doc.Url %>");
  dir.WriteFile("web/hold.htm",
                "<% var u = Request.QueryString.GetOptProperty('u');"
                " var held = OpenDoc(u, 'lock=1');"
                " var other = HttpRequest('" +
                    base_c +
                    "/try.htm?u=' + u).Body; %>"
                    "held <%= held.TopElem.name %> / <%= other %>");
  dir.WriteFile("web/try.htm",
                "<% var d = OpenDoc(Request.QueryString.GetOptProperty('u'), 'lock=1');"
                " d.TopElem.name = 'By C'; var said = 'saved';"
                " try { d.Save(); } catch (e) { said = 'refused ' + e; } %><%= said %>");
  const std::string ini_a = dir.WriteFile("a.ini", Ini(dir, "a", port_a));
  const std::string ini_b =
      dir.WriteFile("b.ini", Ini(dir, "b", port_b) + "SHARED-DB: data\nLOG: lds\n");
  const std::string ini_c =
      dir.WriteFile("c.ini", Ini(dir, "c", port_c) + "SHARED-DB: data\nLOG: lds\n");
  const std::string out =
      RunCommand(Start(bin, ini_a, (dir.path() / "a.out").string(), base_a, "pa") +
                 Start(bin, ini_b, (dir.path() / "b.out").string(), base_b, "pb") +
                 Start(bin, ini_c, (dir.path() / "c.out").string(), base_c, "pc") + "u=$(curl -s " +
                 base_b + "/make.htm); echo made $u; curl -s \"" + base_b +
                 "/hold.htm?u=$u\"; echo; for i in $(seq 60); do r=$(curl -s \"" + base_c +
                 "/try.htm?u=$u\"); [ \"$r\" = saved ] && break; sleep 1; done; echo \"$r\"; " +
                 "kill -TERM $pa $pb $pc; wait $pa; echo rca=$?; wait $pb; echo rcb=$?; wait $pc; "
                 "echo rcc=$?");
  const std::string logs = dir.ReadFile("a.out") + dir.ReadFile("b.out") + dir.ReadFile("c.out");
  EXPECT_NE(out.find("made x-db-obj://data/contact/0x"), std::string::npos) << out << logs;
  // C's save is refused by A (the error's text, then its inner lines)
  // naming the lock's owner.
  const size_t refused = out.find("held First / refused ");
  const size_t saved = out.find("\nsaved\n");
  ASSERT_NE(refused, std::string::npos) << out << logs;
  ASSERT_NE(saved, std::string::npos) << out << logs;
  ASSERT_LT(refused, saved) << out;
  const std::string refusal = out.substr(refused, saved - refused);
  EXPECT_NE(refusal.find("Url locked:"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("Login: admin"), std::string::npos) << refusal;
  EXPECT_NE(out.find("rca=0\nrcb=0\nrcc=0"), std::string::npos) << out;
}

// The count of A's data-service sessions as its status page lists them.
std::string SessionCount(const std::string& base) {
  return "curl -s -u admin:sample " + base +
         "/tarvo_info | sed -n '/LDS sessions:/,$p' | grep -m1 -o 'Total: [0-9]*'; ";
}

// Waits (up to two minutes on a busy machine) until A lists count
// sessions: a server that answers pages may still be opening its session.
std::string AwaitSessionCount(const std::string& base, int count) {
  return "for i in $(seq 2400); do [ \"$(" + SessionCount(base) + ")\" = 'Total: " +
         std::to_string(count) + "' ] && break; sleep 0.05; done; ";
}

std::string ClientModule(uint16_t port) {
  return "function OnModulePrepare() {\n  UseLds = true;\n  LdsLogin = 'admin';\n"
         "  LdsPassword = 'sample';\n  LdsGetModObjects(null, 'lds-server=127.0.0.1:" +
         std::to_string(port) + "');\n}\n";
}

// B keeps its session on A while it runs and closes it as it stops, at a
// console "quit" and at SIGTERM alike: A lists it no more at once, long
// before its idle logout.
TEST(LdsQueryProgramTest, AClientServerClosesItsSessionWhenItStops) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  const fs::path samples = fs::path(fixtures) / "../../samples";
  TempDir dir;
  CopyAppAs(samples, &dir, "a");
  CopyAppAs(samples, &dir, "b");
  fs::copy(samples / "web", dir.path() / "web", fs::copy_options::recursive);
  const uint16_t port_a = nettest::FreePort();
  const uint16_t port_b = nettest::FreePort();
  const std::string base_a = "http://127.0.0.1:" + std::to_string(port_a);
  const std::string base_b = "http://127.0.0.1:" + std::to_string(port_b);
  dir.WriteFile("b/app/contacts/contacts_module.js", ClientModule(port_a));
  const std::string ini_a =
      dir.WriteFile("a.ini", Ini(dir, "a", port_a) + "STATUS-PAGE-LOGINS: admin\n");
  const std::string ini_b =
      dir.WriteFile("b.ini", Ini(dir, "b", port_b) + "SHARED-DB: data\nLOG: lds\n");
  const std::string fifo = (dir.path() / "b.in").string();
  const std::string wait_b = "for i in $(seq 2400); do curl -s -o /dev/null " + base_b +
                             "/default.htm && break; sleep 0.05; done; ";
  const std::string out = RunCommand(
      Start(bin, ini_a, (dir.path() / "a.out").string(), base_a, "pa") + "echo before; " +
      SessionCount(base_a) + "mkfifo " + ShellQuote(fifo) + "; " + bin +
      "/tarvo -ini=" + ShellQuote(ini_b) + " <" + ShellQuote(fifo) + " >" +
      ShellQuote((dir.path() / "b1.out").string()) + " 2>&1 & pb=$!; exec 3>" + ShellQuote(fifo) +
      "; " + wait_b + AwaitSessionCount(base_a, 1) + "echo console; " + SessionCount(base_a) +
      "echo quit >&3; exec 3>&-; wait $pb; echo rcb=$?; " + SessionCount(base_a) +
      Start(bin, ini_b, (dir.path() / "b2.out").string(), base_b, "pb") +
      AwaitSessionCount(base_a, 1) + "echo windowless; " +
      SessionCount(base_a) + "kill -TERM $pb; wait $pb; echo rcb=$?; " + SessionCount(base_a) +
      "kill -TERM $pa; wait $pa; echo rca=$?");
  EXPECT_EQ(out,
            "before\nTotal: 0\nconsole\nTotal: 1\nrcb=0\nTotal: 0\n"
            "windowless\nTotal: 1\nrcb=0\nTotal: 0\nrca=0")
      << dir.ReadFile("a.out") << dir.ReadFile("b1.out") << dir.ReadFile("b2.out");
}

// A client-mode B whose module fails to start ends with the module's
// error, though the close of its session on A fails too: here a peer in
// front of A passes every call but refuses CloseSession.
TEST(LdsQueryProgramTest, AFailedClientStartKeepsTheModuleError) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  const fs::path samples = fs::path(fixtures) / "../../samples";
  TempDir dir;
  CopyAppAs(samples, &dir, "a");
  CopyAppAs(samples, &dir, "b");
  fs::copy(samples / "web", dir.path() / "web", fs::copy_options::recursive);
  const uint16_t port_a = nettest::FreePort();
  const uint16_t port_b = nettest::FreePort();
  const uint16_t port_p = nettest::FreePort();
  const std::string base_a = "http://127.0.0.1:" + std::to_string(port_a);
  // The sample's module registers restricted zones, which client mode refuses.
  const std::string module = "b/app/contacts/contacts_module.js";
  dir.WriteFile(module, ClientModule(port_p) + dir.ReadFile(module));
  const std::string peer = dir.WriteFile("peer.py", R"(import socket, sys, threading
port, target, log = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]


def read_request(c):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        chunk = c.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head, rest


def without_connection(head):
    return b"\r\n".join(l for l in head.split(b"\r\n") if not l.lower().startswith(b"connection:"))


def serve(c):
    with c:
        got = read_request(c)
        if got is None:
            return
        head, body = got
        if b"CloseSession" in body:
            with open(log, "a") as f:
                f.write("close refused\n")
            c.sendall(b"HTTP/1.1 500 Internal Server Error\r\nX-Error-Message: the peer refused "
                      b"the close\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        with socket.create_connection(("127.0.0.1", target)) as up:
            up.sendall(without_connection(head) + b"\r\nConnection: close\r\n\r\n" + body)
            reply = b""
            while True:
                chunk = up.recv(65536)
                if not chunk:
                    break
                reply += chunk
        rhead, _, rbody = reply.partition(b"\r\n\r\n")
        c.sendall(without_connection(rhead) + b"\r\nConnection: close\r\n\r\n" + rbody)


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(16)
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
)");
  const std::string ini_a = dir.WriteFile("a.ini", Ini(dir, "a", port_a));
  const std::string ini_b =
      dir.WriteFile("b.ini", Ini(dir, "b", port_b) + "SHARED-DB: data\nLOG: lds\n");
  const std::string peer_log = (dir.path() / "peer.log").string();
  const std::string b_out = (dir.path() / "b.out").string();
  const std::string out =
      RunCommand(Start(bin, ini_a, (dir.path() / "a.out").string(), base_a, "pa") + "python3 " +
                 ShellQuote(peer) + " " + std::to_string(port_p) + " " + std::to_string(port_a) +
                 " " + ShellQuote(peer_log) +
                 " & pp=$!; for i in $(seq 200); do curl -s -o /dev/null "
                 "http://127.0.0.1:" +
                 std::to_string(port_p) + "/ && break; sleep 0.05; done; " + bin +
                 "/tarvo -ini=" + ShellQuote(ini_b) + " /u >" + ShellQuote(b_out) +
                 " 2>&1; echo rcb=$?; kill $pp; kill -TERM $pa; wait $pa; echo rca=$?");
  const std::string b_text = dir.ReadFile("b.out");
  EXPECT_NE(out.find("rcb=1\n"), std::string::npos) << out << b_text;
  EXPECT_NE(out.find("rca=0"), std::string::npos) << out;
  EXPECT_EQ(dir.ReadFile("peer.log"), "close refused\n") << b_text;
  EXPECT_NE(b_text.find("Not allowed on client"), std::string::npos) << b_text;
  EXPECT_EQ(b_text.find("refused the close"), std::string::npos) << b_text;
  EXPECT_EQ(b_text.find("HTTP 500"), std::string::npos) << b_text;
}

}  // namespace
