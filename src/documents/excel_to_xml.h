// Excel workbooks as document XML, read through Excel's automation object.
//
// The workbook's bytes go into a temporary file that a new Excel instance
// opens read-only; sheets, rows and cells are walked by late-bound calls
// (two per cell: "Cells" and "Value") and written as XML into the block
// that XmDoc::LoadFromStream reads back. Excel is told to quit, every
// object is released and the temporary file is removed on every path.
#pragma once

#include "platform/ole_interfaces.h"

class BmBlock;
class TFile;
class XmDoc;

// The rest of stream as a workbook: every sheet as cells, or with
// header_line the first sheet as rows whose children are named by its first
// row. The temporary file is ".xlsx" when the document's URL path ends so
// (any case), else ".xls". 0, 2 when cancelled (no message), otherwise the
// first failure's status with its error raised.
[[nodiscard]] int ConvertExcelToXml(TFile* stream, BmBlock* out, bool header_line,
                                    bool lower_case_names, XmDoc* doc);

// One open workbook: the first sheet in header mode, else "<workbook>" with
// every sheet until "Sheets"(n) fails.
[[nodiscard]] int WriteExcelWorkbookXml(IDispatch* workbook, BmBlock* out, bool header_line,
                                        bool lower_case_names);

// One sheet as a "worksheet" element. The cells are read from A1 through
// the used range's last row and column, so a used range that starts
// further in is not cut short. Stops with 2 every 10th row when the
// thread is asked to stop.
[[nodiscard]] int WriteExcelSheetXml(IDispatch* sheet, BmBlock* out, bool header_mode,
                                     bool lower_case_names);
