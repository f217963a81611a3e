// Print forms: an XML text describing a printable report, parsed into a
// tree (PrintFormDoc) that the writers turn into Office HTML or RTF.
//
// Bounded against hostile text: elements nest at most kMaxPrintDepth deep,
// a form defines at most kMaxNamedStyles styles and kMaxFontNames fonts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "builtins/print_form_hooks.h"
#include "util/bm_url.h"

class BmBlock;
class TFile;
class XmTagReader;

inline constexpr uint64_t kMaxPrintDepth = 200;
inline constexpr uint64_t kMaxNamedStyles = 4096;
inline constexpr uint64_t kMaxFontNames = 1024;
// The largest number a form may give (sizes, spaces, widths, spans). The
// writers scale numbers by at most 100 (shading in hundredths of a
// percent; points become twips times 20, half-points times 2), and RTF
// reads its parameters as signed 32-bit numbers: every value written stays
// at most 2147483647. A larger number reads as a bad one.
inline constexpr uint64_t kMaxPrintNumber = 2147483647 / 100;

enum PrintNodeType : uint32_t {
  kPrintOther = 0,
  kPrintText = 1,
  kPrintP = 2,
  kPrintBr = 3,
  kPrintPage = 4,
  kPrintSection = 5,
  kPrintFormat = 6,
  kPrintHeader = 7,
  kPrintFooter = 8,
  kPrintTable = 9,
  kPrintColumns = 10,
  kPrintTr = 11,
  kPrintTd = 12,
  kPrintFrame = 13,
  kPrintField = 14,
  kPrintA = 15,
  kPrintImg = 16,
  kPrintRtf = 17,
};

// 0 on, 1 off, 2 not given: on is 0.
enum PrintSwitch : uint32_t { kSwitchOn = 0, kSwitchOff = 1, kSwitchUnset = 2 };
enum PrintBorderKind : uint32_t {
  kBorderUnset = 0,
  kBorderNone = 1,
  kBorderSingle = 2,
  kBorderThick = 3,
  kBorderDouble = 4,
};
enum PrintColumnUnit : uint32_t { kUnitPx = 1, kUnitPercent = 2, kUnitZr = 3, kUnitZrc = 4 };

struct PrintStyle {
  bool classGiven = false;
  uint64_t classIndex = 0;
  bool fontGiven = false;
  uint64_t fontIndex = 0;
  bool sizeGiven = false;
  uint64_t fontSize = 0;
  uint32_t bold = kSwitchUnset;
  uint32_t italic = kSwitchUnset;
  uint32_t underline = kSwitchUnset;
  uint32_t noBreaks = kSwitchUnset;
  bool textColorGiven = false;
  uint64_t textColor = 0;  // red in the lowest byte
  bool backColorGiven = false;
  uint64_t backColor = 0;
  uint32_t align = 0;  // 1 left, 2 right, 3 center, 4 justified
  bool spaceBeforeGiven = false;
  uint64_t spaceBefore = 0;
  bool spaceAfterGiven = false;
  uint64_t spaceAfter = 0;
  bool leftIndentGiven = false;
  uint64_t leftIndent = 0;
  uint32_t border = kBorderUnset;
  uint32_t tableBorder = kBorderUnset;
  uint32_t rowBorder = kBorderUnset;
  uint32_t cellBorder = kBorderUnset;
  bool shadingGiven = false;
  uint64_t shading = 0;
  bool rotate = false;

  bool IsSet() const;
  // Every setting the source gives replaces this record's.
  void MergeFrom(const PrintStyle& source);
};

struct PrintNamedStyle {
  std::string name;
  PrintStyle style;
};

struct PrintColumn {
  uint32_t unit = 0;
  uint64_t value = 0;
};

struct PrintFormDoc;

struct PrintFormNode {
  uint32_t type = kPrintOther;
  PrintFormNode* parent = nullptr;
  PrintFormDoc* document = nullptr;
  std::vector<std::unique_ptr<PrintFormNode>> children;
  std::unique_ptr<PrintStyle> style;
  std::string text;
  std::vector<PrintColumn> columns;
  bool trimmedStart = false;  // text nodes
  bool trimmedEnd = false;
  uint64_t minHeight = 0;  // TR, points
  uint64_t hspan = 1;      // TD
  uint64_t vspan = 1;
  uint32_t textDirection = 0;  // TD: 1 bottom_top, 2 top_bottom
};

struct PrintFormDoc {
  BmUrl sourceUrl;
  // Whom the pictures are read for; by default every URL is read.
  PrintFormCaller caller;
  std::vector<std::string> fontNames;
  std::vector<PrintNamedStyle> namedStyles;
  uint32_t target = 0;  // 0 Word HTML, 1 Excel HTML
  bool landscape = false;
  std::unique_ptr<PrintFormNode> root;

  // The font's index, entered on first use (names compared without case);
  // 13 past kMaxFontNames.
  [[nodiscard]] int InternFontName(const std::string& name, uint64_t* index);
  // 13 past kMaxNamedStyles.
  [[nodiscard]] int AddNamedStyle(PrintNamedStyle** out);
};

// 0 parsed; 7 a text without any tag; 3 an unknown TARGET-FORMAT (nothing
// raised); 8 any failure inside the form, raised with its line.
[[nodiscard]] int ParsePrintForm(PrintFormDoc* doc, TFile* stream);
[[nodiscard]] int ParsePrintFormBytes(PrintFormDoc* doc, const char* bytes, uint64_t n);

// The style attributes of the reader's current tag into *style, which the
// caller made empty; type is the element's (a STYLE reads as P). 0, 8 a bad
// ALIGN (raised), 4 a CLASS that names no style, 13 too many styles.
[[nodiscard]] int ParsePrintStyleAttrs(PrintFormDoc* doc, XmTagReader* reader, uint32_t type,
                                       PrintStyle* style);
uint32_t ParsePrintBorderKind(const char* word);
// The border kinds of a TD's left, top, right and bottom sides under the
// style s: the table kind on the table's outer edges when given, the row
// kind below the cell when given, the cell kind elsewhere.
void ChoosePrintCellBorders(const PrintStyle& s, const PrintFormNode& cell, uint32_t kinds[4]);

// The whole document as Office HTML for Word or Excel (doc->target) appended
// to out. 0, or 5 when the block cannot grow (the block is then cut).
[[nodiscard]] int WritePrintFormHtml(const PrintFormDoc& doc, BmBlock* out);

// The whole document as RTF for a word processor appended to out. The fonts
// of the embedded RTF fragments join doc's font list first. 0; 5 when the
// block cannot grow (the block is then cut); the status of doc->caller's
// check for a picture it refuses (the block then holds a cut document).
[[nodiscard]] int WritePrintFormRtf(PrintFormDoc* doc, BmBlock* out);

// One to eighteen decimal digits and nothing else, at most kMaxPrintNumber.
bool ParsePrintNumber(const char* text, uint64_t length, uint64_t* out);

// A whole form text parsed and written as Office HTML: the entry of the
// print-form table that the report functions call.
[[nodiscard]] int PrintFormTextToHtml(const char* text, uint64_t n, BmBlock* out);
// The same as RTF, the pictures read for caller.
[[nodiscard]] int PrintFormTextToRtf(const char* text, uint64_t n, const PrintFormCaller& caller,
                                     BmBlock* out);
