// Real workbooks end to end: files written by openpyxl and xlwt, fetched
// with format=excel through the in-process Excel that start-up registers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/wide_lower_case_map.h"
#include "documents_fixture.h"
#include "host/disk_files.h"
#include "host/excel_automation.h"
#include "platform/ole_class_registry.h"
#include "support/command_peer.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"

namespace {

// argv[1] the path, argv[2] "xlsx" or "xls": two sheets holding non-ASCII
// text, markup characters, numbers, booleans, a date and an error value.
constexpr char kWriter[] = R"PY(
import sys, datetime
path, kind = sys.argv[1], sys.argv[2]
rows = [['Id', 'Full Name', None], [1, 'Жёлтый <b> & "q"', True], [2.5, False, None]]
when = datetime.datetime(2024, 3, 15, 13, 45, 30)
if kind == 'xlsx':
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = 'Data "q" & a'
    for row in rows: ws.append(row)
    ws['C3'] = '#N/A'
    ws['A4'] = when
    wb.create_sheet('Two')['B2'] = 'x'
else:
    import xlwt
    wb = xlwt.Workbook(encoding='utf-8')
    ws = wb.add_sheet('Data "q" & a')
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            if v is not None: ws.write(r, c, v)
    ws.row(2).set_cell_error(2, 0x2A)
    ws.write(3, 0, when, xlwt.easyxf(num_format_str='yyyy-mm-dd hh:mm:ss'))
    wb.add_sheet('Two').write(1, 1, 'x')
wb.save(path)
)PY";

// Both kinds of book must convert to exactly this text. The '#N/A' cell comes out empty, the date
// gets a TYPE attribute and a zone offset, and quotes are escaped in the sheet name but not in
// cell text. Sheet 'Two' holds B2 alone, yet its grid starts at A1, so 'x' follows three empty
// cells.
constexpr char kWorkbookXml[] =
    "<workbook>\r\n"
    "<worksheet name=\"Data &quot;q&quot; &amp; a\"><row>\r\n"
    "<cell>Id</cell>\r\n<cell>Full Name</cell>\r\n<cell></cell>\r\n</row>\r\n"
    "<row>\r\n<cell>1</cell>\r\n<cell>Жёлтый &lt;b&gt; &amp; \"q\"</cell>\r\n"
    "<cell>true</cell>\r\n</row>\r\n"
    "<row>\r\n<cell>2.5</cell>\r\n<cell>false</cell>\r\n<cell></cell>\r\n</row>\r\n"
    "<row>\r\n<cell TYPE=\"date\">2024-03-15T13:45:30+00:00</cell>\r\n<cell></cell>\r\n"
    "<cell></cell>\r\n</row>\r\n"
    "</worksheet>\r\n"
    "<worksheet name=\"Two\"><row>\r\n<cell></cell>\r\n<cell></cell>\r\n</row>\r\n"
    "<row>\r\n<cell></cell>\r\n<cell>x</cell>\r\n</row>\r\n</worksheet>\r\n"
    "</workbook>\r\n";

class ExcelWorkbookFetchTest : public DocumentsTest {
 protected:
  // The code page and the lower-case table are set before any fetch, since the expected text holds
  // Cyrillic and one test asks for lower-case names.
  void SetUp() override {
    DocumentsTest::SetUp();
    SetProcessCodePage(65001);
    ASSERT_EQ(LoadLowerCaseMapping(), 0);
    RegisterExcelAutomation();
    logs_ = std::filesystem::path(TextOfStr(GetAppDirectoryPath())) / "Logs";
    // True only when this call made the directory, which is what lets TearDown decide whether to
    // remove it.
    made_logs_ = std::filesystem::create_directory(logs_);
    // A copy left by an earlier run would otherwise be read as the result of a conversion that
    // wrote nothing.
    std::filesystem::remove(logs_ / "excel.xml");
  }
  void TearDown() override {
    std::filesystem::remove(logs_ / "excel.xml");
    // Other test programs beside this one may have put their logs in it.
    std::error_code ignored;
    // The overload with an error code reports a directory that is not empty instead of throwing.
    if (made_logs_) std::filesystem::remove(logs_, ignored);
    UnregisterOleClass(u"Excel.Application");
    DocumentsTest::TearDown();
  }

  // Runs the Python script with the target path and kind. Since stderr is joined to stdout, a
  // traceback or a missing module makes the output non-empty and fails the expectation with its
  // text.
  void WriteBook(const std::string& name, const char* kind) {
    const std::string program = dir_.WriteFile("write.py", kWriter);
    EXPECT_EQ(RunCommand("/usr/bin/python3 " + ShellQuote(program) + " " +
                         ShellQuote((dir_.path() / name).string()) + " " + kind + " 2>&1"),
              "");
  }
  // The XML the conversion wrote (its copy in Logs), checked by xmllint.
  std::string ConvertedXml() {
    // If the file is missing, the string stays empty and xmllint's complaint fails the check as
    // well.
    std::ifstream copy(logs_ / "excel.xml", std::ios::binary);
    std::string xml((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote((logs_ / "excel.xml").string()) + " 2>&1"),
              "");
    return xml;
  }

  std::filesystem::path logs_;
  bool made_logs_ = false;
  // The expected dates end in +00:00, so the zone is pinned for the whole life of the fixture.
  ScopedTimeZone utc_{"UTC"};
};

TEST_F(ExcelWorkbookFetchTest, XlsxAndXlsGiveTheSameWorkbookDocument) {
  for (const auto& [name, kind] : {std::pair{"book.xlsx", "xlsx"}, std::pair{"book.xls", "xls"}}) {
    SCOPED_TRACE(name);
    WriteBook(name, kind);
    // Made anew for each book, so the count below covers one conversion.
    ScopedLogCapture log;
    XmDoc* doc = nullptr;
    ASSERT_EQ(Fetch(FileUrl(name), &doc, false, "format=excel"), 0) << LastError();
    DocRef ref = DocRef::Adopt(doc);
    EXPECT_EQ(ConvertedXml(), kWorkbookXml);
    EXPECT_EQ(TextOfStr(doc->TopElem()->FormElem->GetName()), "workbook");
    EXPECT_EQ(doc->TopElem()->Children.count, 2u);
    // 10 is VT_ERROR, the type of the '#N/A' cell in C3. One such line per book shows that the
    // cell was met and reported, although the XML shows it merely as empty.
    size_t unknown = 0;
    for (const CapturedLogLine& line : log.All()) {
      unknown += line.text.starts_with("Unknown VARIANT type: 10") ? 1 : 0;
    }
    EXPECT_EQ(unknown, 1u);  // the error cell
  }
}

// With header-line=1 the first row supplies element names instead of data. 'Id' becomes id, 'Full
// Name' has a space and so becomes elem001 after its column index 1, and the empty third heading
// becomes undefined. The document is then the first sheet alone, with worksheet as its top
// element, and the date loses its TYPE attribute.
TEST_F(ExcelWorkbookFetchTest, HeaderLineNamesTheColumns) {
  WriteBook("book.xls", "xls");
  XmDoc* doc = nullptr;
  ASSERT_EQ(
      Fetch(FileUrl("book.xls"), &doc, false, "format=excel;header-line=1;lower-case-names=1"), 0)
      << LastError();
  DocRef ref = DocRef::Adopt(doc);
  EXPECT_EQ(ConvertedXml(),
            "<worksheet name=\"Data &quot;q&quot; &amp; a\">"
            "<row>\r\n<id>1</id>\r\n<elem001>Жёлтый &lt;b&gt; &amp; \"q\"</elem001>\r\n"
            "<undefined>true</undefined>\r\n</row>\r\n"
            "<row>\r\n<id>2.5</id>\r\n<elem001>false</elem001>\r\n<undefined></undefined>\r\n"
            "</row>\r\n"
            "<row>\r\n<id>2024-03-15T13:45:30+00:00</id>\r\n<elem001></elem001>\r\n"
            "<undefined></undefined>\r\n</row>\r\n"
            "</worksheet>\r\n");
  EXPECT_EQ(TextOfStr(doc->TopElem()->FormElem->GetName()), "worksheet");
}

}  // namespace
