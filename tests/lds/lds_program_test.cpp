// The data service of the real `tarvo` serving the sample: a python3
// client logs in, creates a contact, posts it as MTOM, reads it back,
// meets another session's URL lock, posts refused documents, deletes,
// stores and reads a large field, moves files by URL, runs a library
// METHOD, reads the replication feed and logs out; the sample's contact page lists it; curl checks the WSDL
// (with xmllint), the refusals and the deflated answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// Wraps a request in the SOAP 1.1 envelope. The body goes in unescaped, so callers must pass
// well-formed XML.
std::string Envelope(const std::string& body) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
         body + "</soap:Body></soap:Envelope>";
}

// The server has to stay alive across all requests, so the whole conversation is one shell script
// whose combined output is searched afterwards. Both environment variables are needed: the
// program's directory and the fixtures, from which the samples are located.
TEST(LdsProgramTest, TheSampleServesTheDataService) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  const std::filesystem::path samples = std::filesystem::path(fixtures) / "../../samples";
  TempDir dir;
  // The data directory starts empty, so what is found in it at the end was put there during this
  // run. Only the contacts are copied, because their forms are edited below; the sample's other
  // directories are used in place.
  std::filesystem::create_directories(dir.path() / "data");
  // The sample's contacts with a modification date and a derived flag, for
  // the replication feed.
  std::filesystem::copy(samples / "app/contacts", dir.path() / "contacts",
                        std::filesystem::copy_options::recursive);
  std::string form = dir.ReadFile("contacts/contact.xmd");
  const std::string id_elem = "<id TYPE=\"integer\"/>";
  // The checks before each edit matter: replace or insert at npos would throw std::out_of_range
  // instead of reporting which text the sample no longer has.
  ASSERT_NE(form.find(id_elem), std::string::npos);
  form.replace(form.find(id_elem), id_elem.size(),
               id_elem + "<last_mod_date TYPE=\"date\"/><is_derived TYPE=\"bool\"/>");
  const std::string key_elem = "<key ";
  ASSERT_NE(form.find(key_elem), std::string::npos);
  // The new element lands directly before the first key element, as its sibling. The space that
  // ends the search text keeps it from matching a longer element name that merely starts with
  // "key".
  form.insert(form.find(key_elem), "<notes TYPE=\"string\" EXT-DATA=\"1\"/>");
  dir.WriteFile("contacts/contact.xmd", form);
  // The web service's METHOD may be called by clients, RunMethod included.
  std::string service_form = dir.ReadFile("contacts/contacts_service.xmd");
  const std::string find_name = "<METHOD NAME=\"FindContactName\"";
  ASSERT_NE(service_form.find(find_name), std::string::npos);
  // The insertion point is just past the NAME attribute, still inside the start tag, so the text
  // needs its leading space to become a separate attribute.
  service_form.insert(service_form.find(find_name) + find_name.size(),
                      " ALLOW-CALL-FROM-CLIENT=\"1\"");
  dir.WriteFile("contacts/contacts_service.xmd", service_form);
  // The port is picked before the program starts, because both the settings file and every URL in
  // the script must carry the same number.
  const uint16_t port = nettest::FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // The contacts entry must point to the copy, or the edited forms would not be the ones served.
  // LOG is given three times, once for each log that is read back at the end. LOG-DIR and the data
  // directory lie in the temporary directory too, so the samples receive neither.
  const std::string ini = dir.WriteFile(
      "Tarvo.ini",
      "APP-ID: sample\nCHARSET: utf-8\nPORT: " + std::to_string(port) + "\nLOG-DIR: " +
          (dir.path() / "logs").string() + "\nLOG: auth-events\nLOG: actions\nLOG: deletions\nWEB-DIR: " +
          (samples / "web").string() + "\nAPPLICATION-MODULE: contacts\nDB-DIR: app " +
          (samples / "app/app").string() + "\nDB-DIR: contacts " +
          (dir.path() / "contacts").string() + "\nDB-DIR: data " +
          (dir.path() / "data").string() + "\nSAMPLE-LOGIN: admin\nSAMPLE-PASSWORD: sample\n");
  // Request bodies go to files and reach curl by name, which spares quoting XML inside the shell
  // script.
  const std::string bogus = dir.WriteFile("bogus.xml", Envelope("<Bogus/>"));
  const std::string eval = dir.WriteFile("eval.xml", Envelope("<Eval><Code>1</Code></Eval>"));
  const std::string unknown = dir.WriteFile(
      "unknown.xml", Envelope("<CreateDoc><ObjectTypeID>nope</ObjectTypeID></CreateDoc>"));
  // Asks for compression inside the request itself. The id in the answer differs between runs, so
  // the script strips all digits and the expected text has an empty ObjectID element and no digits
  // in its header line.
  const std::string packed = dir.WriteFile(
      "packed.xml", Envelope("<GetNewObjectID><Compress>true</Compress></GetNewObjectID>"));
  const std::string close = dir.WriteFile(
      "close.xml", Envelope("<CloseSession><SessionID>0</SessionID></CloseSession>"));
  // Uses the SOAP 1.2 namespace and is posted as application/soap+xml; the script then looks for
  // "soap-envelope", a part of that namespace, in the answer. This request also brings session 7
  // into being.
  const std::string idle12 = dir.WriteFile(
      "idle12.xml",
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
      "<Idle><SessionID>7</SessionID></Idle></soap:Body></soap:Envelope>");
  // Must be posted after the Idle request, since it closes the session that one created. It asks
  // for compression, yet the expected output has no Content-Encoding line between the status and
  // the result.
  const std::string close7 = dir.WriteFile(
      "close7.xml", Envelope("<CloseSession><SessionID>7</SessionID><Compress>1</Compress>"
                             "</CloseSession>"));
  // The path is in capitals and has a query of its own, while the WSDL is fetched in mixed case,
  // so these requests also check that the service is found whatever the case of its path.
  const std::string service = base + "/SERVICES/LDSSERVICE?rnd=5";
  // Ends in "@" so that the quoted file name can follow at once. The --data-binary option sends
  // the file as it is, line breaks included.
  const std::string post = "curl -s -u admin:sample -H 'Content-Type: text/xml' --data-binary @";
  // The first answer may take long on a busy machine: up to two minutes.
  const std::string script =
      std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
      ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
      "for i in $(seq 2400); do curl -s -o /dev/null " + base +
      "/ && break; sleep 0.05; done; " + "curl -s " + ShellQuote(base + "/services/LdsService?wsdl") +
      " | xmllint --noout - && echo wsdl ok; " + "python3 " +
      ShellQuote(std::string(fixtures) + "/lds/lds_client.py") + " " + base +
      " admin sample k-mtom; curl -s -u admin:sample " + base +
      "/contacts.htm | grep -o k-mtom; " + "curl -s -u admin:sample -X PUT " + service +
      " | grep -o 'Invalid HTTP method'; echo; " + post + ShellQuote(bogus) + " " + service +
      "; echo; " + post + ShellQuote(eval) + " -w ' %{http_code}' " + service + "; echo; " + post +
      ShellQuote(unknown) + " " + service + "; echo; " + post + ShellQuote(close) +
      " -w ' %{http_code}' " + service + "; echo; " + post + ShellQuote(packed) +
      " --compressed -D - " + service + " | tr -d '\\r' | grep -E '^Content-Encoding|ObjectID>' " +
      "| sed 's/[0-9]//g'; " +
      "curl -s -u admin:sample -H 'Content-Type: application/soap+xml' --data-binary @" +
      ShellQuote(idle12) + " " + service + " | grep -oE 'soap-envelope|<IdleResult/>'; " + post +
      ShellQuote(close7) + " --compressed -D - " + service +
      " | tr -d '\\r' | grep -E '^HTTP|^Content-Encoding|CloseSessionResult'; " +
      "kill -TERM $pid; wait $pid; echo rc=$?";
  const std::string out = RunCommand(script);
  // Each string is searched for on its own, so the order between strings is not checked, but the
  // lines inside one string must follow each other exactly. A new line printed by the client in
  // the middle of a block therefore breaks that block.
  const std::string expected[] = {
      "wsdl ok\n",
      "open 200\ncreate 200\nput 200\nload 200\nsecond lock true admin True\n"
      "sessionless lock 200 true True\nlocked put 500 Url locked:&#10;Url: x-db-obj://data/contact/0x",
      "sessionless put 200\nbad put 500 Unable to parse document data: \n"
      "plain put 500 Unable to read Data SOAP parameter: Format is not Multipart\n"
      "delete 200\nput field 200\nraw field 200 application/binary True\n"
      "mtom field 200 True\nsame id 200 None\nlocal field 500 Url schema not allowed\n"
      "delete field 200 None\nraw url image/png True\nraw odd application/binary b'q'\n"
      "base64 lines True\nmtom lock true admin image/png True\n"
      "locked put url 500 Url locked\nsessionless put url 200\n"
      "climbing put 500 Special path elements are prohibited in url\n"
      "raw deflate 500 Specified write mode cannot be used with deflate compression.\n"
      "failed load 500\nafter failed load 200\n"
      "delete x-app 500 Url schema not allowed\ndelete url 200\n"
      "unlock 200 None\nunlock again 500 Item not found\n"
      "unlock nosession 500 Unknown error\n"
      "run method 500 CurMethodResult not defined&#10;(x-app://contacts/contacts_service.js,   line 11)\n"
      "run async 200 <Result VALUE-TYPE=\"undefined\"/>\n"
      "run method <arg-1 VALUE-TYPE=\"string\">x</arg-1> 500 Too many arguments\n"
      "run method <arg-x VALUE-TYPE=\"string\">x</arg-x> 500 Invalid format\n"
      "run method <key VALUE-TYPE=\"string\">k-mtom</key> 500 CurMethodResult not defined",
      "unknown method 500 Unknown method: Nope\nunknown lib 500 Unknown code library: nolib\n"
      "eval 403 None\ncatalogs {200} True\nmod objects 200 True 1 True False\n"
      "mod objects later 200 ['<replica_objects>', '</replica_objects>']\n"
      "mod objects since 200 1\ndeleted objects 500 'trash_objects' not defined\n"
      "close 200\nclose again 500\n",
      "k-mtom\n",
      "Invalid HTTP method\n",
      "<Fault><faultcode>Server</faultcode><faultstring>No such method: Bogus</faultstring>"
      "</Fault>\n",
      " 403\n",  // Eval is the server administrator's
      "<faultstring>Unregistered object type: 'nope'</faultstring>",
      "<faultstring>Unknown error</faultstring></Fault> 500\n",
      "Content-Encoding: deflate\n\t\t\t<ObjectID></ObjectID>\n",
      "soap-envelope\n<IdleResult/>\n",
      "HTTP/1.1 200 OK\n\t\t\t<CloseSessionResult/>\n",  // never deflated
      "rc=0",
  };
  // EXPECT keeps the loop going, so one run reports every missing part, each with the full output
  // and what the server printed.
  for (const std::string& part : expected) {
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n---\n" << out << dir.ReadFile("out");
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data/deep/er/pic.png"));
  // This path is one level above the data directory; its absence shows that no request left a file
  // of that name outside it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data/deep/missing.txt"));
  // The first tab-separated column is cut off and carriage returns are dropped, so the texts below
  // start at the second column. The logs are joined in a fixed order, sessions first.
  const std::string logs = RunCommand("cd " + ShellQuote((dir.path() / "logs").string()) +
                                      " && cat auth-events*.log actions*.log deletions*.log | cut -f2- | tr -d '\\r'");
  EXPECT_NE(logs.find("login\tLDS\tadmin\t127.0.0.1\n"), std::string::npos) << logs;
  // A logout line has the same columns as a login line but an empty address, hence the tab right
  // before the line end.
  EXPECT_NE(logs.find("logout\tLDS\tadmin\t\n"), std::string::npos) << logs;
  // The python client's session, then the session 7 that Idle created.
  EXPECT_NE(logs.find("login\tLDS\tadmin\t127.0.0.1\nlogout\tLDS\tadmin\t\n"
                      "login\tLDS\tadmin\t127.0.0.1\nlogout\tLDS\tadmin\t\n"),
            std::string::npos)
      << logs;
  // The object's id varies from run to run, so the line is checked in two pieces: what stands
  // before the id here, and what follows the ".xml" next.
  EXPECT_NE(logs.find("SAVE\tx-db-obj://data/contact/0x"), std::string::npos) << logs;
  EXPECT_NE(logs.find(".xml\tx-app://contacts/contact.xmd\tadmin"), std::string::npos) << logs;
  EXPECT_NE(logs.find(".xml\t\tadmin\t127.0.0.1\n"), std::string::npos) << logs;  // DELETE
  EXPECT_NE(logs.find("DELETE OBJECT\tobject_url=x-db-obj://data/contact/0x"), std::string::npos)
      << logs;
}

}  // namespace
