// Office HTML of forms with hostile style, class and font names, served by
// the program and opened in headless Chromium (print_form_names_browser.py),
// for the Word and the Excel target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// The text as an attribute value of the form.
std::string XmlAttr(const std::string& text) {
  // One pass over the input, so the ampersand of an added entity is not escaped again: a<b gives
  // a&lt;b. An apostrophe passes unchanged, which is enough because the form puts its attribute
  // values in double quotes.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Paragraphs s<n> of a bold class and f<n> of a font for each name, then a
// 9 pt table.
std::string HostileForm(const std::string& root_attrs) {
  // A name's position is the number in its paragraphs' text: "a;b" is at index 4 and shows up as
  // s4 and f4. Inserting a name in the middle renumbers those after it.
  const std::vector<std::string> names = {
      "q\"uote",
      "<img src=x onerror=alert(1)>",
      "</style><script>alert(2)</script>",
      "a{}b",
      "a;b",
      "a\\b",
      "n\"onmouseover=\"document.title='XSS'\"",
      "x\" onclick=\"alert(3)\" y=\"",
      "z{color:red}</style><style>p{display:none}",
  };
  std::string form = "<QARSO-PRINT" + root_attrs + ">";
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string name = XmlAttr(names[i]);
    // The style and the paragraph's class take the same escaped text, so after parsing they still
    // name each other; the second paragraph uses the name as a font without any style.
    form += "<STYLE NAME=\"" + name + "\" BOLD=\"1\"/>";
    form += "<P CLASS=\"" + name + "\">s" + std::to_string(i) + "</P>";
    form += "<P FONT-NAME=\"" + name + "\">f" + std::to_string(i) + "</P>";
  }
  form +=
      "<TABLE FONT-SIZE=\"9\"><COLUMNS><COL WIDTH=\"100%\"/></COLUMNS>"
      "<TR><TD>cell</TD></TR></TABLE></QARSO-PRINT>";
  return form;
}

TEST(PrintFormNamesProgramTest, HostileNamesStayNamesInChromium) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "web");
  dir.WriteFile("web/default.htm", "ok");
  // Browsers ask for this icon on their own; the empty file gives that request something to find.
  dir.WriteFile("web/favicon.ico", "");
  std::string pages;
  // Each target gets its own form file and a page that loads it by file URL and converts it when
  // requested. The page names are collected with a leading blank, so that they follow the base
  // address below as separate arguments.
  for (const auto& [name, root] :
       {std::pair<std::string, std::string>{"word", ""}, {"excel", " TARGET-FORMAT=\"excel\""}}) {
    const std::string form = dir.WriteFile(name + ".xml", HostileForm(root));
    dir.WriteFile("web/" + name + ".htm",
                  "<% Response.ContentType = 'text/html; charset=utf-8';\n"
                  "Response.Write(ReportToHtml(LoadUrlText('file://" +
                      form + "')));\n%>");
    pages += " " + name + ".htm";
  }
  const uint16_t port = nettest::FreePort();
  const std::string ini =
      dir.WriteFile("Tarvo.ini", "APP-ID: names\nPORT: " + std::to_string(port) +
                                     "\nWEB-DIR: " + (dir.path() / "web").string() +
                                     "\nLOG-DIR: " + (dir.path() / "logs").string() + "\n");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string script =
      (std::filesystem::path(fixtures) / "../screens/print_form_names_browser.py").string();
  // The shell starts the server in the background and asks for the front page up to 2400 times
  // with pauses of 0.05 s, about two minutes. The script's exit code is echoed before the kill,
  // because $? would otherwise hold the status of a later command.
  const std::string out =
      RunCommand(std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                 ShellQuote((dir.path() / "out").string()) +
                 " 2>&1 & pid=$!; for i in $(seq 2400); do " + "curl -s -o /dev/null " + base +
                 "/ && break; sleep 0.05; done; /usr/bin/python3 " + ShellQuote(script) + " " +
                 base + pages + " 2>&1; echo \"rc=$?\"; kill -TERM $pid; " + "wait $pid");
  if (out.find("rc=77") != std::string::npos) GTEST_SKIP() << "no headless Chromium";
  EXPECT_NE(out.find("ok\nrc=0"), std::string::npos) << out << dir.ReadFile("out");
}

}  // namespace
