// A workbook read natively from its file, as the in-process Excel of
// excel_automation.h shows it: sheets in workbook order, each with its
// cells and the rectangle they use.
//
// Two formats are read, told apart by the file's first bytes rather than
// its name: Office Open XML (.xlsx, a zip archive read by libzip and the
// server's XML reader) and the binary BIFF format (.xls, read by
// libfreexl). Everything is read at once and nothing stays open; the result
// belongs to the caller and is read by one thread at a time.
//
// Cell values are what Excel's automation answers for them: numbers as
// reals, text, booleans, error values (#N/A and the others) by their error
// number, and numbers under a date or time format (or written as dates) as
// automation dates. Formulas give their last computed value.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/bm_str.h"
#include "platform/ole_types.h"

struct ExcelCell {
  enum Kind : uint8_t { kEmpty, kNumber, kText, kBool, kError, kDate };
  Kind kind = kEmpty;
  double number = 0;  // the real, the date (days since 1899-12-30) or 1/0 of a bool
  int32_t error = 0;  // Excel's error number: 2000 #NULL! ... 2042 #N/A
  BmStr text;         // in the process code page

  // The automation value (the caller clears it): VT_EMPTY, VT_R8, VT_BSTR,
  // VT_BOOL, VT_ERROR (0x800A0000 plus the error number) or VT_DATE.
  void ToVariant(VARIANT* out) const;
};

class ExcelSheet {
 public:
  BmStr name;

  // Rows and columns count from 1. A cell given twice keeps the later value.
  void Put(uint32_t row, uint32_t column, ExcelCell cell);
  // Null for a cell that holds nothing.
  const ExcelCell* Find(uint32_t row, uint32_t column) const;
  uint64_t CellCount() const { return cells_.size(); }

  // The rectangle of the cells that hold a value; A1 alone for a sheet
  // without any. A cell given empty (only formatted) does not widen it: a
  // format on a far corner would make the walk over the rectangle endless.
  uint32_t FirstRow() const { return last_row_ == 0 ? 1 : first_row_; }
  uint32_t FirstColumn() const { return last_column_ == 0 ? 1 : first_column_; }
  uint32_t LastRow() const { return last_row_ == 0 ? 1 : last_row_; }
  uint32_t LastColumn() const { return last_column_ == 0 ? 1 : last_column_; }

 private:
  static uint64_t Key(uint32_t row, uint32_t column) {
    return (static_cast<uint64_t>(row) << 32) | column;
  }

  std::unordered_map<uint64_t, ExcelCell> cells_;
  uint32_t first_row_ = 0;
  uint32_t first_column_ = 0;
  uint32_t last_row_ = 0;
  uint32_t last_column_ = 0;
};

struct ExcelWorkbook {
  std::vector<ExcelSheet> sheets;
};

// The largest sheet Excel knows; cells outside are refused as malformed.
inline constexpr uint32_t kExcelMaxRows = 1048576;
inline constexpr uint32_t kExcelMaxColumns = 16384;
// The most cells a sheet's used rectangle may span, and the most cells a
// workbook may hold, for a conversion: beyond it the walk or the memory
// would not end in reasonable time.
inline constexpr uint64_t kExcelMaxCells = 10000000;

// Raises "The sheet is too large: <rows> rows by <columns> columns exceed
// the bound of 10000000 cells" (8).
[[nodiscard]] int RaiseSheetTooLarge(uint64_t rows, uint64_t columns);

// Reads the workbook at path (process code page). A file that is neither
// format, or one that is damaged, raises "Unable to read the workbook
// <path>: <what is wrong>" (8); a missing file gives the status of its
// system error.
[[nodiscard]] int ReadExcelWorkbook(const BmStr& path, ExcelWorkbook* out);

// The readers of the two formats, for a path already converted for the
// system; each raises its own detail (without the path) and answers 8.
[[nodiscard]] int ReadXlsxWorkbook(const char* system_path, ExcelWorkbook* out);
[[nodiscard]] int ReadXlsWorkbook(const char* system_path, ExcelWorkbook* out);

// A boolean or error cell of a binary workbook: sheet is the position among
// its worksheets (from 0), row and column count from 1; value is 1/0 or
// Excel's error number.
struct ExcelBiffCell {
  uint32_t sheet = 0;
  uint32_t row = 0;
  uint32_t column = 0;
  bool is_error = false;
  int32_t value = 0;
};
// libfreexl reads these cells as plain integers; this walks the workbook
// stream for them (plain cells and cached formula results).
[[nodiscard]] int ReadBiffBoolErrCells(const char* system_path, std::vector<ExcelBiffCell>* out);

// Automation date of a text "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" (or with
// 'T'), or "HH:MM:SS" (a time alone, on day 0); false for anything else.
bool ParseExcelDateText(const char* text, double* out);
