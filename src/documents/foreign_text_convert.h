// Foreign text turned into document XML in memory: delimited text (the
// "csv" and "sv" dialects), sectioned name=value text, SMML markup, and
// the hook of the workbook converter.
//
// Every converter appends XML text without declaration or indentation to
// a block that XmDoc::LoadFromStream then reads back as the document's XML;
// each element it writes ends with CR LF and element text is escaped with
// line ends as character references.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

class BmBlock;
class TFile;
class XmDoc;
class XmElem;
struct DocLoadOptions;

// Keeps room ahead in a conversion's block, growing it by doubling rather
// than in the block's fixed steps, which would copy a large conversion
// over and over. A refused reservation is left to the writes to report.
void ReserveConversionRoom(BmBlock* out);

// The column name of a header field: trimmed, lower-cased on request, and
// "elem" with the zero-padded column index when it is no XML name.
BmStr MakeColumnName(const BmStr& text, uint64_t index, bool lower_case);

// Delimited text with doubled quotes inside quoted fields and an optional
// header line; every line must have as many fields as there are columns
// ("Invalid number of columns, line N", 8).
[[nodiscard]] int ConvertCsvToXml(TFile* stream, BmBlock* out, const DocLoadOptions& options,
                                  const char* root_name, const char* row_name);
// Delimited text whose first line always names the columns; fields may be
// quoted with either quote, extra fields are dropped.
[[nodiscard]] int ConvertSeparatedValuesToXml(TFile* stream, BmBlock* out, char delimiter,
                                              const char* root_name, const char* row_name);
// "[section]" headers, key=value lines and free text; always 0.
[[nodiscard]] int ConvertSectionedTextToXml(TFile* stream, BmBlock* out, const char* root_name);

// SMML tags written as the same XML tags, attribute values decoded from
// their backslash form.
[[nodiscard]] int ConvertSmmlTagsToXml(TFile* stream, BmBlock* out);
// SMML that describes a document (a DOC wrapper, elements named by NAME and
// valued by VALUE) as an element tree; 13 for an end tag with nothing open.
[[nodiscard]] int ConvertSmmlDocToXml(TFile* stream, BmBlock* out);
// element and its subtree as SMML, depth tabs in front of its tag; 3 when
// an element's form element is not dynamic (the output is then partial).
[[nodiscard]] int WriteSmmlElem(XmElem* element, BmBlock* out, uint64_t depth);

// The workbook converter (format "excel"); ConvertExcelToXml unless a test
// sets another. Null makes such loads fail as a failed conversion does.
using ExcelToXmlConverter = int (*)(TFile* stream, BmBlock* out, bool header_line,
                                    bool lower_case_names, XmDoc* doc);
void SetExcelToXmlConverter(ExcelToXmlConverter converter);
ExcelToXmlConverter GetExcelToXmlConverter();
