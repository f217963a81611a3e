// Office HTML for print forms: Word opens the output as a document, Excel
// (target 1) as a one-sheet workbook.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/charset.h"
#include "screens/print_form.h"

namespace {

constexpr const char* kWorkbook =
    "<!--[if gte mso 9]><xml>\r\n"
    " <x:ExcelWorkbook>\r\n"
    "  <x:ExcelWorksheets>\r\n"
    "   <x:ExcelWorksheet>\r\n"
    "\t<x:Name>Sheet1</x:Name>\r\n"
    "\t<x:WorksheetOptions>\r\n"
    "\t <x:Panes>\r\n"
    "\t  <x:Pane>\r\n"
    "\t  </x:Pane>\r\n"
    "\t </x:Panes>\r\n"
    "\t</x:WorksheetOptions>\r\n"
    "   </x:ExcelWorksheet>\r\n"
    "  </x:ExcelWorksheets>\r\n"
    "</xml><![endif]-->\r\n";

enum SpaceState : uint32_t { kBlankOwed = 0, kLineStart = 1, kAfterText = 2 };

// A span of 0 would reach no column: it counts as one.
uint64_t CellSpan(const PrintFormNode& cell) { return cell.hspan == 0 ? 1 : cell.hspan; }

// A style name as one class token, the same in the selector and in
// class="", and one token for one name only: letters, digits, "-" and
// bytes of multi-byte characters stay, every other byte ("_" too) becomes
// "_" and its two upper-case hex digits, and a token that would not start
// a CSS name gets a leading "_-" (which no escape makes). Nothing in it can
// end a rule, an attribute or the style element.
std::string ClassToken(const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || byte >= 0x80) {
      out.push_back(c);
      continue;
    }
    out.push_back('_');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
  if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0])) != 0 || out[0] == '-') {
    out.insert(0, "_-");
  }
  return out;
}

// A font name as a quoted CSS string that reads alike in the style element
// and in a double-quoted style attribute: it is quoted with "'", and both
// quotes, backslashes, the characters that end a declaration, a rule, a
// tag or an entity, and control characters are written as CSS escapes, so
// neither the CSS nor the HTML around it sees them.
std::string CssString(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || std::strchr("\"'\\<>;{}&", c) != nullptr) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%X ", static_cast<unsigned>(byte));
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

class HtmlPrintWriter {
 public:
  HtmlPrintWriter(const PrintFormDoc& doc, BmBlock* out) : doc_(doc), out_(out) {}

  int WriteDocument() {
    const bool excel = doc_.target == 1;
    Put("<html");
    if (excel) {
      Put(" xmlns:o=\"urn:schemas-microsoft-com:office:office\""
          " xmlns:x=\"urn:schemas-microsoft-com:office:excel\""
          " xmlns=\"http://www.w3.org/TR/REC-html40\"");
    }
    Put(">\r\n\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=");
    // Without a CHARSET setting the name is that of the process code page
    // the text is in: a reader needs one.
    const BmStr charset =
        ProcessCharsetName.IsEmpty() ? GetCharsetName(ProcessCodePage) : ProcessCharsetName;
    Put(charset.Text());
    Put(" \">");
    if (excel) Put(kWorkbook);
    Put("</head>\r\n\r\n<body>\r\n");
    if (!doc_.namedStyles.empty()) WriteStyleSheet();
    if (doc_.root != nullptr) WriteNode(*doc_.root);
    Put("\r\n</body>\r\n</html>\r\n");
    return failed_ ? 5 : 0;
  }

 private:
  void Put(const char* text) { Put(text, std::strlen(text)); }
  void Put(const std::string& text) { Put(text.data(), text.size()); }
  void Put(const char* bytes, uint64_t n) {
    uint64_t count = 0;
    if (!failed_ && out_->Write(bytes, n, &count) != 0) failed_ = true;
  }
  void PutNumber(uint64_t value) { Put(std::to_string(value)); }

  void WriteStyleSheet() {
    Put("<style type=\"text/css\">\r\nP {margin-top:0pt;margin-bottom:0pt;}\r\n");
    for (const PrintNamedStyle& entry : doc_.namedStyles) {
      Put(".");
      Put(ClassToken(entry.name));
      Put(" {");
      WriteTextProps(entry.style);
      Put("}\r\n");
    }
    Put("</style>\r\n");
  }

  void WriteTextProps(const PrintStyle& s) {
    if (s.fontGiven && s.fontIndex < doc_.fontNames.size()) {
      Put(" font-family:");
      Put(CssString(doc_.fontNames[s.fontIndex]));
      Put(";");
    }
    if (s.sizeGiven) {
      Put("font-size:");
      PutNumber(s.fontSize);
      Put("pt;");
    }
    if (s.bold == kSwitchOn) Put("font-weight:bold;");
    if (s.italic == kSwitchOn) Put("font-style:italic;");
    if (s.underline == kSwitchOn) Put("text-decoration:underline;");
    static const char* const kAligns[] = {"left", "right", "center", "justify"};
    if (s.align >= 1 && s.align <= 4) {
      Put("text-align:");
      Put(kAligns[s.align - 1]);
      Put(";");
    }
  }

  void WriteCssBorder(const char* side, uint32_t kind) {
    static const char* const kKinds[] = {".5pt solid", "1pt solid", "2.0pt double"};
    if (kind < kBorderSingle || kind > kBorderDouble) return;
    Put("border-");
    Put(side);
    Put(":");
    Put(kKinds[kind - kBorderSingle]);
    Put(";");
  }

  void WriteCellProps(const PrintStyle& s, const PrintFormNode& cell) {
    static const char* const kSides[] = {"left", "top", "right", "bottom"};
    uint32_t kinds[4];
    ChoosePrintCellBorders(s, cell, kinds);
    for (int side = 0; side < 4; ++side) WriteCssBorder(kSides[side], kinds[side]);
    if (s.backColorGiven) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X%02X%02X", static_cast<unsigned>(s.backColor & 0xFF),
                    static_cast<unsigned>((s.backColor >> 8) & 0xFF),
                    static_cast<unsigned>((s.backColor >> 16) & 0xFF));
      Put("background:#");
      Put(hex);
      Put(";");
    } else if (s.shadingGiven) {
      Put("background:#BFBFBF;");
    }
    if (s.rotate) Put("mso-rotate:90;vertical-align:bottom;");
  }

  // The class and one style attribute: base (a table's own settings)
  // first, then the element's settings.
  void WriteStyleAttrs(const PrintStyle* own, const PrintFormNode* cell,
                       const char* base = nullptr) {
    if (own != nullptr && own->classGiven && own->classIndex < doc_.namedStyles.size()) {
      Put(" class=\"");
      Put(ClassToken(doc_.namedStyles[own->classIndex].name));
      Put("\"");
    }
    const bool own_set = own != nullptr && own->IsSet();
    if (base == nullptr && !own_set && (cell == nullptr || !current_.IsSet())) return;
    Put(" style=\"");
    if (base != nullptr) Put(base);
    if (own != nullptr) WriteTextProps(*own);
    if (cell != nullptr) WriteCellProps(current_, *cell);
    Put("\"");
  }

  void WriteChildren(const PrintFormNode& node) {
    for (const auto& child : node.children) WriteNode(*child);
  }

  void WriteNode(const PrintFormNode& node) {
    PrintStyle saved = current_;
    if (node.style != nullptr) current_.MergeFrom(*node.style);
    WriteByType(node);
    if (node.style != nullptr) current_ = saved;
  }

  void WriteByType(const PrintFormNode& node) {
    switch (node.type) {
      case kPrintText: WriteText(node); break;
      case kPrintP:
        Put("<p");
        WriteStyleAttrs(node.style.get(), nullptr);
        Put(">");
        WriteChildren(node);
        Put("</p>\r\n");
        space_ = kLineStart;
        break;
      case kPrintBr:
        Put("\r\n<br>");
        space_ = kLineStart;
        break;
      case kPrintPage: Put("\r\n<hr size=\"1\">\r\n"); break;
      case kPrintSection: Put("\r\n<hr noshade=\"1\" size=\"3\">\r\n"); break;
      case kPrintFormat:
        Put("<div");
        WriteStyleAttrs(node.style.get(), nullptr);
        Put(">");
        WriteChildren(node);
        Put("</div>\r\n");
        break;
      case kPrintHeader: case kPrintFooter: case kPrintFrame: case kPrintField: break;
      case kPrintTable: WriteTable(node); break;
      case kPrintColumns: WriteColumns(node); break;
      case kPrintTr:
        Put("<tr valign=\"top\"");
        WriteStyleAttrs(node.style.get(), nullptr);
        Put(">\r\n");
        column_index_ = 0;
        WriteChildren(node);
        Put("</tr>\r\n");
        break;
      case kPrintTd: WriteCell(node); break;
      default: WriteChildren(node); break;
    }
  }

  void WriteText(const PrintFormNode& node) {
    if (space_ == kBlankOwed || (space_ == kAfterText && node.trimmedStart)) Put(" ");
    char previous = ' ';
    bool first = true;
    for (const char c : node.text) {
      if (c == '\n') {
        Put("\r\n<br>");
      } else if (c == '&') {
        Put("&amp;");
      } else if (c == '<') {
        Put("&lt;");
      } else if (c == ' ' && (first || std::strchr(" \n\r&<", previous) != nullptr)) {
        Put("&nbsp;");
      } else if (c != '\r') {
        Put(&c, 1);
      }
      previous = c;
      first = false;
    }
    space_ = node.trimmedEnd ? kBlankOwed : kAfterText;
  }

  void WriteTable(const PrintFormNode& node) {
    column_count_ = 0;
    Put("\r\n\r\n<table border=0 bordercolor=\"black\""
        " align=\"center\" cellspacing=\"0\" width=\"100%\"");
    const PrintStyle enclosing = current_;
    WriteStyleAttrs(&enclosing, nullptr, "border-collapse:collapse;");
    Put(">\r\n");
    WriteChildren(node);
    Put("</table>\r\n");
  }

  void WriteColumns(const PrintFormNode& node) {
    Put("<colgroup style=\"padding-left:2pt\">\r\n");
    column_count_ = node.columns.size();
    for (const PrintColumn& column : node.columns) {
      Put("<col");
      if (doc_.target == 1) {
        Put(" width=\"");
        PutNumber(column.value);
        if (column.unit == kUnitPercent) Put("%");
        Put("\"\r\n");
      }
      Put("/>\r\n");
    }
    Put("</colgroup>\r\n");
  }

  // A cell that does not fit the declared columns is left out whole.
  void WriteCell(const PrintFormNode& node) {
    const uint64_t span = CellSpan(node);
    if (span > column_count_ || column_index_ > column_count_ - span) return;
    Put("<td");
    if (span != 1) {
      Put(" colspan=\"");
      PutNumber(span);
      Put("\"");
    }
    if (node.vspan != 1) {
      Put(" rowspan=\"");
      PutNumber(node.vspan);
      Put("\"");
    }
    WriteStyleAttrs(node.style.get(), &node);
    Put(">");
    space_ = kLineStart;
    WriteChildren(node);
    Put("</td>\r\n");
    column_index_ += span;
  }

  const PrintFormDoc& doc_;
  BmBlock* out_;
  PrintStyle current_;
  uint32_t space_ = kLineStart;
  uint64_t column_count_ = 0;
  uint64_t column_index_ = 0;
  bool failed_ = false;
};

}  // namespace

int WritePrintFormHtml(const PrintFormDoc& doc, BmBlock* out) {
  HtmlPrintWriter writer(doc, out);
  return writer.WriteDocument();
}

int PrintFormTextToHtml(const char* text, uint64_t n, BmBlock* out) {
  PrintFormDoc doc;
  if (int status = ParsePrintFormBytes(&doc, text, n)) return status;
  return WritePrintFormHtml(doc, out);
}
