// Excel code pages: an Excel workbook used as a report template.
//
// Cells hold text with script between "<%" and "%>"; a first-column cell
// "<IF EXPR=...>" or "<LOOP EXPR=... VAR=...>" opens a block of rows that a
// later first-column cell beginning with "</" and the tag's name closes.
// RunExcelCodePage makes a new workbook from the template in a new Excel,
// evaluates every cell in place, keeps or drops IF blocks, repeats LOOP
// blocks once per element, and leaves the finished workbook visible. The
// workbook is never saved.
//
// While it runs, the calling environment holds the variable "Response",
// whose Write appends to the cell being evaluated; afterwards that object
// writes nowhere. All Excel calls are late-bound (InvokeOleMember) on the
// calling thread; rows are 0-based here and 1-based for Excel.
#pragma once

#include "util/bm_url.h"

class JsEnvironment;

// 0 on success; the status of the first failing step otherwise ("SYNTAX
// ERROR" cells and failing cell scripts do not stop the run; a missing
// EXPR or VAR, or a LOOP over something that is not array-like, gives 3).
[[nodiscard]] int RunExcelCodePage(const BmUrl& template_url, JsEnvironment* env);
