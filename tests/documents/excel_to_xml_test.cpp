// Workbooks through the automation object: the calls made, the XML
// written, and that Excel quits, every object is released and the
// temporary file goes on every path.
#include "documents/excel_to_xml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "base/bm_block.h"
#include "base/charset.h"
#include "base/t_read_buf_file.h"
#include "base/wide_lower_case_map.h"
#include "documents_fixture.h"
#include "fake_excel.h"
#include "host/bm_thread.h"
#include "host/disk_files.h"
#include "scriptlib/js_task_progress.h"
#include "scriptlib/js_thread.h"
#include "support/command_peer.h"
#include "support/log_capture.h"

namespace {

// Conversions run against a fake Excel, which supplies the sheets and logs each call made to it.
// Tests fill excel_, call Convert, then compare xml_ and the log and finish with ExpectEnded. A
// test that converts more than once has to clear the log in between, because ExpectEnded wants
// exactly one Quit.
class ExcelToXmlTest : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    // Code page 65001 is UTF-8.
    SetProcessCodePage(65001);
    ASSERT_EQ(LoadLowerCaseMapping(), 0);  // as the server's start-up does
  }

  // The converter's status; xml_ gets its text, checked by xmllint on 0.
  int Convert(bool header, bool lower = false) {
    const std::string input = "WORKBOOK BYTES";
    TReadBufFile stream(input.data(), input.size());
    BmBlock block;
    const int status = ConvertExcelToXml(&stream, &block, header, lower, nullptr);
    xml_.assign(reinterpret_cast<const char*>(block.data), block.size);
    // The bytes are compared only if the fake was asked to open something; otherwise both sides
    // are empty. The stream's content is not a real workbook, as the cells come from the fake's
    // sheets.
    EXPECT_EQ(excel_.opened_bytes, excel_.opened_path.empty() ? "" : input);
    EXPECT_FALSE(excel_.opened_path.empty() && std::filesystem::exists(excel_.opened_path));
    if (!excel_.opened_path.empty()) {
      // This check comes before the status is looked at, so the temporary file must be gone after
      // failed conversions as well.
      EXPECT_FALSE(std::filesystem::exists(excel_.opened_path)) << "temporary file left";
    }
    if (status == 0) {
      const std::string path = dir_.WriteFile("check.xml", xml_);
      // Standard error is joined to the output and xmllint is silent on well-formed input, so
      // anything at all in the result is a failure.
      EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(path) + " 2>&1"), "") << xml_;
    }
    return status;
  }
  // Excel quit once, after everything else, and nothing is held.
  void ExpectEnded() {
    EXPECT_EQ(excel_.CountOf("Quit()"), 1u);
    // Quit being last in the log also shows that no workbook or sheet was called after it.
    EXPECT_EQ(excel_.log.back(), "Quit()");
    EXPECT_TRUE(excel_.AllReleased());
  }
  FakeExcel::Sheet& AddSheet(const std::string& name, int32_t rows, int32_t columns) {
    // The two ones start the used range at A1; rows and columns are its size, not its last row and
    // column. A test can move the start through first_row and first_column.
    excel_.sheets.push_back({name, 1, 1, rows, columns, {}});
    return excel_.sheets.back();
  }

  FakeExcel excel_;
  std::string xml_;
};

TEST_F(ExcelToXmlTest, WorkbookModeWritesEverySheetInOrder) {
  FakeExcel::Sheet& first = AddSheet("One", 2, 2);
  first.cells[{1, 1}] = FakeExcel::Str(u"a<b");
  first.cells[{1, 2}] = FakeExcel::Of(VT_R8, 1.5);
  first.cells[{2, 1}] = FakeExcel::Of(VT_BOOL, 1);
  first.cells[{2, 2}] = FakeExcel::Of(VT_DATE, 45000.5);  // 2023-03-15 12:00
  AddSheet("Two", 1, 1).cells[{1, 1}] = FakeExcel::Of(VT_BOOL, 0);
  ASSERT_EQ(Convert(false), 0) << LastError();
  const size_t date = xml_.find("<cell TYPE=\"date\">2023-03-15T12:00:00");
  ASSERT_NE(date, std::string::npos) << xml_;
  // The 37 characters skipped are the 18 of the opening tag and the 19 of "2023-03-15T12:00:00".
  // What remains up to the end tag depends on the machine's time zone, so it is cut out and put
  // back into the expected text.
  const std::string zone = xml_.substr(date + 37, xml_.find("</cell>", date) - date - 37);
  EXPECT_EQ(xml_,
            "<workbook>\r\n<worksheet name=\"One\"><row>\r\n<cell>a&lt;b</cell>\r\n"
            "<cell>1.5</cell>\r\n</row>\r\n<row>\r\n<cell>true</cell>\r\n"
            "<cell TYPE=\"date\">2023-03-15T12:00:00" +
                zone +
                "</cell>\r\n</row>\r\n</worksheet>\r\n<worksheet name=\"Two\"><row>\r\n"
                "<cell>false</cell>\r\n</row>\r\n</worksheet>\r\n</workbook>\r\n");
  // Only the opening calls are fixed here: alerts are switched off before the workbook is opened,
  // and the sheet's name and range are read before its first cell. The calls after the first value
  // are not compared.
  const std::vector<std::string> head = {"DisplayAlerts=false",
                                         "Workbooks",
                                         "Open(" + excel_.opened_path + ",0,true)",
                                         "Sheets(1)",
                                         "Name",
                                         "UsedRange",
                                         "Columns",
                                         "Count",
                                         "Rows",
                                         "Count",
                                         "Row",
                                         "Column",
                                         "Cells(1,1)",
                                         "Value"};
  // Without this guard a short log would make begin() + head.size() run past its end.
  ASSERT_GE(excel_.log.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(excel_.log.begin(), excel_.log.begin() + head.size()), head);
  EXPECT_GE(excel_.IndexOf("Sheets(3)"), 0);  // the end of the sheets, no error
  EXPECT_TRUE(excel_.opened_path.ends_with(".xls")) << excel_.opened_path;
  ExpectEnded();
}

// The first row gives the element names and is not written as data. "Id" becomes id through the
// lower-case switch, "Full Name" cannot be an element name because of its blank and becomes
// elem001, and the empty third header becomes undefined.
TEST_F(ExcelToXmlTest, HeaderModeNamesColumnsByTheFirstRow) {
  ScopedLogCapture log;
  FakeExcel::Sheet& sheet = AddSheet("A \"q\" & b", 3, 3);
  sheet.cells[{1, 1}] = FakeExcel::Str(u"Id");
  sheet.cells[{1, 2}] = FakeExcel::Str(u"Full Name");
  sheet.cells[{2, 1}] = FakeExcel::Of(VT_R8, 7);
  sheet.cells[{2, 2}] = FakeExcel::Of(VT_DATE, 45000.5);
  // An error value is not a failure: the cell is written empty and one line is logged with its
  // type number, 10.
  sheet.cells[{2, 3}] = FakeExcel::Of(VT_ERROR, -2146826246);  // #N/A
  sheet.cells[{3, 1}] = FakeExcel::Str(u"x\ny");
  AddSheet("Ignored", 1, 1);
  ASSERT_EQ(Convert(true, true), 0) << LastError();
  EXPECT_TRUE(
      xml_.starts_with("<worksheet name=\"A &quot;q&quot; &amp; b\"><row>\r\n<id>7</id>\r\n"
                       "<elem001>2023-03-15T12:00:00"))
      << xml_;
  // Row 3 has a value only in its first column, yet all three elements are written. The line break
  // inside that value is kept as &#10;.
  EXPECT_NE(xml_.find("</elem001>\r\n<undefined></undefined>\r\n</row>\r\n<row>\r\n<id>x&#10;y</id>"
                      "\r\n<elem001></elem001>\r\n<undefined></undefined>\r\n</row>\r\n"
                      "</worksheet>\r\n"),
            std::string::npos)
      << xml_;
  EXPECT_EQ(xml_.find("workbook"), std::string::npos);
  EXPECT_EQ(xml_.find("TYPE"), std::string::npos);
  EXPECT_EQ(log.TextsOf(""), std::vector<std::string>{"Unknown VARIANT type: 10"});
  // Header mode stops after the first sheet, so the second is never asked for; workbook mode
  // instead goes on until a sheet is not found.
  EXPECT_EQ(excel_.IndexOf("Sheets(2)"), -1);
  ExpectEnded();
}

// A used range away from A1 is read from A1 through its far corner.
TEST_F(ExcelToXmlTest, UsedRangeAwayFromA1KeepsItsLastRowsAndColumns) {
  FakeExcel::Sheet& sheet = AddSheet("S", 3, 3);
  sheet.first_row = 3;
  sheet.first_column = 3;
  sheet.cells[{5, 5}] = FakeExcel::Str(u"E5");
  ASSERT_EQ(Convert(false), 0) << LastError();
  // The range starts at row and column 3 and is 3 by 3, so its far corner is 3 + 3 - 1 = 5 each
  // way. Reading from A1 through E5 makes 5 x 5 = 25 values; taking the size as the last row would
  // stop at 3 and lose E5.
  EXPECT_EQ(excel_.CountOf("Value"), 25u);
  EXPECT_NE(xml_.find("<cell></cell>\r\n<cell>E5</cell>\r\n</row>\r\n</worksheet>"),
            std::string::npos)
      << xml_;
  EXPECT_GE(excel_.IndexOf("Cells(5,5)"), 0);
}

TEST_F(ExcelToXmlTest, RectanglesPastTheBoundFailBeforeTheWalk) {
  // Two cells at opposite corners span 17 billion cells: refused at once,
  // before a single cell is asked for.
  FakeExcel::Sheet& corners = AddSheet("Corners", 1048576, 16384);
  corners.cells[{1, 1}] = FakeExcel::Of(VT_R8, 1);
  corners.cells[{1048576, 16384}] = FakeExcel::Of(VT_R8, 2);
  EXPECT_EQ(Convert(false), 8);
  EXPECT_EQ(LastError(),
            "The sheet is too large: 1048576 rows by 16384 columns exceed the bound of 10000000 "
            "cells")
      << LastError();
  EXPECT_EQ(excel_.CountOf("Value"), 0u);
  ExpectEnded();
}

// One sheet serves four conversions, each with a different fault. Every part switches off the
// fault before it and clears the log, so that the single Quit it expects is its own.
TEST_F(ExcelToXmlTest, FailuresStillQuitReleaseAndRemove) {
  AddSheet("S", 2, 2);
  excel_.open_error = "The file is damaged";
  EXPECT_EQ(Convert(false), 8);
  EXPECT_NE(LastError().find("The file is damaged"), std::string::npos) << LastError();
  ExpectEnded();

  // Excel names the file it was handed: clients never see the temporary
  // copy's path, the log does.
  {
    ScopedLogCapture log;
    excel_.log.clear();
    excel_.open_error = "Cannot open @";
    // The fake now puts the temporary file's path into its error. The caller must get a general
    // message without that path, while the log has to contain it.
    excel_.open_error_names_file = true;
    EXPECT_EQ(Convert(false), 8);
    EXPECT_EQ(LastError().find(excel_.opened_path), std::string::npos) << LastError();
    EXPECT_NE(LastError().find("Cannot open the workbook"), std::string::npos) << LastError();
    bool logged = false;
    for (const auto& line : log.All()) {
      logged = logged || line.text.find(excel_.opened_path) != std::string::npos;
    }
    EXPECT_TRUE(logged);
    excel_.open_error_names_file = false;
    ExpectEnded();
  }

  excel_.open_error.clear();
  excel_.log.clear();
  // A cell that cannot be fetched ends the whole conversion with 8, unlike a cell whose value
  // cannot be read, which is tried last.
  excel_.failing_cell = {2, 1};
  EXPECT_EQ(Convert(false), 8);
  EXPECT_NE(LastError().find("Cell refused"), std::string::npos) << LastError();
  ExpectEnded();

  // An unreadable value leaves its cell out and goes on.
  excel_.log.clear();
  // Rows and columns count from 1, so {0, 0} matches no cell and turns this fault off.
  excel_.failing_cell = {0, 0};
  excel_.unreadable_value = {1, 2};
  ASSERT_EQ(Convert(false), 0);
  // Cell (1,2) is missing, not empty: the first row has one cell element and the second has two.
  EXPECT_NE(
      xml_.find("<row>\r\n<cell></cell>\r\n</row>\r\n<row>\r\n<cell></cell>\r\n<cell></cell>"),
      std::string::npos)
      << xml_;
  ExpectEnded();
}

// The stop request comes in row 8 but is noticed only at the next check, after ten rows. Cell
// (10,1) is therefore still read, (11,1) is not, and the conversion ends with status 2 after the
// usual clean-up.
TEST_F(ExcelToXmlTest, StopIsSeenEveryTenRows) {
  AddSheet("S", 30, 1);
  excel_.on_row = [](int32_t row) {
    if (row == 8) StopAllThreads();
  };
  const int status = Convert(false);
  // The stop applies to the whole process, so it is cleared before any check and cannot reach the
  // tests that follow.
  ClearShutdownForTest();
  EXPECT_EQ(status, 2);
  EXPECT_EQ(excel_.IndexOf("Cells(11,1)"), -1);
  EXPECT_GE(excel_.IndexOf("Cells(10,1)"), 0);
  ExpectEnded();
}

// A background task whose progress list shows the sheet's rows.
class ConvertTask : public JsThread {
 public:
  // Written by the task's thread and polled by the test's. The value -1 means that the conversion
  // has not returned yet.
  std::atomic<int> status{-1};
  BmStr GetClassName() const override { return BmStr::FromText("JsBackgroundTask"); }
  void Run() override {
    const std::string input = "X";
    TReadBufFile stream(input.data(), input.size());
    BmBlock block;
    status.store(ConvertExcelToXml(&stream, &block, false, false, nullptr));
  }
};

TEST_F(ExcelToXmlTest, ProgressCountsRowsAndIsCleared) {
  AddSheet("S", 3, 1);
  auto* task = new ConvertTask();
  std::vector<std::string> seen;
  // This runs on the task's thread in the middle of the conversion. It holds the list's lock while
  // it uses the level, then the level's own lock while it reads the fields. The vector seen needs
  // no lock, because the test reads it only after waiting for the thread to end.
  excel_.on_row = [&](int32_t) {
    std::lock_guard<std::recursive_mutex> hold(task->listLock);
    if (task->progressList.count != 1) return seen.push_back("no level");
    JsTaskProgress* level = task->progressList[0];
    std::lock_guard<std::recursive_mutex> fields(level->lock);
    seen.push_back(TextOfStr(level->activityName) + " " + std::to_string(level->itemCount) + " " +
                   std::to_string(level->currentItemIndex));
  };
  ASSERT_EQ(task->Start(), 0);
  // Both conditions are needed: the status is stored before Run returns, so the thread may still
  // be listed for a moment afterwards. The counter ends the wait after 20000 rounds of at least a
  // millisecond, so a hung task fails the test and does not block it.
  for (int i = 0; i < 20000 && (task->status.load() < 0 || GetThreadListCount() > 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(task->status.load(), 0);
  // The index is the number of rows already finished, so three rows show 0, 1 and 2 and never 3.
  EXPECT_EQ(seen, (std::vector<std::string>{"Loading Excel sheet rows... 3 0",
                                            "Loading Excel sheet rows... 3 1",
                                            "Loading Excel sheet rows... 3 2"}));
  EXPECT_EQ(task->progressList.count, 0u);
  // This gives up the reference from new, and it comes last because the checks above still read
  // the task's fields.
  task->Release();
  ExpectEnded();
}

TEST_F(ExcelToXmlTest, FetchNamesTheTemporaryFileByTheUrl) {
  AddSheet("Data", 1, 1).cells[{1, 1}] = FakeExcel::Str(u"v");
  dir_.WriteFile("book.XLSX", "PK");
  // The last conversion is copied beside the program when its Logs folder exists.
  const std::filesystem::path logs =
      std::filesystem::path(TextOfStr(GetAppDirectoryPath())) / "Logs";
  // True only if the folder was not there before; just in that case may the test remove it at the
  // end.
  const bool made_logs = std::filesystem::create_directory(logs);
  // A copy left by an earlier run would otherwise be taken for the result of this one.
  std::filesystem::remove(logs / "excel.xml");
  XmDoc* doc = nullptr;
  const int status = Fetch(FileUrl("book.XLSX"), &doc, false, "format=excel");
  std::ifstream copy(logs / "excel.xml", std::ios::binary);
  const std::string copied((std::istreambuf_iterator<char>(copy)),
                           std::istreambuf_iterator<char>());
  // The clean-up stands before the ASSERT on the status, which leaves the test at once when it
  // fails. The copy's text has been read into a string by then.
  std::filesystem::remove(logs / "excel.xml");
  std::error_code ignored;  // other test programs may log into it meanwhile
  // Removing a folder that is not empty fails, and the error code overload reports this without
  // throwing.
  if (made_logs) std::filesystem::remove(logs, ignored);
  ASSERT_EQ(status, 0) << LastError();
  DocRef ref = DocRef::Adopt(doc);
  EXPECT_TRUE(copied.starts_with("<workbook>\r\n<worksheet name=\"Data\">")) << copied;
  // The upper-case ending in the URL still selects .xlsx for the temporary file.
  EXPECT_TRUE(excel_.opened_path.ends_with(".xlsx")) << excel_.opened_path;
  EXPECT_EQ(excel_.opened_bytes, "PK");
  EXPECT_EQ(TextOfStr(doc->TopElem()->FormElem->GetName()), "workbook");
  EXPECT_FALSE(std::filesystem::exists(excel_.opened_path));

  dir_.WriteFile("book.xlsx.bak", "PK");
  doc = nullptr;
  ASSERT_EQ(Fetch(FileUrl("book.xlsx.bak"), &doc, false, "format=excel"), 0) << LastError();
  DocRef second = DocRef::Adopt(doc);
  // Only the end of the name decides: ".xlsx" in the middle of book.xlsx.bak does not count, and
  // the file gets the .xls ending that a conversion without a URL also uses.
  EXPECT_TRUE(excel_.opened_path.ends_with(".xls")) << excel_.opened_path;
}

}  // namespace
