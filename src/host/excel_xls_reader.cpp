// The binary workbook format (.xls, BIFF in a compound file) through
// libfreexl.
//
// libfreexl answers cells by position, gives text as UTF-8 and dates as
// text of the form its cell type names; numbers come as integers or reals
// (Excel keeps every number as a real, so both become reals here), and
// booleans and error values as integers too, so those are taken from the
// records themselves (excel_biff_cells.cpp).
#include <freexl.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/thread_error.h"
#include "host/excel_workbook.h"
#include "host/system_text.h"

namespace {

struct FreexlCloser {
  void operator()(const void* handle) const { (void)freexl_close(handle); }
};
using FreexlHandle = std::unique_ptr<const void, FreexlCloser>;

int RaiseFreexl(const char* what, int code) {
  std::string message = std::string(what) + " (libfreexl error " + std::to_string(code) + ")";
  return RaiseError(message.c_str());
}

BmStr Utf8Text(const char* text) {
  return text == nullptr ? BmStr() : SystemToProcessText(text, strlen(text));
}

// The cell as Excel would answer it; false when libfreexl's value is not
// understood (a date text it could not make, an unknown type).
bool ToCell(const FreeXL_CellValue& value, ExcelCell* cell) {
  switch (value.type) {
    case FREEXL_CELL_INT:
      cell->kind = ExcelCell::kNumber;
      cell->number = value.value.int_value;
      return true;
    case FREEXL_CELL_DOUBLE:
      cell->kind = ExcelCell::kNumber;
      cell->number = value.value.double_value;
      return true;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
      cell->kind = ExcelCell::kText;
      cell->text = Utf8Text(value.value.text_value);
      return true;
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
      cell->kind = ExcelCell::kDate;
      return value.value.text_value != nullptr &&
             ParseExcelDateText(value.value.text_value, &cell->number);
    default:
      return false;
  }
}

int ReadSheet(const void* handle, unsigned short index, ExcelSheet* sheet) {
  const char* name = nullptr;
  if (int code = freexl_get_worksheet_name(handle, index, &name)) {
    return RaiseFreexl("cannot read a sheet name", code);
  }
  sheet->name = Utf8Text(name);
  if (int code = freexl_select_active_worksheet(handle, index)) {
    return RaiseFreexl("cannot select a sheet", code);
  }
  unsigned int rows = 0;
  unsigned short columns = 0;
  if (int code = freexl_worksheet_dimensions(handle, &rows, &columns)) {
    return RaiseFreexl("cannot read a sheet's size", code);
  }
  if (rows > kExcelMaxRows || columns > kExcelMaxColumns) {
    return RaiseError("a sheet is larger than Excel allows");
  }
  // The cells are asked one by one over the whole rectangle.
  if (static_cast<uint64_t>(rows) * columns > kExcelMaxCells) {
    return RaiseSheetTooLarge(rows, columns);
  }
  for (unsigned int row = 0; row < rows; ++row) {
    for (unsigned short column = 0; column < columns; ++column) {
      FreeXL_CellValue value;
      if (int code = freexl_get_cell_value(handle, row, column, &value)) {
        return RaiseFreexl("cannot read a cell", code);
      }
      if (value.type == FREEXL_CELL_NULL) continue;
      ExcelCell cell;
      if (!ToCell(value, &cell)) {
        std::string message = "cell at row " + std::to_string(row + 1) + ", column " +
                              std::to_string(column + 1) + " has a value that cannot be read";
        return RaiseError(message.c_str());
      }
      sheet->Put(row + 1, column + 1, std::move(cell));
    }
  }
  return 0;
}

}  // namespace

int ReadXlsWorkbook(const char* system_path, ExcelWorkbook* out) {
  const void* raw = nullptr;
  const int opened = freexl_open(system_path, &raw);
  FreexlHandle handle(raw);
  if (opened != FREEXL_OK) return RaiseFreexl("not a readable .xls workbook", opened);
  unsigned int protected_flag = 0;
  if (freexl_get_info(raw, FREEXL_BIFF_PASSWORD, &protected_flag) == FREEXL_OK &&
      protected_flag == FREEXL_BIFF_OBFUSCATED) {
    return RaiseError("the workbook is protected by a password");
  }
  unsigned int count = 0;
  if (int code = freexl_get_info(raw, FREEXL_BIFF_SHEET_COUNT, &count)) {
    return RaiseFreexl("cannot count the sheets", code);
  }
  for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
    out->sheets.emplace_back();
    if (int status = ReadSheet(raw, static_cast<unsigned short>(i), &out->sheets.back())) {
      return status;
    }
  }
  std::vector<ExcelBiffCell> typed;
  if (int status = ReadBiffBoolErrCells(system_path, &typed)) return status;
  for (const ExcelBiffCell& found : typed) {
    if (found.sheet >= out->sheets.size()) continue;
    ExcelCell cell;
    cell.kind = found.is_error ? ExcelCell::kError : ExcelCell::kBool;
    cell.error = found.is_error ? found.value : 0;
    cell.number = found.is_error ? 0 : found.value;
    out->sheets[found.sheet].Put(found.row, found.column, std::move(cell));
  }
  return 0;
}
