// Cells of a 10,000 x 10 .xls read through the in-process Excel (open, then
// "Cells" and "Value" per cell, as the document conversion does) against
// libfreexl reading the same file directly: the ratio is the cost of the
// automation layer and the two calls per cell.
#include <benchmark/benchmark.h>
#include <freexl.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/bm_str.h"
#include "host/excel_automation.h"
#include "host/ole_call.h"
#include "ratio_reporter.h"

namespace {

// Reads every cell of one generated workbook in two ways and counts the cells that are not empty.
// Both benchmarks get the file from WorkbookPath() before their timed loop, so writing it is not
// measured. Each iteration opens the workbook, walks it row by row and closes it again, so opening
// is part of the time. The automation side steps from application to workbooks, workbook, sheet
// and cell, while the library side works on a single handle.
constexpr int32_t kRows = 10000;
constexpr int32_t kColumns = 10;

// Written once per run with xlwt: numbers and texts alternating by column.
const std::string& WorkbookPath() {
  // Runs once, on the first call. An empty path stands for failure; it is kept and not retried,
  // and callers test for it.
  static const std::string path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "tarvo-bench-XXXXXX").string();
    // mkdtemp replaces the trailing X characters in place, so it needs the string's own writable
    // buffer.
    if (mkdtemp(folder.data()) == nullptr) return std::string();
    const std::string file = folder + "/cells.xls";
    // The script sits inside shell double quotes, so its own strings use single quotes. Row 2 gets
    // 'text 2' in column 2 and 2 * 3 + 0.5 = 6.5 in column 3; no cell is left empty, which the
    // count check in the automation benchmark relies on.
    const std::string command =
        "/usr/bin/python3 -c \"import xlwt, sys\n"
        "wb = xlwt.Workbook(); ws = wb.add_sheet('Data')\n"
        "for r in range(" +
        std::to_string(kRows) +
        "):\n"
        "    for c in range(" +
        std::to_string(kColumns) +
        "):\n"
        "        ws.write(r, c, r * c + 0.5 if c % 2 else 'text %d' % r)\n"
        "wb.save(sys.argv[1])\" " +
        file;
    if (std::system(command.c_str()) != 0) return std::string();
    return file;
  }();
  return path;
}

void BM_ExcelAutomationCells(benchmark::State& state) {
  SetProcessCodePage(65001);
  RegisterExcelAutomation();
  if (WorkbookPath().empty()) state.SkipWithError("python3-xlwt could not write the workbook");
  for (auto _ : state) {
    IDispatch* app = nullptr;
    if (StartExcelApplication(false, &app) != 0) {
      state.SkipWithError("Excel did not start");
      break;
    }
    VARIANT books, book, sheet;
    VARIANT file = OleText(WorkbookPath().c_str());
    // Each call works on the object the previous one returned. The || chain stops at the first
    // failure, so a pdispVal is read only after the call that filled it succeeded.
    if (InvokeOleMember(app, u"Workbooks", DISPATCH_PROPERTYGET, &books) != 0 ||
        InvokeOleMember(books.pdispVal, u"Open", DISPATCH_METHOD, &book,
                        {file, OleInt(0), OleBool(true)}) != 0 ||
        InvokeOleMember(book.pdispVal, u"Sheets", DISPATCH_PROPERTYGET, &sheet, {OleInt(1)}) != 0) {
      state.SkipWithError("the workbook did not open");
      break;
    }
    int64_t filled = 0;
    // Excel counts rows and columns from 1, hence the inclusive upper bounds; the libfreexl loops
    // start at 0.
    for (int32_t r = 1; r <= kRows; ++r) {
      for (int32_t c = 1; c <= kColumns; ++c) {
        VARIANT cell, value;
        if (InvokeOleMember(sheet.pdispVal, u"Cells", DISPATCH_PROPERTYGET, &cell,
                            {OleInt(r), OleInt(c)}) == 0 &&
            InvokeOleMember(cell.pdispVal, u"Value", DISPATCH_PROPERTYGET, &value) == 0) {
          filled += value.vt != VT_EMPTY ? 1 : 0;
        }
        VariantClear(&value);
        VariantClear(&cell);
      }
    }
    // 10,000 * 10 = 100,000 cells are expected; a failed call or an empty value lowers the count
    // and marks the run as failed.
    if (filled != int64_t{kRows} * kColumns) state.SkipWithError("cells missing");
    VariantClear(&file);
    // Objects are let go from the inside out, sheet, book, then books, before the application is
    // told to quit and released.
    VariantClear(&sheet);
    VariantClear(&book);
    VariantClear(&books);
    (void)InvokeOleMember(app, u"Quit", DISPATCH_METHOD, nullptr);
    app->Release();
  }
  state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}
BENCHMARK(BM_ExcelAutomationCells)->Unit(benchmark::kMillisecond);

void BM_FreexlCells(benchmark::State& state) {
  if (WorkbookPath().empty()) state.SkipWithError("python3-xlwt could not write the workbook");
  for (auto _ : state) {
    const void* handle = nullptr;
    // A worksheet has to be selected before cells can be read; index 0 is the first one.
    if (freexl_open(WorkbookPath().c_str(), &handle) != FREEXL_OK ||
        freexl_select_active_worksheet(handle, 0) != FREEXL_OK) {
      state.SkipWithError("libfreexl could not open the workbook");
      break;
    }
    int64_t filled = 0;
    for (unsigned r = 0; r < kRows; ++r) {
      for (unsigned short c = 0; c < kColumns; ++c) {
        FreeXL_CellValue value;
        if (freexl_get_cell_value(handle, r, c, &value) == FREEXL_OK) {
          filled += value.type != FREEXL_CELL_NULL ? 1 : 0;
        }
      }
    }
    benchmark::DoNotOptimize(filled);
    (void)freexl_close(handle);
  }
  state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}
BENCHMARK(BM_FreexlCells)->Unit(benchmark::kMillisecond);

BENCH_RATIO("BM_ExcelAutomationCells", "BM_FreexlCells");

}  // namespace
