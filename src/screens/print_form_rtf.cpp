// RTF for word processors: a Cyrillic ANSI document on A4 paper with the
// form's fonts, colours and named styles in its head, then the body. Form
// lengths are points; the RTF gets twips (points times 20).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/bm_alloc.h"
#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/charset.h"
#include "host/word_automation.h"
#include "screens/print_form.h"
#include "screens/print_form_rtf_fragment.h"
#include "util/bm_url.h"
#include "util/url_scheme_table.h"
#include "xdb/sorted_id_set.h"

namespace {

enum SpaceState : uint32_t { kBlankOwed = 0, kLineStart = 1, kAfterText = 2 };

constexpr uint64_t kPortraitLineWidth = 459;
constexpr uint64_t kLandscapeLineWidth = 762;
// A larger picture is left out like one that does not load: its text in
// the document would be twice its size.
constexpr uint64_t kMaxPictureBytes = uint64_t{32} << 20;

constexpr char kPortraitPage[] = "\\paperw11907\\paperh16840\\margl1418\\margr1418";
constexpr char kLandscapePage[] =
    "\\paperw16838\\paperh11906\\margl851\\margr851\\margt737\\margb737 \\lndscpsxn";

// The block until its first failed write and nothing after it, so the
// document is cut rather than patched and the failure is told once.
class BlockSink : public TFile {
 public:
  explicit BlockSink(BmBlock* block) : block_(block) {}
  [[nodiscard]] int ReadRaw(void*, uint64_t, uint64_t* count) override {
    *count = 0;
    return 3;
  }
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override {
    *count = 0;
    if (failed_) return 5;
    const int result = block_->Write(bytes, n, count);
    if (result != 0) failed_ = true;
    return result;
  }
  bool failed() const { return failed_; }

 private:
  BmBlock* block_;
  bool failed_ = false;
};

// A block that refuses to grow past a limit.
class CappedBlock : public BmBlock {
 public:
  explicit CappedBlock(uint64_t limit) : limit_(limit) {}
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override {
    if (n > limit_ - size) return 5;
    return BmBlock::Write(bytes, n, count);
  }
  [[nodiscard]] int SetSize(uint64_t n) override { return n > limit_ ? 5 : BmBlock::SetSize(n); }

 private:
  uint64_t limit_;
};

uint64_t CellSpan(const PrintFormNode& cell) { return cell.hspan == 0 ? 1 : cell.hspan; }

// Any setting that only a paragraph style can carry.
bool GivesParagraph(const PrintStyle& s) {
  return s.align != 0 || s.spaceBeforeGiven || s.spaceAfterGiven || s.leftIndentGiven ||
         s.border != kBorderUnset || s.tableBorder != kBorderUnset || s.rowBorder != kBorderUnset ||
         s.cellBorder != kBorderUnset || s.shadingGiven;
}

const PrintFormNode* FindLastText(const PrintFormNode& node) {
  for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
    if ((*it)->type == kPrintText) return it->get();
    if (const PrintFormNode* found = FindLastText(**it)) return found;
  }
  return nullptr;
}

// Word names its built-in heading styles in its own language; "Heading 2"
// takes that word so Word files the style as its own heading.
std::string StyleSheetName(const std::string& name) {
  static constexpr char kHeading[] = "Heading ";
  if (name.compare(0, sizeof kHeading - 1, kHeading) != 0) return name;
  const BmStr word = GetWordHeadingStyleName();
  return std::string(word.Text(), word.length) + name.substr(sizeof kHeading - 2);
}

void AppendEscaped(const std::string& text, std::string* out) {
  for (const char c : text) {
    if (c == '\\' || c == '{' || c == '}') out->push_back('\\');
    out->push_back(c);
  }
}

class RtfPrintWriter {
 public:
  RtfPrintWriter(PrintFormDoc* doc, BmBlock* out) : doc_(*doc), sink_(out) {}

  int WriteDocument() {
    if (doc_.root != nullptr) CollectFragmentFonts(*doc_.root);
    Put("{\\rtf1\\ansi\\ansicpg1251 ");
    WriteFontTable();
    WriteColorTable();
    WriteStyleSheet();
    Put(doc_.landscape ? kLandscapePage : kPortraitPage);
    Put("\r\n\\plain\\lang1049 ");
    if (doc_.root != nullptr) WriteNode(*doc_.root);
    Put("}");
    if (refused_ != 0) return refused_;
    return sink_.failed() ? 5 : 0;
  }

 private:
  void Put(const char* text) { Put(text, std::strlen(text)); }
  void Put(const std::string& text) { Put(text.data(), text.size()); }
  void Put(const char* bytes, uint64_t n) {
    uint64_t count = 0;
    (void)sink_.Write(bytes, n, &count);
  }
  void PutNumber(uint64_t value) { Put(std::to_string(value)); }
  // The control word, the number and a blank.
  void PutWord(const char* word, uint64_t value) {
    Put(word);
    PutNumber(value);
    Put(" ");
  }
  void PutWordNoBlank(const char* word, uint64_t value) {
    Put(word);
    PutNumber(value);
  }

  void CollectFragmentFonts(const PrintFormNode& node) {
    if (node.type == kPrintRtf) CollectRtfFragmentFonts(&doc_, node.text);
    for (const auto& child : node.children) CollectFragmentFonts(*child);
  }

  // Fragment names may hold RTF's special characters.
  void WriteFontTable() {
    std::string table = "{\\fonttbl ";
    for (uint64_t i = 0; i < doc_.fontNames.size(); ++i) {
      table += "{\\f" + std::to_string(i + 1) + " \\fcharset204 ";
      AppendEscaped(doc_.fontNames[i], &table);
      table += ";}";
    }
    table += "}\r\n";
    Put(table);
  }

  void CollectColors(const PrintFormNode& node) {
    bool inserted = false;
    // A colour the list cannot take is written as black.
    if (node.style != nullptr && node.style->textColorGiven) {
      (void)colors_.Insert(node.style->textColor, &inserted);
    }
    if (node.style != nullptr && node.style->backColorGiven) {
      (void)colors_.Insert(node.style->backColor, &inserted);
    }
    for (const auto& child : node.children) CollectColors(*child);
  }

  void WriteColorTable() {
    bool inserted = false;
    (void)colors_.Insert(0, &inserted);
    if (doc_.root != nullptr) CollectColors(*doc_.root);
    Put("{\\colortbl;");
    for (uint64_t i = 0; i < colors_.values.count; ++i) {
      const uint64_t color = colors_.values[i];
      PutWordNoBlank("\\red", color & 0xFF);
      PutWordNoBlank("\\green", (color >> 8) & 0xFF);
      PutWordNoBlank("\\blue", (color >> 16) & 0xFF);
      Put(";");
    }
    Put("}\r\n");
  }

  // Black, number 1, for a colour that no element uses.
  uint64_t ColorNumber(uint64_t color) const {
    const uint64_t* begin = colors_.values.data;
    const uint64_t* end = begin + colors_.values.count;
    const uint64_t* found = std::lower_bound(begin, end, color);
    return found != end && *found == color ? static_cast<uint64_t>(found - begin) + 1 : 1;
  }

  void WriteStyleSheet() {
    Put("{\\stylesheet ");
    for (const PrintNamedStyle& entry : doc_.namedStyles) {
      Put("{");
      WriteTextProps(entry.style);
      Put(StyleSheetName(entry.name));
      Put(";}");
    }
    Put("}\r\n");
  }

  void PutSwitch(const char* word, uint32_t value) {
    if (value == kSwitchUnset) return;
    Put(word);
    Put(value == kSwitchOn ? "1 " : "0 ");
  }

  void PutTwips(const char* word, bool given, uint64_t points) {
    if (given) PutWord(word, points * 20);
  }

  // One kind per named style, fixed by the style's own settings: the style
  // sheet and every reference agree (a paragraph style number on a run of a
  // character style loses the run's formatting in word processors).
  bool ParagraphStyle(uint64_t class_index) const {
    return class_index < doc_.namedStyles.size() &&
           GivesParagraph(doc_.namedStyles[class_index].style);
  }

  // Character and paragraph properties; paragraph settings a record adds to
  // a character style follow its number in the same group.
  void WriteTextProps(const PrintStyle& s) {
    if (s.classGiven) PutWord(ParagraphStyle(s.classIndex) ? "\\s" : "\\cs", s.classIndex + 1);
    if (s.fontGiven) PutWord("\\f", s.fontIndex + 1);
    if (s.sizeGiven) PutWord("\\fs", s.fontSize * 2);
    PutSwitch("\\b", s.bold);
    PutSwitch("\\i", s.italic);
    PutSwitch("\\ul", s.underline);
    if (s.textColorGiven) PutWord("\\cf", ColorNumber(s.textColor));
    static const char* const kAligns[] = {"\\ql ", "\\qr ", "\\qc ", "\\qj "};
    if (s.align >= 1 && s.align <= 4) Put(kAligns[s.align - 1]);
    PutTwips("\\sb", s.spaceBeforeGiven, s.spaceBefore);
    PutTwips("\\sa", s.spaceAfterGiven, s.spaceAfter);
    PutTwips("\\li", s.leftIndentGiven, s.leftIndent);
    if (s.border >= kBorderSingle) {
      for (const char* side : {"l", "t", "r", "b"}) WriteBorder("", side, s.border);
    }
  }

  void WriteBorder(const char* prefix, const char* side, uint32_t kind) {
    static const char* const kKinds[] = {"s\\brdrw15 ", "s\\brdrw30 ", "db\\brdrw15 "};
    if (kind < kBorderSingle || kind > kBorderDouble) return;
    Put("\\");
    Put(prefix);
    Put("brdr");
    Put(side);
    Put("\\brdr");
    Put(kKinds[kind - kBorderSingle]);
  }

  void WriteCellProps(const PrintFormNode& cell) {
    const PrintStyle& s = current_;
    if (s.backColorGiven) PutWord("\\clcbpat", ColorNumber(s.backColor));
    uint32_t kinds[4];
    ChoosePrintCellBorders(s, cell, kinds);
    static const char* const kSides[] = {"l", "t", "r", "b"};
    for (int side = 0; side < 4; ++side) WriteBorder("cl", kSides[side], kinds[side]);
    if (s.shadingGiven) PutWord("\\clshdng", s.shading * 100);
  }

  void WriteChildren(const PrintFormNode& node) {
    for (const auto& child : node.children) WriteNode(*child);
  }

  void WriteNode(const PrintFormNode& node) {
    if (refused_ != 0) return;
    const PrintStyle saved = current_;
    if (node.style != nullptr) current_.MergeFrom(*node.style);
    WriteByType(node);
    if (&node == cell_end_) Put("\\cell ");
    if (node.style != nullptr) current_ = saved;
  }

  // A group with the node's own properties around its children.
  void WriteOwnGroup(const PrintFormNode& node, const char* before_end) {
    if (node.style != nullptr) {
      Put("{");
      WriteTextProps(*node.style);
    }
    WriteChildren(node);
    Put(before_end);
    if (node.style != nullptr) Put("}");
  }

  void WriteByType(const PrintFormNode& node) {
    switch (node.type) {
      case kPrintText:
        WriteText(node);
        break;
      case kPrintP:
        WriteOwnGroup(node, "\r\n\\par ");
        space_ = kLineStart;
        break;
      case kPrintBr:
        Put("\\line ");
        space_ = kLineStart;
        break;
      case kPrintPage:
        Put("\\page ");
        break;
      case kPrintSection:
        Put("\\sect\\sectd ");
        if (doc_.landscape) Put("\\lndscpsxn\\pgwsxn16840\\pghsxn11907 ");
        break;
      case kPrintFormat:
        WriteOwnGroup(node, "");
        break;
      case kPrintHeader:
        Put("{\\header \\pard\\plain\\lang1049 \\li200\\sb30\\nowidctlpar "
            "\\brdrb\\brdrs\\brdrw10\\brsp20 ");
        WriteChildren(node);
        Put("}");
        break;
      case kPrintFooter:
        Put("{\\footer\\lang1049 ");
        WriteChildren(node);
        Put("}");
        break;
      case kPrintTable:
        edges_.clear();
        Put("{");
        WriteChildren(node);
        Put("}");
        break;
      case kPrintColumns:
        LayoutColumns(node);
        break;
      case kPrintTr:
        WriteRow(node);
        break;
      case kPrintTd:
        WriteCell(node);
        break;
      case kPrintFrame:
        Put("{\\pard\\posxr ");
        WriteChildren(node);
        Put("\\par}");
        break;
      case kPrintField:
        WriteField(node);
        break;
      case kPrintImg:
        WritePicture(node);
        break;
      case kPrintRtf:
        WriteRtfFragment(&doc_, node.text, &sink_);
        break;
      default:
        WriteChildren(node);
        break;
    }
  }

  void WriteText(const PrintFormNode& node) {
    std::string out;
    if (space_ == kBlankOwed || (space_ == kAfterText && node.trimmedStart)) out = " ";
    char16_t* wide = nullptr;
    CodePageToWide(ProcessCodePage, node.text.data(), node.text.size(), &wide);
    for (const char16_t* p = wide; p != nullptr && *p != 0; ++p) {
      const char16_t unit = *p;
      if (unit >= 128) {
        out += "\\u" + std::to_string(static_cast<uint32_t>(unit)) + "?";
      } else if (unit == '\n') {
        out += "\\line ";
      } else if (unit != '\r') {
        if (unit == '\\' || unit == '{' || unit == '}') out.push_back('\\');
        out.push_back(static_cast<char>(unit));
      }
    }
    BmFreeBuffer(wide);
    Put(out);
    space_ = node.trimmedEnd ? kBlankOwed : kAfterText;
  }

  // Fixed columns first (zr and zrc by the font size, px at 96 to the inch),
  // then percent columns share the rest of the line; the column that brings
  // the percentages to exactly 100 takes what the others left. Widths and
  // edges stop at kMaxPrintNumber points, so every edge fits RTF's range.
  void LayoutColumns(const PrintFormNode& node) {
    const uint64_t font_size = current_.sizeGiven ? current_.fontSize : 12;
    std::vector<uint64_t> widths(node.columns.size(), 0);
    uint64_t fixed = 0;
    for (size_t i = 0; i < node.columns.size(); ++i) {
      const PrintColumn& column = node.columns[i];
      // Both factors are at most kMaxPrintNumber: the product fits 64 bits.
      if (column.unit == kUnitZr || column.unit == kUnitZrc) {
        widths[i] = font_size * column.value * 63 / 100 + (column.unit == kUnitZrc ? 4 : 0);
      } else if (column.unit == kUnitPx) {
        widths[i] = column.value * 3 / 4;
      }
      widths[i] = std::min(widths[i], kMaxPrintNumber);
      fixed = std::min(fixed + widths[i], kMaxPrintNumber);
    }
    const uint64_t line = doc_.landscape ? kLandscapeLineWidth : kPortraitLineWidth;
    const uint64_t free = fixed > line ? 0 : line - fixed;
    uint64_t total = 0;
    uint64_t given = 0;
    for (size_t i = 0; i < node.columns.size(); ++i) {
      if (node.columns[i].unit != kUnitPercent) continue;
      total += node.columns[i].value;
      if (total == 100) {
        widths[i] = given > free ? 0 : free - given;
      } else {
        widths[i] = std::min(node.columns[i].value * free / 100, kMaxPrintNumber);
      }
      given = std::min(given + widths[i], kMaxPrintNumber);
    }
    edges_.clear();
    uint64_t edge = 0;
    for (const uint64_t width : widths) {
      edge = std::min(edge + width, kMaxPrintNumber);
      edges_.push_back(edge);
    }
  }

  // The cells' definitions first, then their contents.
  void WriteRow(const PrintFormNode& row) {
    Put("\\trowd \\trgaph72\\trleft-72");
    if (row.minHeight != 0) PutWordNoBlank("\\trrh", row.minHeight * 20);
    Put("\r\n");
    defining_ = true;
    column_ = 0;
    WriteChildren(row);
    defining_ = false;
    Put("\\intbl{");
    if (row.style != nullptr) WriteTextProps(*row.style);
    column_ = 0;
    WriteChildren(row);
    Put("}\\row ");
  }

  // A cell past the table's columns is left out whole.
  void WriteCell(const PrintFormNode& cell) {
    const uint64_t span = CellSpan(cell);
    if (span > edges_.size() || column_ > edges_.size() - span) return;
    if (defining_) {
      WriteCellProps(cell);
      Put("\r\n");
      static const char* const kDirections[] = {"\\clvertalt", "\\clvertalc\\cltxbtlr",
                                                "\\clvertalc\\cltxtbrl"};
      Put(kDirections[cell.textDirection <= 2 ? cell.textDirection : 0]);
      PutWordNoBlank("\\cellx", edges_[column_ + span - 1] * 20);
      Put("\r\n");
    } else {
      // "\cell " goes inside the paragraph group that holds the last text.
      const PrintFormNode* last = FindLastText(cell);
      cell_end_ = last != nullptr ? last : &cell;
      Put("{");
      if (cell.style != nullptr) WriteTextProps(current_);
      space_ = kLineStart;
      WriteChildren(cell);
      Put("}");
    }
    column_ += span;
  }

  // Every picture is declared as a JPEG of 912 by 684, whatever it is.
  void WritePicture(const PrintFormNode& node) {
    CappedBlock bytes(kMaxPictureBytes);
    if (LoadPicture(node.text, &bytes) != 0) return;
    Put("{\\*\\shppict{\\pict\\picw912\\pich684\\jpegblip\r\n");
    static const char kHex[] = "0123456789ABCDEF";
    std::string chunk;
    for (uint64_t i = 0; i < bytes.size; ++i) {
      chunk.push_back(kHex[bytes.data[i] >> 4]);
      chunk.push_back(kHex[bytes.data[i] & 0xF]);
      if (chunk.size() >= 8192) {
        Put(chunk);
        chunk.clear();
      }
    }
    Put(chunk);
    Put("}}\r\n");
  }

  // A picture that does not load is left out; its status goes no further.
  // One the caller may not read ends the document with the refusal.
  int LoadPicture(const std::string& source, BmBlock* bytes) {
    BmUrl url;
    if (int status = url.Parse(source.c_str(), doc_.sourceUrl)) return status;
    if (doc_.caller.check_url != nullptr) {
      if (int status = doc_.caller.check_url(doc_.caller.env, url)) {
        refused_ = status;
        return status;
      }
    }
    TFile* stream = nullptr;
    if (int status = url.Load(UrlLoadOptions(), &stream)) return status;
    const int status = stream->ReadAllTo(bytes);
    (void)stream->Close();  // a reading stream has nothing left to lose
    return status;
  }

  // A field stands in the text: the blank a trimmed text before it owes
  // comes first, and the field counts as text for what follows.
  void WriteField(const PrintFormNode& node) {
    const bool toc = node.text == "TOC";
    if (space_ == kBlankOwed) Put(" ");
    Put("{\\field{\\*\\fldinst ");
    Put(node.text);
    Put("}");
    if (toc) Put("{\\fldrslt ");
    WriteChildren(node);
    if (toc) Put("}");
    Put("}");
    space_ = kAfterText;
  }

  PrintFormDoc& doc_;
  BlockSink sink_;
  SortedIdSet colors_;
  PrintStyle current_;
  uint32_t space_ = kLineStart;
  std::vector<uint64_t> edges_;  // right edges of the table's columns, points
  bool defining_ = false;
  uint64_t column_ = 0;
  const PrintFormNode* cell_end_ = nullptr;
  int refused_ = 0;  // the status of a refused picture
};

}  // namespace

int WritePrintFormRtf(PrintFormDoc* doc, BmBlock* out) {
  RtfPrintWriter writer(doc, out);
  return writer.WriteDocument();
}

int PrintFormTextToRtf(const char* text, uint64_t n, const PrintFormCaller& caller, BmBlock* out) {
  PrintFormDoc doc;
  doc.caller = caller;
  if (int status = ParsePrintFormBytes(&doc, text, n)) return status;
  return WritePrintFormRtf(&doc, out);
}
