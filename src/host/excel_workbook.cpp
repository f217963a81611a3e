#include "host/excel_workbook.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ole_value.h"
#include "base/thread_error.h"
#include "host/system_text.h"

void ExcelCell::ToVariant(VARIANT* out) const {
  VariantInit(out);
  switch (kind) {
    case kEmpty:
      break;
    case kNumber:
      out->vt = VT_R8;
      out->dblVal = number;
      break;
    case kText:
      out->vt = VT_BSTR;
      out->bstrVal = AllocBstrFromStr(text);
      break;
    case kBool:
      out->vt = VT_BOOL;
      out->boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case kError:
      out->vt = VT_ERROR;
      out->scode = static_cast<HRESULT>(0x800A0000u | static_cast<uint32_t>(error));
      break;
    case kDate:
      out->vt = VT_DATE;
      out->date = number;
      break;
  }
}

void ExcelSheet::Put(uint32_t row, uint32_t column, ExcelCell cell) {
  if (cell.kind == ExcelCell::kEmpty) {
    cells_.erase(Key(row, column));
    return;
  }
  if (last_row_ == 0) {
    first_row_ = last_row_ = row;
    first_column_ = last_column_ = column;
  } else {
    first_row_ = std::min(first_row_, row);
    last_row_ = std::max(last_row_, row);
    first_column_ = std::min(first_column_, column);
    last_column_ = std::max(last_column_, column);
  }
  cells_[Key(row, column)] = std::move(cell);
}

int RaiseSheetTooLarge(uint64_t rows, uint64_t columns) {
  const std::string message = "The sheet is too large: " + std::to_string(rows) + " rows by " +
                              std::to_string(columns) + " columns exceed the bound of " +
                              std::to_string(kExcelMaxCells) + " cells";
  return RaiseError(message.c_str());
}

const ExcelCell* ExcelSheet::Find(uint32_t row, uint32_t column) const {
  auto it = cells_.find(Key(row, column));
  return it == cells_.end() ? nullptr : &it->second;
}

namespace {

// Reads the first bytes of the file; a failure raises and is returned.
int ReadSignature(const std::string& path, unsigned char* bytes, size_t n, size_t* got) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return StatusFromErrno(errno);
  const ssize_t count = read(fd, bytes, n);
  const int error = errno;
  close(fd);
  if (count < 0) return StatusFromErrno(error);
  *got = static_cast<size_t>(count);
  return 0;
}

}  // namespace

int ReadExcelWorkbook(const BmStr& path, ExcelWorkbook* out) {
  out->sheets.clear();
  const std::string system_path = ProcessPathToSystem(path.Text());
  unsigned char head[8] = {};
  size_t got = 0;
  if (int status = ReadSignature(system_path, head, sizeof head, &got)) return status;
  static constexpr unsigned char kZip[] = {'P', 'K', 3, 4};
  static constexpr unsigned char kCompound[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  int status = 0;
  if (got >= sizeof kZip && memcmp(head, kZip, sizeof kZip) == 0) {
    status = ReadXlsxWorkbook(system_path.c_str(), out);
  } else if (got >= sizeof kCompound && memcmp(head, kCompound, sizeof kCompound) == 0) {
    status = ReadXlsWorkbook(system_path.c_str(), out);
  } else {
    status = RaiseError("the file is not an Excel workbook");
  }
  if (status == 8) {
    BmErrorInfo* detail = CurrentErrorFor(8);
    BmStr message = StrConcatText("Unable to read the workbook ", path);
    message = StrConcat(message, BmStr::FromText(": "));
    if (detail != nullptr) message = StrConcat(message, detail->message);
    status = RaiseError(message);
  }
  if (status != 0) out->sheets.clear();
  return status;
}

bool ParseExcelDateText(const char* text, double* out) {
  SYSTEMTIME time{};
  unsigned year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
  int used = 0;
  char separator = 0;
  const size_t length = strlen(text);
  if (sscanf(text, "%4u-%2u-%2u%n", &year, &month, &day, &used) == 3 && used == 10) {
    if (length > 10) {
      int more = 0;
      if (sscanf(text + 10, "%c%2u:%2u:%2u%n", &separator, &hour, &minute, &second, &more) != 4 ||
          (separator != ' ' && separator != 'T')) {
        return false;
      }
      used += more;
      // Fractions of a second and a zone are not part of a sheet's value.
      while (text[used] != 0 && strchr("0123456789.Z+-:", text[used]) != nullptr) ++used;
    }
  } else if (sscanf(text, "%2u:%2u:%2u%n", &hour, &minute, &second, &used) != 3) {
    return false;
  }
  if (static_cast<size_t>(used) != length) return false;
  time.wYear = static_cast<uint16_t>(year);
  time.wMonth = static_cast<uint16_t>(month);
  time.wDay = static_cast<uint16_t>(day);
  time.wHour = static_cast<uint16_t>(hour);
  time.wMinute = static_cast<uint16_t>(minute);
  time.wSecond = static_cast<uint16_t>(second);
  return SystemTimeToVariantTime(&time, out) != 0;
}
