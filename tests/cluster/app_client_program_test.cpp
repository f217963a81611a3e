// The application client between two real programs on loopback: scripts of
// the calling node (qa_client.js) call the code library of the remote node
// (qa_remote.js) synchronously, follow remote tasks through their progress
// to their end, kill them and find them by name; a python3 SOAP client
// reads the remote node's raw status replies.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "node_program.h"

namespace {

namespace fs = std::filesystem;
using namespace clustertest;

// A node whose client API admits the administrator login admin:pw, with
// the client-API form and the two code libraries in its design folder.
struct ApiNode : NodeProgram {
  ApiNode() : NodeProgram("") {
    const fs::path fixtures = getenv("TARVO_FIXTURES") != nullptr ? getenv("TARVO_FIXTURES") : "";
    const fs::path design = dir.path() / "prog" / "app";
    fs::copy_file(fixtures / "app" / "qa_client_api.xmd", design / "qa_client_api.xmd");
    for (const char* lib : {"qa_client.js", "qa_remote.js"}) {
      fs::copy_file(fixtures / "cluster" / lib, design / lib);
    }
    dir.WriteFile("Tarvo.ini",
                  dir.ReadFile("Tarvo.ini") + "LDS-ADMIN-LOGIN: admin\nLDS-ADMIN-PASSWORD: pw\n");
  }
};

// The Result text of a client-API reply, or its fault string.
constexpr char kReplyText[] =
    "import sys, xml.etree.ElementTree as E\n"
    "try:\n"
    "    found = [e.text or '' for e in E.fromstring(sys.stdin.read()).iter()\n"
    "             if e.tag.split('}')[-1] in ('Result', 'faultstring')]\n"
    "except E.ParseError:\n"
    "    found = []\n"
    "print(found[0] if found else 'no reply')\n";

std::string Post(const ApiNode& node, const std::string& operation, const std::string& content) {
  const std::string envelope =
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><" +
      operation + ">" + content + "</" + operation + "></soap:Body></soap:Envelope>";
  return "curl -s -u admin:pw -H 'Content-Type: application/soap+xml' --data-binary " +
         ShellQuote(envelope) + " " + node.base + "api/qarso/" + operation;
}

std::string Arg(int index, const std::string& text) {
  const std::string name = "arg-" + std::to_string(index);
  return "<" + name + " VALUE-TYPE=\"string\">" + text + "</" + name + ">";
}

// A scenario of qa_client.js on the client node; the remote node's
// address is its first argument.
std::string Scenario(const ApiNode& client, const ApiNode& remote, const std::string& method,
                     const std::string& more_args = "") {
  return Post(client, "CallMethod",
              "<LibName>x-app://app/qa_client.js</LibName><MethodName>" + method +
                  "</MethodName><ArgData>" + Arg(0, "127.0.0.1:" + remote.port) + more_args +
                  "</ArgData>") +
         " | python3 -c " + ShellQuote(kReplyText) + "; ";
}

std::string StartRemote(const ApiNode& remote, const std::string& method, const std::string& arg) {
  return Post(remote, "CallMethodAsync",
              "<LibName>x-app://app/qa_remote.js</LibName><MethodName>" + method +
                  "</MethodName><ArgData>" + Arg(0, arg) + "</ArgData>") +
         " >/dev/null; ";
}

TEST(AppClientProgramTest, CallsFollowsKillsAndFindsRemoteMethods) {
  ApiNode remote;
  ApiNode client;
  const std::string gate = (client.dir.path() / "gate").string();
  const std::string out = RunCommand(
      remote.StartDetached() + client.StartDetached() + Scenario(client, remote, "Sync") +
      Scenario(client, remote, "Progress", Arg(1, gate)) + Scenario(client, remote, "KillIt") +
      Scenario(client, remote, "Failing", Arg(1, "FailUser") + Arg(2, "&lt;b&gt;&amp;")) +
      Scenario(client, remote, "Failing", Arg(1, "Fail") + Arg(2, "")) +
      StartRemote(remote, "Hold", "one") + StartRemote(remote, "Hold", "two") +
      Scenario(client, remote, "ByName") + client.StopDetached() + remote.StopDetached());
  EXPECT_EQ(out,
            "5 a<b&c one 7\n"
            "running=true inner=undefined progress=outer,copying,4,1,a<b inner=inner,c&d "
            "levels=3 running=false result=undefined desc=\n"
            "was=true running=false result=undefined desc=Action cancelled\n"
            "running=false result=undefined desc=<b>&\n"
            "running=false result=undefined desc=Error calling server method Fail()\n---\n"
            "NoSuchFunction() not defined\n(x-app://app/qa_remote.js,   line 35)\n"
            "other=undefined method=undefined one=true,Action cancelled two=true,Action "
            "cancelled then=undefined")
      << client.dir.ReadFile("out") << remote.dir.ReadFile("out");
}

// Every call carries its own client's login, whatever ran before it in the
// calling process: the remote node's answer to a good login (a session
// cookie among others) never serves a later client with a wrong login or
// none, synchronous or asynchronous, nor a task's look-up.
TEST(AppClientProgramTest, EveryCallIsAuthenticatedByItsOwnLogin) {
  ApiNode remote;
  ApiNode client;
  struct Row {
    const char* login;
    const char* password;
    const char* answer;
  };
  const Row rows[] = {
      {"admin", "wrong", "refused"}, {"admin", "pw", "zz"},      {"admin", "wrong", "refused"},
      {"", "", "refused"},           {"stranger", "pw", "refused"}, {"admin", "", "refused"},
      {"admin", "pw", "zz"},         {"ADMIN", "PW", "refused"},  {"", "", "refused"},
  };
  std::string script;
  std::string expected;
  for (const Row& row : rows) {
    script += Scenario(client, remote, "Login", Arg(1, row.login) + Arg(2, row.password));
    expected += std::string(row.answer) + "\n";
  }
  const std::string gate = (client.dir.path() / "gate").string();
  const std::string out =
      RunCommand(remote.StartDetached() + client.StartDetached() + script +
                 Scenario(client, remote, "TaskLogins", Arg(1, gate)) +
                 Scenario(client, remote, "Login", Arg(1, "") + Arg(2, "")) +
                 client.StopDetached() + remote.StopDetached());
  EXPECT_EQ(out, expected +
                     "running=true async=refused byname=refused "
                     "running=false result=undefined desc=\n"
                     "refused")
      << client.dir.ReadFile("out") << remote.dir.ReadFile("out");
}

// A client handed to a restricted script as a scope object: each of its
// members answers as the constructor does there, and no request leaves.
TEST(AppClientProgramTest, ARestrictedScriptCannotUseAClientItIsGiven) {
  ApiNode client;
  // A listener that records every connection in place of a remote node.
  const std::string seen = (client.dir.path() / "seen").string();
  const std::string port = std::to_string(nettest::FreePort());
  const std::string listener =
      "import socket, sys\n"
      "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(8)\n"
      "open(sys.argv[2] + '.ready', 'w').close()\n"
      "while True:\n"
      "    c, _ = s.accept(); open(sys.argv[2], 'a').write('connection\\n'); c.close()\n";
  const std::string out = RunCommand(
      "(python3 -c " + ShellQuote(listener) + " " + port + " " + ShellQuote(seen) +
      " & echo $! > " + ShellQuote(seen + ".pid") + "); for i in $(seq 2400); do test -e " +
      ShellQuote(seen + ".ready") + " && break; sleep 0.05; done; " + client.StartDetached() +
      Post(client, "CallMethod",
           "<LibName>x-app://app/qa_client.js</LibName><MethodName>Sandboxed</MethodName>"
           "<ArgData>" +
               Arg(0, "127.0.0.1:" + port) + "</ArgData>") +
      " | python3 -c " + ShellQuote(kReplyText) + "; " + client.StopDetached() +
      "kill $(cat " + ShellQuote(seen + ".pid") + "); cat " + ShellQuote(seen) +
      " 2>/dev/null; echo end");
  // The last call, made outside the restricted script, reaches the listener.
  EXPECT_EQ(out, "21 21 21 21 21 21 21 21 refused\nconnection\nend") << client.dir.ReadFile("out");
}

// A python3 SOAP client on the remote node: a failing task's first status
// reply after its end carries the escaped user text, the next answers the
// missing task.
constexpr char kRawStatus[] =
    "import base64, re, sys, time, urllib.request, urllib.error\n"
    "base = sys.argv[1]\n"
    "def post(op, inner):\n"
    "    body = ('<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">'\n"
    "            '<soap:Body><%s>%s</%s></soap:Body></soap:Envelope>' % (op, inner, op))\n"
    "    req = urllib.request.Request(base + 'api/qarso/' + op, body.encode(), {\n"
    "        'Content-Type': 'application/soap+xml',\n"
    "        'Authorization': 'Basic ' + base64.b64encode(b'admin:pw').decode()})\n"
    "    try:\n"
    "        return urllib.request.urlopen(req, timeout=60).read().decode()\n"
    "    except urllib.error.HTTPError as e:\n"
    "        return 'HTTP %d %s' % (e.code, e.headers.get('X-Error-Message'))\n"
    "reply = post('CallMethodAsync', '<LibName>x-app://app/qa_remote.js</LibName>'\n"
    "             '<MethodName>FailUser</MethodName><ArgData>'\n"
    "             '<arg-0 VALUE-TYPE=\"string\">&lt;b&gt;&amp;</arg-0></ArgData>')\n"
    "tid = '<TrackingID>%s</TrackingID>' % re.search('<TrackingID>(.*)</TrackingID>', "
    "reply).group(1)\n"
    "for _ in range(1200):\n"
    "    status = post('GetAsyncMethodStatus', tid)\n"
    "    if '<IsRunning>0' in status: break\n"
    "    time.sleep(0.1)\n"
    "print(re.search('<GetAsyncMethodStatusResponse[^>]*>(.*)</GetAsyncMethodStatusResponse>',\n"
    "                status).group(1))\n"
    "print(post('GetAsyncMethodStatus', tid))\n";

TEST(AppClientProgramTest, AFailedTasksStatusIsEscapedAndDeliveredOnce) {
  ApiNode remote;
  const std::string out =
      RunCommand(remote.StartDetached() + "python3 -c " + ShellQuote(kRawStatus) + " " +
                 ShellQuote(remote.base) + "; " + remote.StopDetached());
  EXPECT_EQ(out,
            "<IsRunning>0</IsRunning><ErrorCode></ErrorCode><ErrorText>&lt;b&gt;&amp;</ErrorText>"
            "<IsUserFriendlyErrorText>1</IsUserFriendlyErrorText>\n"
            "HTTP 500 Item not found")
      << remote.dir.ReadFile("out");
}

}  // namespace
