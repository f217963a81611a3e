/*
 * Turns the XML-like text of a print form into a tree of nodes under doc.root, plus the named
 * styles the form declares. Both entry points load a reader and hand it to ParseLoaded, which
 * checks the root tag and starts a recursive descent. The parser's methods share one reader with
 * one current token, so a tag's attributes must be taken before the next token is read. An
 * element's parse ends with the reader on the token after it, except for the root, which stops at
 * its own end tag. Failures travel up as non-zero statuses, and the tree built so far stays in the
 * document.
 */
#include <cstring>
#include <new>
#include <string>

#include "base/bm_str.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "screens/print_form.h"
#include "util/xm_tag_reader.h"

namespace {

struct TagType {
  const char* name;
  uint32_t type;
};

// Names match by exact case. COLGROUP and COLUMNS share a type, so later code treats them alike. A
// name missing here becomes kPrintOther, which is no error: its children are still parsed, and the
// RTF writer writes them without anything of its own around them.
constexpr TagType kTagTypes[] = {
    {"P", kPrintP},         {"BR", kPrintBr},           {"PAGE", kPrintPage},
    {"SECTION", kPrintSection}, {"FORMAT", kPrintFormat}, {"HEADER", kPrintHeader},
    {"FOOTER", kPrintFooter}, {"TABLE", kPrintTable},   {"COLGROUP", kPrintColumns},
    {"COLUMNS", kPrintColumns}, {"TR", kPrintTr},       {"TD", kPrintTd},
    {"FRAME", kPrintFrame}, {"FIELD", kPrintField},     {"A", kPrintA},
    {"IMG", kPrintImg},     {"RTF", kPrintRtf},
};

uint32_t TypeOfTag(const char* name) {
  for (const TagType& entry : kTagTypes) {
    if (std::strcmp(name, entry.name) == 0) return entry.type;
  }
  return kPrintOther;
}

bool HasStyle(uint32_t type) {
  return type == kPrintP || type == kPrintFormat || type == kPrintTable || type == kPrintTr ||
         type == kPrintTd;
}

bool IsBlank(const char* text, uint64_t n) {
  // strchr also finds the string's terminating zero, so a zero byte would pass as blank without
  // the second test. Zero length counts as blank.
  for (uint64_t i = 0; i < n; ++i) {
    if (std::strchr("\t\n\v\f\r ", text[i]) == nullptr || text[i] == 0) return false;
  }
  return true;
}

bool IsEndTagOf(const char* tag, const std::string& name) {
  return tag[0] == '/' && name == tag + 1;
}

class PrintFormParser {
 public:
  PrintFormParser(XmTagReader* reader, PrintFormDoc* doc) : r_(*reader), doc_(*doc) {}

  // The reader stands on the root tag.
  [[nodiscard]] int ParseRoot() {
    doc_.root.reset(new (std::nothrow) PrintFormNode());
    if (doc_.root == nullptr) return 5;
    doc_.root->document = &doc_;
    return ParseChildren(doc_.root.get(), true, 0);
  }

 private:
  [[nodiscard]] int ParseElem(PrintFormNode* parent, uint64_t depth) {
    // The root's children come in at depth 1, so a limit of 3 would accept depths 1 and 2. The
    // check bounds this recursion and also that of the RTF writer, which walks the tree
    // recursively with no limit of its own.
    if (depth >= kMaxPrintDepth) return RaiseError("Print form elements nest too deeply");
    std::unique_ptr<PrintFormNode> node(new (std::nothrow) PrintFormNode());
    if (node == nullptr) return 5;
    node->type = TypeOfTag(r_.TagName);
    node->parent = parent;
    node->document = &doc_;
    // Moving the unique_ptr changes the owner but not the node's address, so raw stays valid once
    // the parent holds the node.
    PrintFormNode* raw = node.get();
    parent->children.push_back(std::move(node));
    return ParseAttrs(raw, depth);
  }

  [[nodiscard]] int ParseAttrs(PrintFormNode* node, uint64_t depth) {
    if (HasStyle(node->type)) {
      PrintStyle style;
      if (int status = ParsePrintStyleAttrs(&doc_, &r_, node->type, &style)) return status;
      // A tag without style settings keeps a null style, which the RTF writer takes to mean that
      // there is nothing to merge or restore and no group to open.
      if (style.IsSet()) {
        node->style.reset(new (std::nothrow) PrintStyle(style));
        if (node->style == nullptr) return 5;
      }
    }
    int status = 0;
    // HREF and SRC are required and give 3 when absent, while a field without VALUE keeps its text
    // as it was. Columns and RTF return directly because their parsers consume the content and the
    // end tag themselves; going on to ParseChildren would read past the element.
    switch (node->type) {
      case kPrintTr: status = ReadNumberAttr("MIN-HEIGHT", &node->minHeight); break;
      case kPrintTd: status = ParseCellAttrs(node); break;
      case kPrintField: TakeAttr("VALUE", &node->text); break;
      case kPrintA: status = TakeAttr("HREF", &node->text) ? 0 : 3; break;
      case kPrintImg: status = TakeAttr("SRC", &node->text) ? 0 : 3; break;
      case kPrintColumns: return ParseColumns(node);
      case kPrintRtf: return ParseRtfText(node);
      default: break;
    }
    if (status != 0) return status;
    return ParseChildren(node, false, depth);
  }

  bool TakeAttr(const char* name, std::string* out) {
    XmTagAttr* attr = r_.FindAttr(name);
    if (attr == nullptr) return false;
    out->assign(attr->value.Text(), attr->value.length);
    return true;
  }

  // Absent keeps the default; a value that is not decimal digits is 13.
  [[nodiscard]] int ReadNumberAttr(const char* name, uint64_t* value) {
    XmTagAttr* attr = r_.FindAttr(name);
    if (attr == nullptr) return 0;
    return ParsePrintNumber(attr->value.Text(), attr->value.length, value) ? 0 : 13;
  }

  [[nodiscard]] int ParseCellAttrs(PrintFormNode* node) {
    if (int status = ReadNumberAttr("HSPAN", &node->hspan)) return status;
    if (int status = ReadNumberAttr("VSPAN", &node->vspan)) return status;
    if (XmTagAttr* attr = r_.FindAttr("TEXT-DIRECTION")) {
      const BmStr& value = attr->value;
      // Any other value is accepted and leaves the default direction.
      if (value.EqualsNoCase(BmStr::FromText("bottom_top"))) node->textDirection = 1;
      if (value.EqualsNoCase(BmStr::FromText("top_bottom"))) node->textDirection = 2;
    }
    return 0;
  }

  [[nodiscard]] int ParseChildren(PrintFormNode* node, bool is_root, uint64_t depth) {
    if (!r_.HasContent) return is_root ? 0 : r_.NextToken();
    // A copy, because TagName changes with the tokens read below and the end tag must still be
    // compared with the opening name.
    const std::string name = r_.TagName;
    int status = r_.NextToken();
    while (status == 0) {
      if (!r_.IsTag()) {
        status = AddText(node);
      } else if (r_.TagName[0] == '/') {
        if (!IsEndTagOf(r_.TagName, name)) return 13;
        return is_root ? 0 : r_.NextToken();
      } else if (std::strcmp(r_.TagName, "STYLE") == 0) {
        status = ParseNamedStyle();
      } else {
        status = ParseElem(node, depth + 1);
        // ParseElem has already moved to the token after the child, so the read at the bottom of
        // the loop would lose one. Text and STYLE leave the reader where it is and need that read.
        continue;
      }
      if (status == 0) status = r_.NextToken();
    }
    return status;
  }

  [[nodiscard]] int AddText(PrintFormNode* parent) {
    // Blank text between tags, such as line breaks used for indenting, makes no node.
    if (IsBlank(r_.TokenText(), r_.TokenLength())) return 0;
    std::unique_ptr<PrintFormNode> node(new (std::nothrow) PrintFormNode());
    if (node == nullptr) return 5;
    node->type = kPrintText;
    node->parent = parent;
    node->document = &doc_;
    if (r_.TokenKind == XmTagReader::kTokenText || r_.TokenKind == XmTagReader::kTokenCData) {
      BmStr text;
      uint64_t leading = 0;
      uint64_t trailing = 0;
      r_.GetTokenText(&text, &leading, &trailing);
      node->text.assign(text.Text(), text.length);
      const bool trimmed = r_.TokenKind == XmTagReader::kTokenText;
      // The flags record that blanks were cut off, so the RTF writer can put one back between
      // neighbouring texts. CDATA never sets them.
      node->trimmedStart = trimmed && leading > 0;
      node->trimmedEnd = trimmed && trailing > 0;
    }
    parent->children.push_back(std::move(node));
    return 0;
  }

  // A STYLE closed in its own tag; its style names itself as its class.
  [[nodiscard]] int ParseNamedStyle() {
    PrintNamedStyle* entry = nullptr;
    if (int status = doc_.AddNamedStyle(&entry)) return status;
    // The index is kept because parsing the style attributes can grow namedStyles and leave entry
    // dangling; entry is not used after that point. The same index becomes the style's classIndex,
    // which the RTF writer numbers from 1.
    const uint64_t index = doc_.namedStyles.size() - 1;
    XmTagAttr* name = r_.FindAttr("NAME");
    if (r_.AttrCount == 0 || name == nullptr) return 13;
    entry->name.assign(name->value.Text(), name->value.length);
    PrintStyle style;
    if (int status = ParsePrintStyleAttrs(&doc_, &r_, kPrintP, &style)) return status;
    // A CLASS on the STYLE may have appended a built-in style.
    PrintNamedStyle& own = doc_.namedStyles[index];
    own.style = style;
    own.style.classGiven = true;
    own.style.classIndex = index;
    return r_.HasContent ? 13 : 0;
  }

  [[nodiscard]] int ParseColumns(PrintFormNode* node) {
    if (!r_.HasContent) return r_.NextToken();
    const std::string name = r_.TagName;
    int status = r_.NextToken();
    while (status == 0) {
      if (r_.IsTag() && r_.TagName[0] == '/') {
        if (!IsEndTagOf(r_.TagName, name)) return 13;
        return r_.NextToken();
      }
      if (r_.IsTag() && std::strcmp(r_.TagName, "COL") == 0) {
        if (int col_status = ReadColumn(node)) return col_status;
      }
      // A COL or an unknown element is skipped whole with its content, so an end tag met by this
      // loop should be the one that closes the columns.
      status = r_.IsTag() ? r_.SkipElement() : r_.NextToken();
    }
    return status;
  }

  [[nodiscard]] int ReadColumn(PrintFormNode* node) {
    if (node->columns.size() >= 4096) return RaiseError("Too many columns in a print table");
    XmTagAttr* width = r_.FindAttr("WIDTH");
    if (width == nullptr) return RaiseError("'WIDTH' attribute required");
    static const struct {
      const char* ending;
      uint32_t unit;
    } kEndings[] = {{"%", kUnitPercent}, {"px", kUnitPx}, {"zr", kUnitZr}, {"zrc", kUnitZrc}};
    for (const auto& entry : kEndings) {
      if (!width->value.EndsWith(entry.ending)) continue;
      PrintColumn column;
      column.unit = entry.unit;
      // The number is what stands before the unit: "12zrc" has length 5, less 3 for the ending,
      // which leaves the two digits "12". The order of the table does not matter, since "12zrc"
      // does not end with "zr".
      const uint64_t digits = width->value.length - std::strlen(entry.ending);
      if (!ParsePrintNumber(width->value.Text(), digits, &column.value)) return 13;
      node->columns.push_back(column);
      return 0;
    }
    return 13;  // no known unit: as bad as a bad number
  }

  // One text run (decoded, not trimmed) or CDATA section, then "/RTF".
  [[nodiscard]] int ParseRtfText(PrintFormNode* node) {
    if (int status = r_.NextToken()) return status;
    // An RTF element with nothing between its tags fails here with 3, because the first token is
    // then its end tag.
    if (r_.IsTag() ||
        (r_.TokenKind != XmTagReader::kTokenText && r_.TokenKind != XmTagReader::kTokenCData)) {
      return 3;
    }
    BmStr text;
    r_.GetTokenText(&text, nullptr, nullptr, true);
    node->text.assign(text.Text(), text.length);
    if (int status = r_.NextToken()) return status;
    if (!r_.IsTag() || std::strcmp(r_.TagName, "/RTF") != 0) return 3;
    return r_.NextToken();
  }

  XmTagReader& r_;
  PrintFormDoc& doc_;
};

bool MentionsLine(const BmStr& message) {
  return message.FindNoCase("JavaScript") || message.FindNoCase("line ");
}

// The failure as the thread's error, with the line of the form where it
// was found unless the message already tells one.
int RaiseFormError(const XmTagReader& reader, const PrintFormDoc& doc, int status) {
  BmErrorInfo* current = CurrentErrorFor(status);
  BmStr message = current != nullptr ? current->GetFullDesc() : GetStatusText(status);
  std::string text(message.Text(), message.length);
  if (!MentionsLine(message)) {
    text = "Error in line " + std::to_string(reader.Line + 1) + " of form " +
           doc.sourceUrl.ToText().Text() + ".\n" + text;
  }
  return RaiseError(text.c_str());
}

// A failed first read and an unsupported TARGET-FORMAT return their bare status; a wrong root tag
// and failures inside the tree go through RaiseFormError. An empty TARGET-FORMAT counts as absent,
// and LANDSCAPE needs the exact value "1".
int ParseLoaded(XmTagReader* reader, PrintFormDoc* doc) {
  int status = reader->NextTag();
  if (status != 0) return status;
  if (std::strcmp(reader->TagName, "QARSO-PRINT") != 0) return RaiseFormError(*reader, *doc, 13);
  if (XmTagAttr* target = reader->FindAttr("TARGET-FORMAT")) {
    if (std::strcmp(target->value.Text(), "excel") == 0) {
      doc->target = 1;
    } else if (target->value.length != 0) {
      return 3;
    }
  }
  XmTagAttr* landscape = reader->FindAttr("LANDSCAPE");
  doc->landscape = landscape != nullptr && std::strcmp(landscape->value.Text(), "1") == 0;
  PrintFormParser parser(reader, doc);
  status = parser.ParseRoot();
  return status != 0 ? RaiseFormError(*reader, *doc, status) : 0;
}

}  // namespace

int ParsePrintForm(PrintFormDoc* doc, TFile* stream) {
  XmTagReader reader;
  // ParseChildren and ParseRtfText depend on text tokens, so reporting is switched on before
  // anything is read.
  reader.ReportText = true;
  if (int status = reader.LoadText(stream, doc->sourceUrl)) return status;
  return ParseLoaded(&reader, doc);
}

// Same as ParsePrintForm but for a form already in memory. doc->sourceUrl goes to the loader and
// into error messages, so it has to be set before the call; loading failures return without a line
// number.
int ParsePrintFormBytes(PrintFormDoc* doc, const char* bytes, uint64_t n) {
  XmTagReader reader;
  reader.ReportText = true;
  if (int status = reader.LoadBytes(bytes, n, doc->sourceUrl)) return status;
  return ParseLoaded(&reader, doc);
}
