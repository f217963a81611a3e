// The in-process Excel: an automation class under the ProgID
// "Excel.Application" that opens workbooks with the native reader of
// excel_workbook.h instead of driving Microsoft Excel, which does not exist
// on this platform.
//
// It offers what reading a workbook needs and nothing more:
//   Application  Workbooks (get), Quit (method), DisplayAlerts (get, put)
//   Workbooks    Open(path, ...) (method; later arguments are accepted and
//                ignored: every workbook is opened read-only, links are never
//                updated)
//   Workbook     Sheets(number from 1, or name) (get; DISP_E_BADINDEX past
//                the last sheet)
//   Worksheet    Name, UsedRange (get), Cells(row, column) (get, from 1)
//   Range        Rows, Columns, Count, Row, Column, Value (get); the Value of
//                a range of several cells is a 2-dimensional array (rows,
//                columns) of VARIANTs from 1
// Any other name answers DISP_E_UNKNOWNNAME, so code written for the real
// Excel fails at its first call of something else (any write). A workbook
// that cannot be read makes Open answer DISP_E_EXCEPTION with the reader's
// message as its description.
//
// Each creation makes a new, independent application. Objects keep what
// they refer to alive (a cell keeps its workbook) and may be released in
// any order; each is meant for one thread at a time, as automation objects
// created in a single-threaded apartment are.
#pragma once

// Registers the class under "Excel.Application" (replacing a registration
// of that ProgID) for the process; start-up calls it once.
void RegisterExcelAutomation();
