// Reports and the call map in the real program: pages that `tarvo` serves
// on a request thread, checked with curl, python3 and headless Chromium.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// Starts the program on the folder's web pages, runs the shell commands
// (with $base the server's address) and stops the program.
std::string WithServer(const TempDir& dir, const std::string& settings,
                       const std::string& commands) {
  const uint16_t port = nettest::FreePort();
  const std::string ini = dir.WriteFile(
      "Tarvo.ini", "APP-ID: reports\nPORT: " + std::to_string(port) + "\nWEB-DIR: " +
                       (dir.path() / "web").string() + "\nLOG-DIR: " +
                       (dir.path() / "logs").string() + "\n" + settings);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // The first answer may take long on a busy machine: up to two minutes.
  return RunCommand(std::string(getenv("TARVO_BIN")) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                    ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; base=" + base +
                    "; for i in $(seq 2400); do curl -s -o /dev/null $base/ && break; sleep 0.05;"
                    " done; " +
                    commands + "; kill -TERM $pid; wait $pid");
}

// A request thread's calls while collecting: f opened and closed ten times
// in the file python3 reads, and the long text evaluated meanwhile left as
// its generated source file.
TEST(ReportProgramTest, CallMapOfARequest) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "web");
  const std::string tag = dir.path().filename().string();
  const std::string text = "6 * 7 /* " + tag + std::string(64, 'x') + " */";
  dir.WriteFile("web/default.htm", "ok");
  dir.WriteFile("web/callmap.htm",
                "<% CollectCallMap(true); function f(x) { return x + 1; }"
                " for (var i = 0; i < 10; i++) f(i); var v = eval('" +
                    text + "'); %><%= v %> <%= CollectCallMap(false) %>");
  const std::string out =
      WithServer(dir, "CODE-CACHE: 1\nCODE-CACHE-MIN-SIZE: 64\n", "curl -s $base/callmap.htm");
  const std::string prefix = "42 " + (dir.path() / "logs").string() + "/callmap-";
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out << dir.ReadFile("out");
  const std::string path = out.substr(3);
  EXPECT_EQ(RunCommand("python3 -c 'import json, sys\n"
                       "d = json.load(open(sys.argv[1]))\n"
                       "f = [i for i, x in enumerate(d[\"shared\"][\"frames\"]) if x[\"name\"] == "
                       "\"f\"]\n"
                       "e = [x[\"type\"] for p in d[\"profiles\"] for x in p[\"events\"] "
                       "if x[\"frame\"] in f]\n"
                       "print(len(f), e.count(\"O\"), e.count(\"C\"))' " +
                       ShellQuote(path)),
            "1 10 10");
  const std::string temp = std::string(getenv("TARVO_BIN")) + "/share/temp";
  const std::string gen = RunCommand("grep -l -F " + ShellQuote(tag) + " " + temp + "/*.gen");
  ASSERT_FALSE(gen.empty()) << "no generated source under " << temp;
  EXPECT_EQ(RunCommand("cat " + ShellQuote(gen)), text);
  std::filesystem::remove(gen);
}

// The Office HTML of a report page of the program in headless Chromium,
// checked as the print-form writer's files are (report_page_browser.py).
TEST(ReportProgramTest, ReportPageInChromium) {
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(fixtures, nullptr);
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "web");
  dir.WriteFile("web/default.htm", "ok");
  // The browser asks for the icon: a missing one is a console error.
  dir.WriteFile("web/favicon.ico", "");
  const std::string body =
      "'<STYLE NAME=\"Big Title\" FONT-SIZE=\"16\" BOLD=\"1\" ALIGN=\"center\"/>' +\n"
      "'<P CLASS=\"Big Title\">Big Title</P>' +\n"
      "'<TABLE TABLE-BORDER=\"double\" CELL-BORDER=\"single\">' +\n"
      "'<COLUMNS><COL WIDTH=\"20%\"/><COL WIDTH=\"40%\"/><COL WIDTH=\"40%\"/></COLUMNS>' +\n"
      "'<TR><TD HSPAN=\"2\">Wide</TD><TD SHADING=\"25\">Shaded</TD></TR>' +\n"
      "'<TR><TD>Left</TD><TD>Right</TD><TD>Привет, мир</TD></TR></TABLE></QARSO-PRINT>'";
  for (const auto& [page, root] : {std::pair{"report.htm", "<QARSO-PRINT>"},
                                   std::pair{"report_excel.htm",
                                             "<QARSO-PRINT TARGET-FORMAT=\"excel\">"}}) {
    dir.WriteFile(std::string("web/") + page,
                  "<% Response.ContentType = 'text/html; charset=utf-8';\n"
                  "Response.Write(ReportToHtml('" +
                      std::string(root) + "' +\n" + body + "));\n%>");
  }
  const std::string script =
      (std::filesystem::path(fixtures) / "../builtins/report_page_browser.py").string();
  const std::string out =
      WithServer(dir, "", "/usr/bin/python3 " + ShellQuote(script) + " $base " +
                              ShellQuote(dir.path().string()) + "; echo \"rc=$?\"");
  if (out.find("rc=77") != std::string::npos) GTEST_SKIP() << "no headless Chromium";
  EXPECT_NE(out.find("ok\nrc=0"), std::string::npos) << out << dir.ReadFile("out");
}

// The RTF of a full report from a page of the program: a landscape A4 page
// that unrtf reads, with the body's text in it.
TEST(ReportProgramTest, FullReportAsRtf) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "web");
  dir.WriteFile("web/default.htm", "ok");
  dir.WriteFile("web/report.rtf.htm",
                "<% Response.ContentType = 'application/rtf';\n"
                "Response.Write(ReportToRtf(BuildFullReport("
                "'<P>Quarterly</P><TABLE><COLUMNS><COL WIDTH=\"50%\"/><COL WIDTH=\"50%\"/>"
                "</COLUMNS><TR><TD>North</TD><TD>South</TD></TR></TABLE>')));\n%>");
  const std::string rtf = (dir.path() / "report.rtf").string();
  const std::string out = WithServer(
      dir, "", "curl -s -o " + ShellQuote(rtf) + " -w '%{http_code}' $base/report.rtf.htm");
  EXPECT_EQ(out, "200") << dir.ReadFile("out");
  const std::string bytes = dir.ReadFile("report.rtf");
  EXPECT_EQ(bytes.rfind("{\\rtf1", 0), 0u) << bytes.substr(0, 200);
  EXPECT_NE(bytes.find("\\lndscpsxn"), std::string::npos) << bytes.substr(0, 400);
  const std::string text = RunCommand("unrtf --text " + ShellQuote(rtf) + " 2>/dev/null");
  if (RunCommand("command -v unrtf").empty()) GTEST_SKIP() << "no unrtf";
  const size_t quarterly = text.find("Quarterly");
  ASSERT_NE(quarterly, std::string::npos) << text;
  EXPECT_LT(quarterly, text.find("North")) << text;
  EXPECT_LT(text.find("North"), text.find("South")) << text;
}

}  // namespace
