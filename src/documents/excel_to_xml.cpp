// Excel workbooks walked through automation and written as document XML.
#include "documents/excel_to_xml.h"

#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/bm_error_info.h"
#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/log_registry.h"
#include "base/ole_value.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "documents/foreign_text_convert.h"
#include "documents/xm_doc.h"
#include "host/bm_thread.h"
#include "host/disk_files.h"
#include "host/excel_workbook.h"
#include "host/ole_call.h"
#include "scriptlib/js_task_progress.h"
#include "util/file_access.h"
#include "util/xml_writer.h"

namespace {

// One reference to an automation object, given back when it goes.
class DispatchRef {
 public:
  DispatchRef() = default;
  ~DispatchRef() { Reset(); }
  DispatchRef(const DispatchRef&) = delete;
  DispatchRef& operator=(const DispatchRef&) = delete;

  IDispatch* get() const { return object_; }
  IDispatch** put() {
    Reset();
    return &object_;
  }
  void Reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }

 private:
  IDispatch* object_ = nullptr;
};

// A VARIANT cleared when it goes.
struct OwnedVariant {
  VARIANT value{};
  OwnedVariant() { VariantInit(&value); }
  ~OwnedVariant() { VariantClear(&value); }
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;
};

// The object a member answers; an answer that is no object is 3.
int GetObjectMember(IDispatch* object, const char16_t* name, uint16_t flags,
                    std::initializer_list<VARIANT> args, DispatchRef* out) {
  OwnedVariant result;
  if (int status = InvokeOleMember(object, name, flags, &result.value, args)) return status;
  if (result.value.vt != VT_DISPATCH || result.value.pdispVal == nullptr) {
    return RaiseError("The automation member did not answer an object");
  }
  *out->put() = result.value.pdispVal;
  result.value.vt = VT_EMPTY;  // the reference moved to out
  return 0;
}

int GetIntMember(IDispatch* object, const char16_t* name, int64_t* out) {
  OwnedVariant result;
  if (int status = InvokeOleMember(object, name, DISPATCH_PROPERTYGET, &result.value)) {
    return status;
  }
  BmVariant value;
  VariantToValue(result.value, &value);
  if (value.ToInt64(out) != 0 || *out < 0) {
    return RaiseError("The automation member did not answer a count");
  }
  return 0;
}

// "Count" of the range that member of range answers.
int GetRangeCount(IDispatch* range, const char16_t* member, int64_t* out) {
  DispatchRef part;
  if (int status = GetObjectMember(range, member, DISPATCH_PROPERTYGET, {}, &part)) return status;
  return GetIntMember(part.get(), u"Count", out);
}

// The last used row and column: the used range's first row and column
// plus its size, so the cells are read from A1 through its far corner.
int GetSheetExtent(IDispatch* sheet, int64_t* rows, int64_t* columns) {
  DispatchRef used;
  if (int status = GetObjectMember(sheet, u"UsedRange", DISPATCH_PROPERTYGET, {}, &used)) {
    return status;
  }
  int64_t first_row = 1;
  int64_t first_column = 1;
  if (int status = GetRangeCount(used.get(), u"Columns", columns)) return status;
  if (int status = GetRangeCount(used.get(), u"Rows", rows)) return status;
  if (int status = GetIntMember(used.get(), u"Row", &first_row)) return status;
  if (int status = GetIntMember(used.get(), u"Column", &first_column)) return status;
  if (*rows > 0 && first_row > 1) *rows += first_row - 1;
  if (*columns > 0 && first_column > 1) *columns += first_column - 1;
  return 0;
}

// The converted XML of one workbook never grows past this.
constexpr uint64_t kMaxConvertedBytes = 512ull << 20;

int RaiseConvertedTooLarge() {
  const std::string message = "The converted workbook exceeds " +
                              std::to_string(kMaxConvertedBytes >> 20) + " MB";
  return RaiseError(message.c_str());
}

void PutText(BmBlock* out, const BmStr& text) {
  uint64_t count = 0;
  if (int status = out->Write(text.Text(), text.length, &count)) out->status = status;
}

void PutTag(BmBlock* out, const BmStr& name, bool end) {
  out->WriteCStr(end ? "</" : "<");
  PutText(out, name);
  out->WriteCStr(">");
}

// The text of a cell value; undefined and null write nothing.
void PutValueText(BmBlock* out, const BmVariant& value) {
  if (value.kind == kKindUndefined || value.kind == kKindNull) return;
  if (value.kind == kKindDate) {
    PutText(out, FormatXmlDateTime(value.date, 0, 0));
    return;
  }
  XmlEscapeTextToBlock(value.ToStr(), out, true);
}

// Value of the cell (row, column), both from 1. 1 when the value cannot be
// read (the cell is then left out), another status when the cell itself
// cannot be had.
int ReadCell(IDispatch* sheet, int64_t row, int64_t column, BmVariant* value) {
  DispatchRef cell;
  if (int status = GetObjectMember(
          sheet, u"Cells", DISPATCH_PROPERTYGET,
          {OleInt(static_cast<int32_t>(row)), OleInt(static_cast<int32_t>(column))}, &cell)) {
    return status;
  }
  OwnedVariant result;
  if (InvokeOleMember(cell.get(), u"Value", DISPATCH_PROPERTYGET, &result.value) != 0) {
    ClearThreadError();
    return -1;
  }
  VariantToValue(result.value, value);
  return 0;
}

// The sheet's progress level, left on every path.
class SheetProgress {
 public:
  explicit SheetProgress(int64_t rows) : progress_(JsTaskProgress::New(true)) {
    if (progress_ == nullptr) return;
    std::lock_guard<std::recursive_mutex> hold(progress_->lock);
    progress_->activityName = BmStr::FromText("Loading Excel sheet rows...");
    progress_->itemCountSet = true;
    progress_->itemCount = static_cast<uint64_t>(rows);
  }
  ~SheetProgress() {
    if (progress_ == nullptr) return;
    progress_->Clear();
    progress_->Terminate();
    progress_->Release();
  }
  SheetProgress(const SheetProgress&) = delete;
  SheetProgress& operator=(const SheetProgress&) = delete;

  void SetRow(int64_t row) {
    if (progress_ == nullptr) return;
    std::lock_guard<std::recursive_mutex> hold(progress_->lock);
    progress_->currentIndexSet = true;
    progress_->currentItemIndex = static_cast<uint64_t>(row);
  }

 private:
  JsTaskProgress* progress_;
};

int WriteSheetOpening(IDispatch* sheet, BmBlock* out) {
  OwnedVariant name;
  if (int status = InvokeOleMember(sheet, u"Name", DISPATCH_PROPERTYGET, &name.value)) {
    return status;
  }
  BmVariant text;
  VariantToValue(name.value, &text);
  out->WriteCStr("<worksheet name=\"");
  XmlEscapeAttrValueToBlock(text.kind == kKindString ? text.text : BmStr(), out);
  out->WriteCStr("\">");
  return 0;
}

int WriteRows(IDispatch* sheet, BmBlock* out, bool header_mode, bool lower_case_names, int64_t rows,
              int64_t columns) {
  std::vector<BmStr> names;
  if (header_mode) {
    // A heading whose value cannot be read is named by its index.
    for (int64_t q = 0; q < columns; ++q) {
      names.push_back(MakeColumnName(BmStr(), static_cast<uint64_t>(q), lower_case_names));
    }
  }
  SheetProgress progress(rows);
  for (int64_t k = 0; k < rows; ++k) {
    if (k % 10 == 0 && IsStopRequested()) return 2;
    if (out->size > kMaxConvertedBytes) return RaiseConvertedTooLarge();
    progress.SetRow(k);
    const bool row_element = !header_mode || k > 0;
    if (row_element) out->WriteCStr("<row>")->WriteCrLf();
    for (int64_t q = 0; q < columns; ++q) {
      BmVariant value;
      const int status = ReadCell(sheet, k + 1, q + 1, &value);
      if (status < 0) continue;
      if (status != 0) return status;
      if (!header_mode) {
        out->WriteCStr(value.kind == kKindDate ? "<cell TYPE=\"date\">" : "<cell>");
        PutValueText(out, value);
        out->WriteCStr("</cell>")->WriteCrLf();
      } else if (k == 0) {
        names[q] = MakeColumnName(value.ToStr(), static_cast<uint64_t>(q), lower_case_names);
      } else {
        PutTag(out, names[q], false);
        PutValueText(out, value);
        PutTag(out, names[q], true);
        out->WriteCrLf();
      }
    }
    if (row_element) out->WriteCStr("</row>")->WriteCrLf();
  }
  return 0;
}

}  // namespace

int WriteExcelSheetXml(IDispatch* sheet, BmBlock* out, bool header_mode, bool lower_case_names) {
  if (int status = WriteSheetOpening(sheet, out)) return status;
  int64_t rows = 0;
  int64_t columns = 0;
  if (int status = GetSheetExtent(sheet, &rows, &columns)) return status;
  // Each cell of the rectangle costs a call: a far corner must fail at once.
  if (rows > 0 && columns > 0 &&
      static_cast<uint64_t>(rows) > kExcelMaxCells / static_cast<uint64_t>(columns)) {
    return RaiseSheetTooLarge(static_cast<uint64_t>(rows), static_cast<uint64_t>(columns));
  }
  if (int status = WriteRows(sheet, out, header_mode, lower_case_names, rows, columns)) {
    return status;
  }
  out->WriteCStr("</worksheet>")->WriteCrLf();
  return 0;
}

int WriteExcelWorkbookXml(IDispatch* workbook, BmBlock* out, bool header_line,
                          bool lower_case_names) {
  if (header_line) {
    DispatchRef sheet;
    if (int status =
            GetObjectMember(workbook, u"Sheets", DISPATCH_PROPERTYGET, {OleInt(1)}, &sheet)) {
      return status;
    }
    return WriteExcelSheetXml(sheet.get(), out, true, lower_case_names);
  }
  out->WriteCStr("<workbook>")->WriteCrLf();
  for (int32_t n = 1;; ++n) {
    DispatchRef sheet;
    if (GetObjectMember(workbook, u"Sheets", DISPATCH_PROPERTYGET, {OleInt(n)}, &sheet) != 0) {
      ClearThreadError();  // past the last sheet
      break;
    }
    if (int status = WriteExcelSheetXml(sheet.get(), out, false, lower_case_names)) return status;
  }
  out->WriteCStr("</workbook>")->WriteCrLf();
  return 0;
}

namespace {

// The workbook file into a new temporary file named by path.
int CopyToTempFile(TFile* stream, const char* suffix, BmStr* path) {
  TFile* file = nullptr;
  if (int status = CreateNewFileStream(path, &file, 0, suffix)) return status;
  int status = stream->ReadAllTo(file);
  const int closed = file->Close();
  if (status == 0) status = closed;
  if (status != 0) (void)RemoveFile(path->Text());
  return status;
}

// Excel's messages name the file it was handed: the temporary copy in the
// server's temporary folder. Clients see the document's URL in its place;
// the whole text goes to the server log first.
void HideTemporaryPath(int status, const BmStr& path, const XmDoc* doc) {
  BmErrorInfo* error = CurrentErrorFor(status);
  if (error == nullptr || path.IsEmpty()) return;
  WriteLogLine("", GetFailureText(status).Text(), 255);
  const BmStr shown = doc != nullptr ? doc->Url.ToText() : BmStr::FromText("the workbook");
  for (BmErrorInfo* e = error; e != nullptr; e = e->inner) {
    e->message = e->message.Replace(path.Text(), shown.Text());
  }
}

int OpenAndWrite(IDispatch* application, const BmStr& path, BmBlock* out, bool header_line,
                 bool lower_case_names) {
  DispatchRef workbooks;
  if (int status =
          GetObjectMember(application, u"Workbooks", DISPATCH_PROPERTYGET, {}, &workbooks)) {
    return status;
  }
  VARIANT file_name = OleText(path.Text());
  DispatchRef workbook;
  const int status = GetObjectMember(workbooks.get(), u"Open", DISPATCH_METHOD,
                                     {file_name, OleInt(0), OleBool(true)}, &workbook);
  VariantClear(&file_name);
  if (status != 0) return status;
  return WriteExcelWorkbookXml(workbook.get(), out, header_line, lower_case_names);
}

}  // namespace

int ConvertExcelToXml(TFile* stream, BmBlock* out, bool header_line, bool lower_case_names,
                      XmDoc* doc) {
  const bool xlsx = doc != nullptr && doc->Url.path.EndsWithNoCaseByTable(".xlsx");
  BmStr path;
  if (int status = CopyToTempFile(stream, xlsx ? ".xlsx" : ".xls", &path)) return status;
  DispatchRef application;
  int status = StartExcelApplication(false, application.put());
  if (status == 0) {
    status = OpenAndWrite(application.get(), path, out, header_line, lower_case_names);
    // Excel must end whatever happened; a failing Quit keeps the first error.
    BmErrorInfo* first = status != 0 ? CurrentErrorFor(status) : nullptr;
    if (first != nullptr) first->AddRef();
    OwnedVariant ignored;
    (void)InvokeOleMember(application.get(), u"Quit", DISPATCH_METHOD, &ignored.value);
    if (first != nullptr) {
      SetThreadError(first);
      first->Release();
    }
  }
  application.Reset();
  (void)RemoveFile(path.Text());
  if (status != 0) HideTemporaryPath(status, path, doc);
  return status;
}
