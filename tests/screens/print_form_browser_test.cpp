// The Office HTML of a fixture report in headless Chromium: the writer's
// files go to the build folder, print_form_browser.py checks them there.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/charset.h"
#include "screens/print_form.h"

namespace {

// The Cyrillic bytes go into the form as they are, so they must already be in the process code
// page. root_attrs follows the tag name directly and has to bring its own leading blank.
std::string ReportForm(const std::string& cyrillic, const std::string& root_attrs) {
  return "<QARSO-PRINT" + root_attrs +
         ">\n<STYLE NAME=\"Big Title\" FONT-SIZE=\"16\" BOLD=\"1\" ALIGN=\"center\"/>\n"
         "<P CLASS=\"Big Title\">Big Title</P>\n"
         "<TABLE TABLE-BORDER=\"double\" CELL-BORDER=\"single\">\n"
         "<COLUMNS><COL WIDTH=\"20%\"/><COL WIDTH=\"40%\"/><COL WIDTH=\"40%\"/></COLUMNS>\n"
         "<TR><TD HSPAN=\"2\">Wide</TD><TD SHADING=\"25\">Shaded</TD></TR>\n"
         "<TR><TD>Left</TD><TD>Right</TD><TD>" +
         cyrillic + "</TD></TR>\n</TABLE>\n</QARSO-PRINT>\n";
}

// The report written under the given code page and charset name.
void WriteReport(uint64_t code_page, const char* charset, const std::string& root_attrs,
                 const std::filesystem::path& file) {
  // The code page and the charset name are process-wide. Both are set before the form is built and
  // converted, so that the text's bytes and the settings agree.
  SetProcessCodePage(code_page);
  ProcessCharsetName = BmStr::FromText(charset);
  BmStr cyrillic;
  WideToCodePage(code_page, u"Привет, мир", -1, &cyrillic);
  const std::string form = ReportForm(std::string(cyrillic.Text(), cyrillic.length), root_attrs);
  BmBlock block;
  ASSERT_EQ(0, PrintFormTextToHtml(form.data(), form.size(), &block));
  BmStr html;
  block.DetachStr(&html);
  std::ofstream(file, std::ios::binary)
      .write(html.Text(), static_cast<std::streamsize>(html.length));
}

TEST(PrintFormBrowserTest, WordAndExcelInChromium) {
  const char* bin = std::getenv("TARVO_BIN");
  const char* fixtures = std::getenv("TARVO_FIXTURES");
  // The skip has to come before the paths below, since a path cannot be built from a null pointer.
  if (bin == nullptr || fixtures == nullptr) GTEST_SKIP() << "run through ctest";
  const std::filesystem::path folder = std::filesystem::path(bin).parent_path() / "print_forms";
  std::filesystem::create_directories(folder);
  WriteReport(1251, "windows-1251", "", folder / "report_word.html");
  WriteReport(65001, "utf-8", " TARGET-FORMAT=\"excel\"", folder / "report_excel.html");
  // Leaves an empty charset name to whatever runs later in this process; the code page stays at
  // 65001 from the second report.
  ProcessCharsetName = BmStr();
  const std::string script =
      (std::filesystem::path(fixtures) / "../screens/print_form_browser.py").string();
  const int status = std::system(("/usr/bin/python3 " + script + " " + folder.string()).c_str());
  // system() returns a wait status, so the exit code may be taken from it only once a normal exit
  // is established.
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 77 counts as a skip, so a machine without the browser does not fail the test.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no headless Chromium";
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
