// The real program hands each mail object to SafeEval: every method and
// property of SmtpClient, ImapClient, MailboxReader and PopClient answers
// 21 there, and a listener on 127.0.0.1 sees no connection until the page
// itself, outside SafeEval, opens one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "js_literal.h"
#include "mail_program_folder.h"
#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace safeevalprogram {
namespace {

TEST(MailSafeEvalProgramTest, RestrictedScriptsReachNoMailServer) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  TempDir dir;
  PrepareMailProgramFolder(dir, fixtures);
  const std::string host = "127.0.0.1:" + std::to_string(nettest::FreePort());
  // Each class with the members a script may use: methods called as scope
  // names and through "c", properties set and read through "c". The texts
  // the calls need come in the second scope object too.
  dir.WriteFile(
      "web/safe.htm",
      "<% var m = MailMessage(); m.sender.address = 'a@x.test';\n"
      "m.recipients.AddChild().address = 'b@x.test';\n"
      "var host = " +
          JsLiteral(host) + "; var opts = " + JsLiteral("server=" + host + ";login=u;password=p") +
          ";\n"
          "function tries(make, code) { var line = ''; var o;\n"
          "  for (var i = 0; i < code.length; i++) { o = make();\n"
          "    try { line += 'answered(' + SafeEval(code[i],\n"
          "      [o, {c: o, m: m, host: host, opts: opts}]) + ') '; }\n"
          "    catch (e) { line += (e.number - 1000) + ' '; } }\n"
          "  return line; }\n"
          "%>smtp <%= tries(SmtpClient, ['OpenSession(host)', 'Authenticate(\"u\", \"p\")',\n"
          "  'c.SendMessage(m)', 'SendMimeMessage(\"a@x.test\", [\"b@x.test\"], \"x\")',\n"
          "  'CloseSession()', 'c.UseTLS = true', 'c.UseTLSPort = true', 'c.UseSSL = true']) %>\n"
          "imap <%= tries(ImapClient, ['OpenSession(host)', 'c.Authenticate(\"u\", \"p\")',\n"
          "  'SelectFolder(\"INBOX\")', 'RunCommand(\"NOOP\")', 'c.UseTLS = true',\n"
          "  'c.UseTLSPort = true']) %>\n"
          "reader <%= tries(MailboxReader, ['OpenMailbox(\"imap\", opts)',\n"
          "  'c.OpenMailbox(\"pop\", opts)', 'ReadNextMessage()', 'MarkMessageAsRead()',\n"
          "  'DeleteMessage()', 'CloseMailbox()', 'c.Message', 'c.MessageFolderPath',\n"
          "  'c.TotalCount']) %>\n"
          "pop <%= tries(PopClient, ['OpenSession(host)', 'c.Authenticate(\"u\", \"p\")',\n"
          "  'GetList()', 'ReadMessage(1)', 'DeleteMessage(1)', 'CloseSession()']) %>\n"
          "<% try { PopClient().OpenSession(host); } catch (e) { } %>outside");
  uint16_t port = nettest::FreePort();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string ini = WriteMailProgramSettings(dir, "mailsafe", port);
  // The listener writes one line per connection and closes it at once.
  const std::string seen = (dir.path() / "seen").string();
  const std::string listener =
      "import socket, sys\n"
      "host, port = sys.argv[1].split(':')\n"
      "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "s.bind((host, int(port))); s.listen(8)\n"
      "open(sys.argv[2] + '.ready', 'w').close()\n"
      "while True:\n"
      "    c, _ = s.accept(); open(sys.argv[2], 'a').write('connection\\n'); c.close()\n";
  // The first answer may take long on a busy machine: up to two minutes.
  std::string script =
      "(python3 -c " + ShellQuote(listener) + " " + host + " " + ShellQuote(seen) +
      " & echo $! > " + ShellQuote(seen + ".pid") + "); for i in $(seq 2400); do test -e " +
      ShellQuote(seen + ".ready") + " && break; sleep 0.05; done; " + std::string(bin) +
      "/tarvo -ini=" + ShellQuote(ini) + " /u >" + ShellQuote((dir.path() / "out").string()) +
      " 2>&1 & pid=$!; for i in $(seq 2400); do curl -s -o /dev/null " + base +
      "/ && break; sleep 0.05; done; curl -s " + base +
      "/safe.htm | tr -d '\\r'; echo; kill -TERM $pid; wait $pid; echo rc=$?; kill $(cat " +
      ShellQuote(seen + ".pid") + "); cat " + ShellQuote(seen) + " 2>/dev/null; echo end";
  std::string out = RunCommand(script);
  // Only the page's own call, outside SafeEval, reaches the listener.
  EXPECT_EQ(out,
            "smtp 21 21 21 21 21 21 21 21 \n"
            "imap 21 21 21 21 21 21 \n"
            "reader 21 21 21 21 21 21 21 21 21 \n"
            "pop 21 21 21 21 21 21 \n"
            "outside\nrc=0\nconnection\nend")
      << dir.ReadFile("out");
}

}  // namespace
}  // namespace safeevalprogram
