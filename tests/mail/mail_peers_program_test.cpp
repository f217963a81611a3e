// The real program against real mail servers: dovecot (IMAP and POP3,
// plain, upgraded and TLS from the first byte) and an aiosmtpd sink, both
// started by scripts/mail_peers.sh, which exports their ports. Without
// those variables the tests skip; scripts/test.sh always sets them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "js_literal.h"
#include "mail_program_folder.h"
#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// Drives the real program's mail clients from script pages and compares the text the pages print.
// A test reads the peers' settings, puts its mailboxes in order through Doveadm and SaveMessage
// where it needs them, and gives its pages to RunPages, which starts a fresh program for each
// call. What the servers hold afterwards is read back through Doveadm or, for sent mail,
// StoredFrom. The servers outlive a single test, so names made from the process id keep the data
// of different runs apart.
struct MailPeers {
  std::string imap, imaps, pop3, pop3s, smtp, smtps, ca, doveadm, sink;
};

// Stops at the first variable that is not set and leaves the remaining fields empty, so the struct
// may be used only after a true result. A variable that is set but empty passes.
bool ReadPeers(MailPeers* peers) {
  const std::pair<const char*, std::string*> names[] = {
      {"TARVO_IMAP_PORT", &peers->imap},     {"TARVO_IMAPS_PORT", &peers->imaps},
      {"TARVO_POP3_PORT", &peers->pop3},     {"TARVO_POP3S_PORT", &peers->pop3s},
      {"TARVO_SMTP_PORT", &peers->smtp},     {"TARVO_SMTPS_PORT", &peers->smtps},
      {"TARVO_MAIL_CA", &peers->ca},         {"TARVO_DOVEADM", &peers->doveadm},
      {"TARVO_SMTP_SINK_DIR", &peers->sink},
  };
  for (const auto& [name, target] : names) {
    const char* value = getenv(name);
    if (value == nullptr) return false;
    *target = value;
  }
  return true;
}

// This has to be a macro: it declares the variable in the test's own body, and GTEST_SKIP returns
// from the function in which it stands.
#define REQUIRE_MAIL_PEERS(peers)                                                           \
  MailPeers peers;                                                                          \
  if (!ReadPeers(&peers)) {                                                                 \
    GTEST_SKIP() << "TARVO_IMAP_PORT and the other mail peer variables are not set: no "    \
                    "dovecot or aiosmtpd (source scripts/mail_peers.sh; mail_peers_start)"; \
  }

// Error output is merged into the answer, so a test that expects "" also catches a complaint from
// the command. The arguments reach the shell as they are, which lets SaveMessage add a redirection
// but leaves the quoting of names to the caller.
std::string Doveadm(const MailPeers& peers, const std::string& arguments) {
  return RunCommand(ShellQuote(peers.doveadm) + " " + arguments + " 2>&1");
}

// Runs tarvo with the pages (name, source) in a fresh folder, fetches each
// page once in order and answers their texts (CR removed); *log_files gets
// the names in LOG-DIR afterwards.
// trust_ca false runs tarvo without the test CA, so the peers' certificates
// are untrusted.
std::vector<std::string> RunPages(const MailPeers& peers,
                                  const std::vector<std::pair<std::string, std::string>>& pages,
                                  std::string* log_files = nullptr, bool trust_ca = true) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  EXPECT_NE(bin, nullptr);
  EXPECT_NE(fixtures, nullptr);
  // ASSERT macros work only in functions that return void, so the checks above use EXPECT and this
  // line leaves the function by hand.
  if (bin == nullptr || fixtures == nullptr) return {};
  TempDir dir;
  PrepareMailProgramFolder(dir, fixtures);
  for (const auto& [name, source] : pages) dir.WriteFile("web/" + name, source);
  uint16_t port = nettest::FreePort();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string ini = WriteMailProgramSettings(dir, "mailpeers", port);
  // Without the variable the system's trust store applies, which knows no
  // test CA.
  std::string env = trust_ca ? "SSL_CERT_FILE=" + ShellQuote(peers.ca) + " " : "";
  // The first answer may take long on a busy machine: up to two minutes.
  std::string script = env + std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                       ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
                       "for i in $(seq 2400); do curl -s -o /dev/null " + base +
                       "/ && break; sleep 0.05; done; ";
  // Each answer is followed by a line break and a line of five equals signs, on which the loop
  // below splits. Page names go into the command unquoted, so they must be plain words such as
  // login.htm.
  for (const auto& page : pages) {
    script += "curl -s " + base + "/" + page.first + " | tr -d '\\r'; echo; echo '=====';";
  }
  // Waiting for the process to end means that its output file and logs are complete before they
  // are read below.
  script += "kill -TERM $pid; wait $pid";
  std::string out = RunCommand(script);
  std::vector<std::string> texts;
  // For a page that prints "ok\n" the output is "ok\n\n=====\n". The mark is found at 3, so the
  // text is "ok\n" with its own line break kept and the echoed one dropped. The next page starts 7
  // further on: 6 for the mark and 1 for the line break after it.
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find("\n=====", start);
    if (end == std::string::npos) break;
    texts.push_back(out.substr(start, end - start));
    start = end + 7;
  }
  EXPECT_EQ(texts.size(), pages.size()) << out << dir.ReadFile("out");
  // Missing answers become empty strings, so a caller can still index one text for each page and
  // fail on its own comparison.
  texts.resize(pages.size());
  // A blank follows each file name, so a search for a name plus a blank cannot match just the
  // beginning of a longer name. The directory order is not fixed, hence a search and no comparison
  // of the whole list.
  if (log_files != nullptr && std::filesystem::exists(dir.path() / "logs")) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "logs")) {
      *log_files += entry.path().filename().string() + " ";
    }
  }
  // An error's text without the script position the page adds to it.
  for (std::string& text : texts)
    text = std::regex_replace(text, std::regex("\n\\([^\n|]*\\)"), "");
  return texts;
}

// Script helpers every page starts with.
const char kPageFunctions[] =
    "<% function client(port, mode, user, pw) { try {\n"
    "  var c = ImapClient(); if (mode == 'starttls') c.UseTLS = true;\n"
    "  if (mode == 'tls') c.UseTLSPort = true;\n"
    "  c.OpenSession('localhost:' + port); c.Authenticate(user, pw); c.SelectFolder('');\n"
    "  c.RunCommand('NOOP'); return 'ok'; } catch (e) { return '' + e; } }\n"
    "function reader(type, options, user, pw) { try {\n"
    "  var r = MailboxReader();\n"
    "  r.OpenMailbox(type, options + ';login=' + user + ';password=' + pw);\n"
    "  r.CloseMailbox(); return 'ok'; } catch (e) { return '' + e; } }\n"
    "%>";

// Each login produces one line of seven answers: ImapClient plain, upgraded and on the TLS port,
// then MailboxReader over IMAP with useTLS and over POP3 in the same three ways. The passwords
// hold an ampersand, Cyrillic letters, a blank, a quote and a backslash, which the option strings
// and protocol commands must carry unchanged. None holds a semicolon, because that separates the
// reader's options.
TEST(MailPeersProgramTest, LoginsOnDovecotTakePasswordsAsTheyAre) {
  REQUIRE_MAIL_PEERS(peers);
  struct Login {
    const char* user;
    const char* password;
  };
  // Every row logs in through every road; the last is refused by all.
  const Login logins[] = {
      {"tarvo", "secret"},
      {"amp", "a&b"},
      {"cyr", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
      {"odd", "a b\"c\\d"},
      {"tarvo", "wrong"},
  };
  std::string page = kPageFunctions;
  for (const Login& login : logins) {
    // The literals bring quotes and backslashes through the page source, so the script sees the
    // very bytes in the table.
    std::string u = JsLiteral(login.user), p = JsLiteral(login.password);
    page += "<%= client(" + peers.imap + ", '', " + u + ", " + p + ") + '|' + client(" +
            peers.imap + ", 'starttls', " + u + ", " + p + ") + '|' + client(" + peers.imaps +
            ", 'tls', " + u + ", " + p +
            ") + '|' + reader('imap', 'server=localhost:" + peers.imap + ";useTLS', " + u + ", " +
            p + ") + '|' + reader('pop', 'server=localhost:" + peers.pop3 + "', " + u + ", " + p +
            ") + '|' + reader('pop', 'server=localhost:" + peers.pop3 + ";useTLS', " + u + ", " +
            p + ") + '|' + reader('pop', 'server=localhost:" + peers.pop3s + ";useTLSPort', " + u +
            ", " + p + ") %>\n";
  }
  std::vector<std::string> out = RunPages(peers, {{"login.htm", page}});
  std::string ok = "ok|ok|ok|ok|ok|ok|ok";
  // ImapClient passes on the server's own reply, while MailboxReader reports one fixed text for
  // both protocols. The script positions are already cut out by RunPages.
  std::string refused =
      "NO [AUTHENTICATIONFAILED] Authentication failed.|"
      "NO [AUTHENTICATIONFAILED] Authentication failed.|"
      "NO [AUTHENTICATIONFAILED] Authentication failed.|"
      "Invalid login.|Invalid login.|Invalid login.|Invalid login.";
  EXPECT_EQ(out[0], ok + "\n" + ok + "\n" + ok + "\n" + ok + "\n" + refused + "\n");
}

TEST(MailPeersProgramTest, FoldersWithQuotesAndCyrillicNamesAreListedAndSelected) {
  REQUIRE_MAIL_PEERS(peers);
  std::string suffix = std::to_string(getpid());
  // The quote and the backslash are the two characters that must be escaped inside an IMAP quoted
  // string.
  std::string quoted = "Quo\"te\\x" + suffix;
  std::string cyrillic = "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0" + suffix;
  for (const std::string& name : {quoted, cyrillic}) {
    EXPECT_EQ(Doveadm(peers, "mailbox create -u tarvo " + ShellQuote(name)), "");
  }
  // The folder name is the third item of each LIST line. The outer loop runs over the wanted
  // names, so the result follows their order and not the server's. Each found name is then
  // selected exactly as it was listed, and an empty NOOP answer adds "|0".
  std::string page =
      std::string(kPageFunctions) +
      "<% function list() { try { var c = ImapClient();\n"
      "  c.OpenSession('localhost:" +
      peers.imap +
      "'); c.Authenticate('tarvo', 'secret');\n"
      "  var lines = c.RunCommand('LIST', '\"\" \"*\"'); var names = [];\n"
      "  for (var i = 0; i < lines.length; i++) names.push(lines[i][2]);\n"
      "  var wanted = [" +
      JsLiteral(quoted) + ", " + JsLiteral(cyrillic) +
      "]; var found = [];\n"
      "  var w, n; for (w = 0; w < wanted.length; w++) for (n = 0; n < names.length; n++) {\n"
      "    if (names[n] == wanted[w]) found.push(names[n]); }\n"
      "  var out = found.join(',');\n"
      "  for (var k = 0; k < found.length; k++) { c.SelectFolder(found[k]);\n"
      "    out += '|' + c.RunCommand('NOOP').length; }\n"
      "  return out; } catch (e) { return '' + e; } } %><%= list() %>";
  std::vector<std::string> out = RunPages(peers, {{"list.htm", page}});
  EXPECT_EQ(out[0], quoted + "," + cyrillic + "|0|0");
  // The checks above do not end the test when they fail, so the folders are removed after a
  // mismatch too.
  for (const std::string& name : {quoted, cyrillic}) {
    (void)Doveadm(peers, "mailbox delete -u tarvo " + ShellQuote(name));
  }
}

// The message travels through a file, so its bytes need no shell quoting. The folder name is
// quoted here but the user name is not, so it must be a plain word.
void SaveMessage(const MailPeers& peers, const std::string& user, const std::string& folder,
                 const std::string& message) {
  TempDir dir;
  std::string file = dir.WriteFile("m.eml", message);
  EXPECT_EQ(
      Doveadm(peers, "save -u " + user + " -m " + ShellQuote(folder) + " < " + ShellQuote(file)),
      "");
}

TEST(MailPeersProgramTest, MailboxReaderOnDovecotKeepsBytesFlagsAndExpunges) {
  REQUIRE_MAIL_PEERS(peers);
  std::string folder = "Pages" + std::to_string(getpid());
  EXPECT_EQ(Doveadm(peers, "mailbox create -u tarvo " + folder), "");
  // SMTP and POP3 double a leading dot on the wire, but IMAP does not, so both dotted lines must
  // come back as they were saved.
  const std::string body = "\xD0\x9F\xD1\x80\xD0\xB8 8-bit\r\n.dot line\r\n..two dots\r\n";
  SaveMessage(peers, "tarvo", folder,
              "Subject: First\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body);
  SaveMessage(peers, "tarvo", folder,
              "Subject: Second\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsecond\r\n");
  // The first message is marked as read and the second deleted, so the next read finds no more and
  // gives the first false. Closing expunges the second. The mailbox opened again with unread-only
  // then has nothing left to offer, which gives the other false.
  std::string page =
      "<% function open(extra) { var r = MailboxReader();\n"
      "  r.OpenMailbox('imap', 'server=localhost:" +
      peers.imap + ";useTLS;login=tarvo;password=secret;folder=" + folder +
      "' + extra); return r; }\n"
      "var out = ''; try {\n"
      "  var r = open(''); r.ReadNextMessage(); var m = r.Message;\n"
      "  out += m.subject + '|' + m.body + '|'; r.MarkMessageAsRead();\n"
      "  r.ReadNextMessage(); out += r.Message.subject + '|'; r.DeleteMessage();\n"
      "  out += r.ReadNextMessage() + '|'; r.CloseMailbox();\n"
      "  var u = open(';unread-only'); out += u.ReadNextMessage(); u.CloseMailbox();\n"
      "} catch (e) { out += e; } %><%= out %>";
  std::vector<std::string> out = RunPages(peers, {{"read.htm", page}});
  // The body shows bare line feeds because RunPages removes every CR from the answers.
  EXPECT_EQ(out[0],
            "First|\xD0\x9F\xD1\x80\xD0\xB8 8-bit\n.dot line\n..two dots\n|Second|false|false");
  // Read and flagged, the second expunged at the close.
  EXPECT_EQ(Doveadm(peers, "fetch -u tarvo 'hdr.subject flags' mailbox " + folder),
            "hdr.subject: First\nflags: \\Seen");
  (void)Doveadm(peers, "mailbox delete -u tarvo " + folder);
}

TEST(MailPeersProgramTest, Pop3RoadsGiveEqualDocumentsAndUntrustedCertificatesAreRefused) {
  REQUIRE_MAIL_PEERS(peers);
  std::string subject = "Pop" + std::to_string(getpid());
  SaveMessage(peers, "amp", "INBOX",
              "From: \"Ann Lee\" <ann@x.test>\r\nSubject: " + subject +
                  "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                  "\xD0\x9F\xD1\x80\xD0\xB8\r\n.dot line\r\n");
  // Reads the whole mailbox and ends each message with "#". An error comes back as the page's
  // text, so a failed road shows up in the comparison.
  const std::string functions =
      "<% function read(options) { var out = ''; try { var r = MailboxReader();\n"
      "  r.OpenMailbox('pop', options + ';login=amp;password=a&b');\n"
      "  while (r.ReadNextMessage()) { var m = r.Message;\n"
      "    out += m.subject + '|' + m.sender.name + '|' + m.sender.address + '|' + m.body + '#'; "
      "}\n"
      "  r.CloseMailbox(); return out; } catch (e) { return '' + e; } } %>";
  const std::string roads[] = {
      "server=localhost:" + peers.pop3,
      "server=localhost:" + peers.pop3 + ";useTLS",
      "server=localhost:" + peers.pop3s + ";useTLSPort",
  };
  std::string page = functions;
  // This separator differs from the line of equals signs on which RunPages splits, so all three
  // answers stay in one text.
  for (const std::string& road : roads) page += "<%= read('" + road + "') %>\n=-=\n";
  std::vector<std::string> out = RunPages(peers, {{"pop.htm", page}});
  // If the separator is missing, the whole text is taken as the first answer and the equality
  // check below fails.
  std::string first = out[0].substr(0, out[0].find("\n=-=\n"));
  // The inbox may hold other messages too, so this looks for the one with the subject of this run.
  EXPECT_NE(first.find(subject + "|Ann Lee|ann@x.test|\xD0\x9F\xD1\x80\xD0\xB8\n.dot line"),
            std::string::npos)
      << out[0];
  // The plain, upgraded and TLS-port connections must give the same text to the last byte, for all
  // the messages in the box.
  EXPECT_EQ(out[0], first + "\n=-=\n" + first + "\n=-=\n" + first + "\n=-=\n");

  // Without the test CA every TLS road is refused before a login.
  std::string untrusted =
      functions +
      "<% function imap(options) { try { var r = MailboxReader();\n"
      "  r.OpenMailbox('imap', options + ';login=tarvo;password=secret'); r.CloseMailbox();\n"
      "  return 'opened'; } catch (e) { return 'refused'; } } %>"
      "<%= imap('server=localhost:" +
      peers.imap + ";useTLS') %>|<%= imap('server=localhost:" + peers.imaps +
      ";useTLSPort') %>|<%= read('" + roads[1] + "').indexOf('" + subject + "') < 0 %>|<%= read('" +
      roads[2] + "').indexOf('" + subject + "') < 0 %>";
  // A second program is started because the trusted certificates are chosen by its environment.
  // The IMAP pages turn any exception into "refused". The POP3 pages return the error text, so
  // they only have to show that the subject is absent. The plain road is left out, as it uses no
  // certificate.
  out = RunPages(peers, {{"untrusted.htm", untrusted}}, nullptr, /*trust_ca=*/false);
  EXPECT_EQ(out[0], "refused|refused|true|true");
}

// A header line too long to keep fails its own message over POP3 and no
// other: the reader goes on to the messages after it, as IMAP (which reads
// each message as one counted run of bytes) reads them all.
TEST(MailPeersProgramTest, Pop3GoesOnPastAMessageWithALineTooLong) {
  REQUIRE_MAIL_PEERS(peers);
  (void)Doveadm(peers, "expunge -u cyr mailbox INBOX all");
  // The page reads the inbox to its end and the whole answer is compared, which is why the box was
  // emptied first.
  const char* subjects[] = {"first", "second", "third", "fourth"};
  for (const char* subject : subjects) {
    // Only the second message gets the header line of 300008 characters, 8 of them for its name,
    // colon and blank.
    std::string long_line = std::string(subject) == "second"
                                ? "X-Long: " + std::string(300000, 'a') + "\r\n"
                                : std::string();
    SaveMessage(peers, "cyr", "INBOX",
                "Subject: " + std::string(subject) + "\r\n" + long_line + "\r\nbody\r\n");
  }
  const std::string login = ";login=cyr;password=\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C";
  // The try block is inside the loop, so an exception costs one round and the next round asks for
  // the next message. Four messages and the end take five rounds; the limit of six stops a reader
  // that never moves past a failure.
  std::string page =
      "<% function read(type, server) { var r = MailboxReader(); var out = '';\n"
      "  r.OpenMailbox(type, 'server=localhost:' + server + " +
      JsLiteral(login) +
      ");\n"
      "  for (var i = 0; i < 6; i++) { try {\n"
      "    if (!r.ReadNextMessage()) { out += 'end'; break; } out += r.Message.subject + '|';\n"
      "  } catch (e) { out += 'failed: ' + e.message + '|'; } }\n"
      "  r.CloseMailbox(); return out; } %>"
      "<%= read('pop', '" +
      peers.pop3 + "') %>#<%= read('imap', '" + peers.imap + "') %>";
  // One page reads the same inbox over both protocols, with "#" between the answers. Only the POP3
  // half may contain a failure.
  std::vector<std::string> out = RunPages(peers, {{"long.htm", page}});
  EXPECT_EQ(out[0],
            "first|failed: Server line too long|third|fourth|end#"
            "first|second|third|fourth|end");
  (void)Doveadm(peers, "expunge -u cyr mailbox INBOX all");
}

// The messages the sink stored from one sender: the texts of their .eml
// files beside their .json envelopes, in the order stored.
std::vector<std::pair<std::string, std::string>> StoredFrom(const MailPeers& peers,
                                                            const std::string& sender) {
  std::vector<std::pair<std::string, std::string>> found;
  // The sink's files are numbered from 1, and the first missing number ends the search.
  for (int n = 1; std::filesystem::exists(peers.sink + "/" + std::to_string(n) + ".json"); ++n) {
    std::string base = peers.sink + "/" + std::to_string(n);
    std::string envelope = RunCommand("cat " + ShellQuote(base + ".json"));
    // The quotes around the address make it match a complete JSON string, so an address that
    // merely ends in the same characters is passed over.
    if (envelope.find("\"" + sender + "\"") == std::string::npos) continue;
    found.emplace_back(envelope, RunCommand("cat " + ShellQuote(base + ".eml")));
  }
  return found;
}

// A name as a script expression: a NUL, which no literal carries, comes from
// String.fromCharCode.
std::string NameExpression(const std::string& name) {
  // For "a\0b.txt" the result is the literal for "a", then String.fromCharCode(0), then the
  // literal for "b.txt", joined by plus signs. A name without a NUL gives a single literal, and a
  // NUL at the very end leaves an empty one after it. The sum has no brackets, so it belongs where
  // a comma or bracket bounds it, as in a call's argument.
  std::string out;
  size_t start = 0;
  for (size_t nul = name.find('\0'); nul != std::string::npos; nul = name.find('\0', start)) {
    out += JsLiteral(name.substr(start, nul - start)) + " + String.fromCharCode(0) + ";
    start = nul + 1;
  }
  return out + JsLiteral(name.substr(start));
}

TEST(MailPeersProgramTest, SmtpOnAiosmtpdDeliversAndRefusesHeaderInjection) {
  REQUIRE_MAIL_PEERS(peers);
  // The process id makes this sender unique to the run, and StoredFrom uses the address to pick
  // out its messages.
  std::string sender = "ann" + std::to_string(getpid()) + "@x.test";
  // An empty name sends no attachment and an empty user skips the login. The body has lines that
  // begin with dots, which the client must protect on the wire so that the sink stores them
  // unchanged.
  std::string page =
      "<% EnableLog('mail_trans');\n"
      "function send(port, mode, user, pw, name) { try {\n"
      "  var m = MailMessage(); m.sender.address = " +
      JsLiteral(sender) +
      "; m.subject = 'Sink';\n"
      "  m.body = 'line one\\r\\n.dot line\\r\\n..two dots';\n"
      "  m.recipients.AddChild().address = 'bob@x.test';\n"
      "  m.recipients.AddChild().address = 'carl@x.test';\n"
      "  if (name != '') { var a = m.attachments.AddChild(); a.name = name; a.data = 'DATA'; }\n"
      "  var c = SmtpClient(); if (mode == 'starttls') c.UseTLS = true;\n"
      "  if (mode == 'tls') c.UseTLSPort = true;\n"
      "  c.OpenSession('localhost:' + port); if (user != '') c.Authenticate(user, pw);\n"
      "  c.SendMessage(m); c.CloseSession(); return 'sent'; } catch (e) { return '' + e; } }\n"
      "%>";
  struct Row {
    std::string mode, port, user, password, name, expected;
  };
  // The first two rows are delivered and the next two fail at the login, by a wrong password and
  // by a missing encryption. The other six carry a CR, LF or NUL in the attachment name. A line
  // break there would end the header that holds the name and let the rest stand as headers or body
  // text, so the message must be refused before it is sent. Names with a NUL are given their
  // length, 7 and 11, because a plain literal would stop at it.
  const Row rows[] = {
      {"starttls", peers.smtp, "tarvo", "secret", "text/html", "sent"},
      {"tls", peers.smtps, "", "", "", "sent"},
      {"starttls", peers.smtp, "tarvo", "wrong", "",
       "SMTP authentication failed:\n535 5.7.8 Authentication credentials invalid"},
      {"", peers.smtp, "tarvo", "secret", "",
       "SMTP authentication failed:\n538 5.7.11 Encryption required for requested "
       "authentication mechanism"},
      {"tls", peers.smtps, "", "",
       "text/html\r\nContent-Transfer-Encoding: 7bit\r\nX-Injected: yes",
       "Invalid character in attachment name"},
      {"tls", peers.smtps, "", "", "a.txt\nX-Injected: yes",
       "Invalid character in attachment name"},
      {"tls", peers.smtps, "", "", "a\rb.txt", "Invalid character in attachment name"},
      {"tls", peers.smtps, "", "", "x.txt\r\n\r\nbody text",
       "Invalid character in attachment name"},
      {"tls", peers.smtps, "", "", std::string("a\0b.txt", 7),
       "Invalid character in attachment name"},
      {"tls", peers.smtps, "", "", std::string("text/html\0x", 11),
       "Invalid character in attachment name"},
  };
  std::string expected;
  for (const Row& row : rows) {
    page += "<%= send(" + row.port + ", '" + row.mode + "', " + JsLiteral(row.user) + ", " +
            JsLiteral(row.password) + ", " + NameExpression(row.name) + ") %>\n";
    expected += row.expected + "\n";
  }
  std::string log_files;
  std::vector<std::string> out = RunPages(peers, {{"send.htm", page}}, &log_files);
  // All rows run in one page, so each line also shows that the failures before it did not disturb
  // later sends.
  EXPECT_EQ(out[0], expected);
  // The copy of the last message built goes beside the transcript.
  EXPECT_NE(log_files.find("mime_message.mht "), std::string::npos) << log_files;
  auto stored = StoredFrom(peers, sender);
  // Just the two rows expected to answer "sent" may reach the sink. This check ends the test on
  // another count, because the lines below index the list.
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& [envelope, message] : stored) {
    // Both recipients must share one envelope, in the order they were added.
    EXPECT_NE(envelope.find("\"rcpt_tos\": [\"bob@x.test\", \"carl@x.test\"]"), std::string::npos)
        << envelope;
    EXPECT_NE(message.find("\r\nline one\r\n.dot line\r\n..two dots"), std::string::npos)
        << message;
    EXPECT_EQ(message.find("X-Injected"), std::string::npos) << message;
  }
  // Messages are stored in the order of the rows, so index 0 is the upgraded connection, the
  // delivered row with a login and an attachment.
  EXPECT_NE(stored[0].first.find("\"login\": \"tarvo\""), std::string::npos) << stored[0].first;
  // The slash in the attachment name is allowed, and here the name appears both as the content
  // type and as the name parameter.
  EXPECT_NE(stored[0].second.find("Content-Type: text/html; name=\"text/html\""), std::string::npos)
      << stored[0].second;
}

}  // namespace
