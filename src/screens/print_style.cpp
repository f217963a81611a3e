/*
 * Turns the style attributes of a print form element into a PrintStyle and layers styles over each
 * other. ParsePrintStyleAttrs reads an element's own attributes first, then looks up its CLASS and
 * lays the own settings over the named style with MergeFrom. Fonts and named styles live in lists
 * of the PrintFormDoc and are referred to by position, so entries are only appended here.
 * ChoosePrintCellBorders later picks a cell's four border kinds from a style and the cell's place
 * in its table.
 */
#include <cstring>
#include <string>

#include "base/bm_str.h"
#include "base/number_text.h"
#include "base/thread_error.h"
#include "screens/print_form.h"
#include "util/xm_tag_reader.h"

// Takes plain decimal digits only, so "-5", " 7" and "12a" fail, as does an empty text. On failure
// out keeps its old value, which lets ReadNumber leave a setting alone.
bool ParsePrintNumber(const char* text, uint64_t length, uint64_t* out) {
  // Eighteen digits cannot overflow 64 bits; the bound is checked after.
  if (length == 0 || length > 18) return false;
  uint64_t value = 0;
  for (uint64_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    // "120" builds up as 1, 12, 120.
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (value > kMaxPrintNumber) return false;
  *out = value;
  return true;
}

// Kinds count from 1 in the order of the words: "none" gives 1 and "double" 4. An explicit "none"
// is thus a kind of its own, while an unknown word gives kBorderUnset. Case matters.
uint32_t ParsePrintBorderKind(const char* word) {
  static const char* const kWords[] = {"none", "single", "thick", "double"};
  for (uint32_t i = 0; i < 4; ++i) {
    if (std::strcmp(word, kWords[i]) == 0) return i + 1;
  }
  return kBorderUnset;
}

// Tests the same settings that MergeFrom copies. A new setting has to be entered in both, or a
// style holding only that one would count as empty or be lost in a merge.
bool PrintStyle::IsSet() const {
  return classGiven || fontGiven || sizeGiven || textColorGiven || backColorGiven ||
         spaceBeforeGiven || spaceAfterGiven || leftIndentGiven || shadingGiven ||
         bold != kSwitchUnset || italic != kSwitchUnset || underline != kSwitchUnset ||
         noBreaks != kSwitchUnset || align != 0 || border != 0 || tableBorder != 0 ||
         rowBorder != 0 || cellBorder != 0 || rotate;
}

namespace {

// Moves the flag and its value together; a value whose flag is off is meaningless and must not
// overwrite the target.
template <typename T>
void TakeGiven(bool given, T value, bool* flag, T* target) {
  if (!given) return;
  *flag = true;
  *target = value;
}

void TakeNonZero(uint32_t value, uint32_t unset, uint32_t* target) {
  if (value != unset) *target = value;
}

}  // namespace

// Settings given in s win and the others stay as they are. A switch that is off still counts as
// given, so it overrides one that is on.
void PrintStyle::MergeFrom(const PrintStyle& s) {
  TakeGiven(s.classGiven, s.classIndex, &classGiven, &classIndex);
  TakeGiven(s.fontGiven, s.fontIndex, &fontGiven, &fontIndex);
  TakeGiven(s.sizeGiven, s.fontSize, &sizeGiven, &fontSize);
  TakeNonZero(s.bold, kSwitchUnset, &bold);
  TakeNonZero(s.italic, kSwitchUnset, &italic);
  TakeNonZero(s.underline, kSwitchUnset, &underline);
  TakeNonZero(s.noBreaks, kSwitchUnset, &noBreaks);
  TakeGiven(s.textColorGiven, s.textColor, &textColorGiven, &textColor);
  TakeGiven(s.backColorGiven, s.backColor, &backColorGiven, &backColor);
  TakeNonZero(s.align, 0, &align);
  TakeGiven(s.spaceBeforeGiven, s.spaceBefore, &spaceBeforeGiven, &spaceBefore);
  TakeGiven(s.spaceAfterGiven, s.spaceAfter, &spaceAfterGiven, &spaceAfter);
  TakeGiven(s.leftIndentGiven, s.leftIndent, &leftIndentGiven, &leftIndent);
  TakeNonZero(s.border, 0, &border);
  TakeNonZero(s.tableBorder, 0, &tableBorder);
  TakeNonZero(s.rowBorder, 0, &rowBorder);
  TakeNonZero(s.cellBorder, 0, &cellBorder);
  TakeGiven(s.shadingGiven, s.shading, &shadingGiven, &shading);
  // Rotation has no separate off state, so a merge can turn it on but not off.
  if (s.rotate) rotate = true;
}

// Fills kinds in the order left, top, right, bottom. The table border replaces the cell border
// only on the outer edge of the table. The cell must already stand among its row's children, since
// its place is found by address. With table border 4, cell border 2 and no row border, the only
// cell of the last of three rows gets 4, 2, 4, 4.
void ChoosePrintCellBorders(const PrintStyle& s, const PrintFormNode& cell, uint32_t kinds[4]) {
  const PrintFormNode* row = cell.parent;
  const PrintFormNode* table = row != nullptr ? row->parent : nullptr;
  const bool framed = s.tableBorder != kBorderUnset;
  const bool first_cell = row != nullptr && row->children.front().get() == &cell;
  const bool last_cell = row != nullptr && row->children.back().get() == &cell;
  // The table's first child is its COLUMNS element.
  const bool first_row =
      table != nullptr && table->children.size() > 1 && table->children[1].get() == row;
  const bool last_row = table != nullptr && table->children.back().get() == row;
  kinds[0] = framed && first_cell ? s.tableBorder : s.cellBorder;
  kinds[1] = framed && first_row ? s.tableBorder : s.cellBorder;
  kinds[2] = framed && last_cell ? s.tableBorder : s.cellBorder;
  kinds[3] = s.cellBorder;
  // A row border takes the bottom side even in the last row, ahead of the table's frame: with row
  // border 3 the example ends in 3 instead of 4.
  if (s.rowBorder != kBorderUnset) {
    kinds[3] = s.rowBorder;
  } else if (framed && last_row) {
    kinds[3] = s.tableBorder;
  }
}

// Returns the position of a font, adding it when no listed name matches without case. The first
// spelling stays. Styles keep these positions and the RTF fragment writer derives font numbers
// from them, so the list must not be reordered.
int PrintFormDoc::InternFontName(const std::string& name, uint64_t* index) {
  const BmStr wanted = BmStr::FromText(name.c_str());
  for (uint64_t i = 0; i < fontNames.size(); ++i) {
    if (BmStr::FromText(fontNames[i].c_str()).EqualsNoCase(wanted)) {
      *index = i;
      return 0;
    }
  }
  // Checked only after the search, so a font already listed is still found when the list is full.
  if (fontNames.size() >= kMaxFontNames) return RaiseError("Too many fonts in the print form");
  fontNames.push_back(name);
  *index = fontNames.size() - 1;
  return 0;
}

int PrintFormDoc::AddNamedStyle(PrintNamedStyle** out) {
  if (namedStyles.size() >= kMaxNamedStyles) {
    return RaiseError("Too many named styles in the print form");
  }
  namedStyles.emplace_back();
  *out = &namedStyles.back();
  return 0;
}

namespace {

const BmStr* AttrValue(XmTagReader* reader, const char* name) {
  XmTagAttr* attr = reader->FindAttr(name);
  return attr != nullptr ? &attr->value : nullptr;
}

void ReadNumber(XmTagReader* reader, const char* name, bool* given, uint64_t* value) {
  const BmStr* text = AttrValue(reader, name);
  if (text != nullptr && ParsePrintNumber(text->Text(), text->length, value)) *given = true;
}

void ReadSwitch(XmTagReader* reader, const char* name, uint32_t* value) {
  const BmStr* text = AttrValue(reader, name);
  // Any text but "1" means off, which differs from a missing attribute: off overrides a class that
  // switches the setting on, unset does not.
  if (text != nullptr) *value = std::strcmp(text->Text(), "1") == 0 ? kSwitchOn : kSwitchOff;
}

void ReadColor(XmTagReader* reader, const char* name, bool* given, uint64_t* value) {
  const BmStr* text = AttrValue(reader, name);
  uint32_t color = 0;
  // A colour that does not read leaves the setting not given; its error
  // stays current without failing the form.
  if (text != nullptr && ParseColor(*text, &color) == 0) {
    *given = true;
    *value = color;
  }
}

void ReadBorder(XmTagReader* reader, const char* name, uint32_t* kind) {
  const BmStr* text = AttrValue(reader, name);
  if (text != nullptr) *kind = ParsePrintBorderKind(text->Text());
}

// An unknown word fails the whole parse here, unlike a bad number, colour or border word. Values
// count from 1, so "center" gives 3 and 0 stays free for not given.
int ReadAlign(XmTagReader* reader, uint32_t* align) {
  const BmStr* text = AttrValue(reader, "ALIGN");
  if (text == nullptr) return 0;
  static const char* const kWords[] = {"left", "right", "center", "justified"};
  for (uint32_t i = 0; i < 4; ++i) {
    if (std::strcmp(text->Text(), kWords[i]) == 0) {
      *align = i + 1;
      return 0;
    }
  }
  const std::string message = "Unknown align type: '" + std::string(text->Text()) + "'.";
  return RaiseError(message.c_str());
}

// The general border, or the table, row or cell kind by element.
void ReadBorderByElement(XmTagReader* reader, uint32_t type, PrintStyle* style) {
  uint32_t kind = kBorderUnset;
  ReadBorder(reader, "BORDER", &kind);
  uint32_t* target = &style->border;
  if (type == kPrintTable) target = &style->tableBorder;
  if (type == kPrintTr) target = &style->rowBorder;
  if (type == kPrintTd) target = &style->cellBorder;
  // The element's specific attribute has been read by now and wins: a row with ROW-BORDER "single"
  // and BORDER "thick" stays single.
  if (target == &style->border || *target == kBorderUnset) *target = kind;
}

int FindClass(PrintFormDoc* doc, const BmStr& name, uint64_t* index) {
  for (uint64_t i = 0; i < doc->namedStyles.size(); ++i) {
    if (BmStr::FromText(doc->namedStyles[i].name.c_str()).EqualsNoCase(name)) {
      *index = i;
      return 0;
    }
  }
  // Two class names work without being declared. The first use adds the style to the list, where
  // later uses find it; any other undeclared name gives 4.
  const bool subst = std::strcmp(name.Text(), "Subst") == 0;
  if (!subst && std::strcmp(name.Text(), "Thin Delim") != 0) return 4;
  PrintNamedStyle* entry = nullptr;
  if (int status = doc->AddNamedStyle(&entry)) return status;
  entry->name = name.Text();
  if (subst) entry->style.bold = kSwitchOn;
  *index = doc->namedStyles.size() - 1;
  return 0;
}

}  // namespace

// Fills style from the attributes of the tag the reader stands on; type decides where a plain
// BORDER goes. A failure returns at once and leaves the settings read so far in style.
int ParsePrintStyleAttrs(PrintFormDoc* doc, XmTagReader* reader, uint32_t type, PrintStyle* style) {
  if (const BmStr* font = AttrValue(reader, "FONT-NAME")) {
    if (int status = doc->InternFontName(font->Text(), &style->fontIndex)) return status;
    style->fontGiven = true;
  }
  ReadNumber(reader, "FONT-SIZE", &style->sizeGiven, &style->fontSize);
  ReadSwitch(reader, "BOLD", &style->bold);
  ReadSwitch(reader, "ITALIC", &style->italic);
  ReadSwitch(reader, "UNDERLINE", &style->underline);
  ReadSwitch(reader, "NO-BREAKS", &style->noBreaks);
  ReadColor(reader, "TEXT-COLOR", &style->textColorGiven, &style->textColor);
  ReadColor(reader, "BK-COLOR", &style->backColorGiven, &style->backColor);
  if (int status = ReadAlign(reader, &style->align)) return status;
  ReadNumber(reader, "SPACE-BEFORE", &style->spaceBeforeGiven, &style->spaceBefore);
  ReadNumber(reader, "SPACE-AFTER", &style->spaceAfterGiven, &style->spaceAfter);
  ReadNumber(reader, "LEFT-INDENT", &style->leftIndentGiven, &style->leftIndent);
  ReadBorder(reader, "TABLE-BORDER", &style->tableBorder);
  ReadBorder(reader, "ROW-BORDER", &style->rowBorder);
  ReadBorder(reader, "CELL-BORDER", &style->cellBorder);
  ReadBorderByElement(reader, type, style);
  ReadNumber(reader, "SHADING", &style->shadingGiven, &style->shading);
  bool rotate = false;
  uint64_t ignored = 0;
  // Only whether ROTATE reads as a number matters; the number itself is dropped.
  ReadNumber(reader, "ROTATE", &rotate, &ignored);
  style->rotate = rotate;
  const BmStr* class_name = AttrValue(reader, "CLASS");
  if (class_name == nullptr) return 0;
  uint64_t index = 0;
  if (int status = FindClass(doc, *class_name, &index)) return status;
  // The own settings are set aside because the next step overwrites style with the class's.
  // Merging them back on top makes a direct attribute beat the class.
  PrintStyle own = *style;
  *style = doc->namedStyles[index].style;
  style->MergeFrom(own);
  // Set after the merge, so the index names this element's class and not one carried inside the
  // named style.
  style->classGiven = true;
  style->classIndex = index;
  return 0;
}
