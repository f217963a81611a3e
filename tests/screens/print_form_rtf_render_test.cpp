// RTF of fixture reports read by real word processors: unrtf parses every
// output, LibreOffice turns a portrait and a landscape report into PDF,
// and poppler's tools tell the pages' size and text. The files (RTF, PDF
// and PNG pages) stay in the build folder to be looked at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "host/disk_service_hooks.h"
#include "screens/print_form.h"
#include "support/command_peer.h"
#include "util/file_url_scheme.h"

namespace {

namespace fs = std::filesystem;

// A bordered table with a wide Cyrillic cell and a fragment in a cell, a
// page field, a picture and a fragment with its own fonts and colours.
std::string RtfReportForm(bool landscape) {
  return std::string("<QARSO-PRINT") + (landscape ? " LANDSCAPE=\"1\"" : "") +
         ">\n"
         "<STYLE NAME=\"Title\" FONT-SIZE=\"16\" BOLD=\"1\" ALIGN=\"center\"/>\n"
         "<STYLE NAME=\"Heading 1\" FONT-NAME=\"Liberation Serif\" FONT-SIZE=\"14\"/>\n"
         "<HEADER>Running head</HEADER>\n"
         "<P CLASS=\"Title\">Quarterly report</P>\n"
         "<P CLASS=\"Heading 1\" TEXT-COLOR=\"#C00000\">Page <FIELD VALUE=\"PAGE\"/></P>\n"
         "<TABLE TABLE-BORDER=\"double\" CELL-BORDER=\"single\">\n"
         "<COLUMNS><COL WIDTH=\"10zr\"/><COL WIDTH=\"50%\"/><COL WIDTH=\"50%\"/></COLUMNS>\n"
         "<TR MIN-HEIGHT=\"20\"><TD>Alpha</TD><TD BK-COLOR=\"#E0E0FF\">Beta</TD>"
         "<TD>Gamma</TD></TR>\n"
         "<TR><TD>Delta</TD><TD HSPAN=\"2\"><P BOLD=\"1\">Привет, мир</P></TD></TR>\n"
         "<TR><TD>Epsilon</TD><TD><RTF><![CDATA[{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset204 "
         "Liberation Sans;}}\\f0 Zeta}]]></RTF></TD><TD SHADING=\"25\">Omega</TD></TR>\n"
         "</TABLE>\n"
         "<P>Picture:</P><IMG SRC=\"tiny.jpg\"/>\n"
         "<RTF><![CDATA[{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset204 "
         "Liberation Mono;}}{\\colortbl;\\red255\\green0\\blue0;}{\\stylesheet{\\s1 Normal;}}"
         "\\pard\\s1\\f0\\cf1 Fragment \\'c4\\'e0 text\\par}]]></RTF>\n"
         "<P>Конец</P>\n"
         "</QARSO-PRINT>\n";
}

class PrintFormRtfRenderTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("TARVO_BIN");
    const char* fixtures = std::getenv("TARVO_FIXTURES");
    if (bin == nullptr || fixtures == nullptr) GTEST_SKIP() << "run through ctest";
    folder_ = fs::path(bin).parent_path() / "print_forms_rtf";
    fs::remove_all(folder_ / "out");
    fs::create_directories(folder_ / "out");
    fixtures_ = fs::weakly_canonical(fs::path(fixtures) / "../screens/fixtures");
    SetProcessCodePage(65001);
    InstallDiskServiceHooks();
    (void)RegisterFileUrlScheme();  // 3 once it is registered
  }

  // The report written to <folder>/<name>.rtf.
  void WriteReport(bool landscape, const std::string& name) {
    PrintFormDoc doc;
    const std::string form = RtfReportForm(landscape);
    ASSERT_EQ(0, ParsePrintFormBytes(&doc, form.data(), form.size()));
    ASSERT_EQ(0, doc.sourceUrl.Parse(("file://" + (fixtures_ / "report.xml").string()).c_str(),
                                     BmUrl::Empty()));
    BmBlock block;
    ASSERT_EQ(0, WritePrintFormRtf(&doc, &block));
    const std::string rtf(reinterpret_cast<const char*>(block.data), block.size);
    ASSERT_NE(std::string::npos, rtf.find("\\jpegblip")) << "the picture did not load";
    std::ofstream(folder_ / (name + ".rtf"), std::ios::binary) << rtf;
  }

  std::string Path(const std::string& file) const { return ShellQuote((folder_ / file).string()); }

  fs::path folder_;
  fs::path fixtures_;
};

// The texts in order in the page's text, each after the one before.
void ExpectInOrder(const std::string& text, std::initializer_list<const char*> parts) {
  size_t at = 0;
  for (const char* part : parts) {
    const size_t found = text.find(part, at);
    ASSERT_NE(std::string::npos, found) << part << " after offset " << at << " in:\n" << text;
    at = found + 1;
  }
}

TEST_F(PrintFormRtfRenderTest, UnrtfAndLibreOfficeReadTheReports) {
  WriteReport(false, "portrait");
  WriteReport(true, "landscape");
  // Broken fragments and cells past the columns leave a document that reads.
  const std::string broken =
      "<QARSO-PRINT><RTF>{\\rtf1 {\\b cut}\\" + std::string(2000, 'a') +
      "</RTF><RTF>x}}}{y</RTF><RTF>{\\fonttbl{\\f0 Open</RTF><TABLE><COLUMNS>"
      "<COL WIDTH=\"100%\"/></COLUMNS><TR><TD>Alpha</TD><TD>lost</TD></TR></TABLE>"
      "<P>Omega</P></QARSO-PRINT>";
  BmBlock block;
  ASSERT_EQ(0, PrintFormTextToRtf(broken.data(), broken.size(), {}, &block));
  std::ofstream(folder_ / "broken.rtf", std::ios::binary)
      .write(reinterpret_cast<const char*>(block.data), static_cast<std::streamsize>(block.size));
  const std::string broken_text = RunCommand("unrtf --text " + Path("broken.rtf") + " 2>&1");
  ExpectInOrder(broken_text, {"cut", "x", "Alpha", "Omega"});
  EXPECT_EQ(std::string::npos, broken_text.find("lost"));
  for (const char* name : {"portrait", "landscape", "broken"}) {
    SCOPED_TRACE(name);
    const std::string rtf = Path(std::string(name) + ".rtf");
    const std::string text = RunCommand("unrtf --text " + rtf + " 2>/dev/null");
    EXPECT_EQ("0", RunCommand("unrtf --text " + rtf + " >/dev/null 2>&1; echo $?"));
    if (std::string(name) == "broken") continue;
    ExpectInOrder(text, {"Quarterly report", "Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta",
                         "Omega", "Fragment"});
  }
  if (RunCommand("command -v soffice").empty()) GTEST_SKIP() << "no LibreOffice";
  // LibreOffice's first start on a fresh profile is slow on a loaded
  // machine: the time-out only stops a hung converter.
  const std::string profile = "file://" + (folder_ / "lo_profile").string();
  const std::string convert =
      "cd " + ShellQuote(folder_.string()) +
      " && timeout 900 soffice -env:UserInstallation=" + ShellQuote(profile) +
      " --headless --convert-to pdf --outdir out portrait.rtf " +
      "landscape.rtf >out/soffice.log 2>&1; echo $?";
  ASSERT_EQ("0", RunCommand(convert)) << RunCommand("cat " + Path("out/soffice.log"));
  for (const char* name : {"portrait", "landscape"}) {
    SCOPED_TRACE(name);
    const std::string pdf = Path(std::string("out/") + name + ".pdf");
    const std::string info = RunCommand("pdfinfo " + pdf);
    double width = 0;
    double height = 0;
    const size_t line = info.find("Page size:");
    ASSERT_NE(std::string::npos, line) << info;
    ASSERT_EQ(2, std::sscanf(info.c_str() + line, "Page size: %lf x %lf", &width, &height));
    if (std::string(name) == "landscape") std::swap(width, height);
    EXPECT_NEAR(595.3, width, 1) << info;
    EXPECT_NEAR(841.9, height, 1) << info;
    const std::string text = RunCommand("pdftotext -layout " + pdf + " -");
    // The blank after "Page" comes before the page number's field.
    ExpectInOrder(text,
                  {"Running head", "Quarterly report", "Page 1", "Alpha", "Beta", "Gamma", "Delta",
                   "Привет, мир", "Epsilon", "Zeta", "Omega", "Picture:", "Fragment", "Конец"});
    EXPECT_EQ("0", RunCommand("pdftoppm -png -r 40 " + pdf + " " +
                              Path(std::string("out/") + name) + "; echo $?"));
    EXPECT_TRUE(fs::exists(folder_ / "out" / (std::string(name) + "-1.png")));
  }
}

}  // namespace
