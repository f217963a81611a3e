// Edit fields, lists and grids, and rows; the expansion of a MULTIPLE row.
#include <cstring>
#include <new>
#include <string>

#include "base/thread_error.h"
#include "screens/fa_attr_reader.h"
#include "screens/fa_style_attrs.h"
#include "screens/fa_type_readers.h"
#include "screens/screen_form.h"
#include "script/js_syntax_node.h"
#include "util/xm_tag_reader.h"

namespace {

// Digits only: anything else, the empty text included, is 0.
uint32_t DigitsOrZero(const XmTagAttr* attr) {
  // A missing or empty attribute gives 0, so a caller cannot tell either from a written "0".
  if (attr == nullptr || attr->value.length == 0) return 0;
  uint64_t value = 0;
  for (const char* p = attr->value.Text(); *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // The limit is tested after each digit, so value is at most 4294967295 before the next step
    // and cannot overflow 64 bits. "4294967295" is returned as it stands, while "4294967296" gives
    // 0 rather than a cut-off number.
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

// Writes the field on each call, so a value held before is lost even when the attribute is
// missing. KeptFlag is the variant that spares it.
void FlagOf(const FaAttrReader& r, const char* name, uint8_t* field) {
  *field = FaIsOne(r.Find(name));
}

// Leaves the field alone when the attribute is missing, so a default set before the call survives.
// ParseListAttrs relies on this for fullRowSelect.
void KeptFlag(const FaAttrReader& r, const char* name, uint8_t* field) {
  if (const XmTagAttr* attr = r.Find(name)) *field = FaIsOne(attr);
}

// Keeps a missing attribute apart from a written one: kFaNotGiven when absent, 0 when FaIsOne
// holds, 1 otherwise. The numbers run against the usual flag sense: FAST="1" stores 0 in
// list.fast.
uint8_t AlwaysTriState(const FaAttrReader& r, const char* name) {
  const XmTagAttr* attr = r.Find(name);
  return attr == nullptr ? kFaNotGiven : FaIsOne(attr) ? 0 : 1;
}

// A script the parser writes itself: no source position.
int GeneratedScript(const std::string& text, FaScript* out) {
  return CompileFaScript(BmStr::FromText(text.c_str()), JsSourcePos{}, out);
}

// The row's SOURCE printed back with ".Add()": a path takes it directly;
// any other expression is held in a variable first, since appending to its
// text would bind ".Add()" to its last operand only.
std::string AddActionText(const JsSyntaxNode& source) {
  const BmStr printed = source.ToSourceText();
  // Trailing semicolons and spaces are cut from the text because ".Add()" has to follow the
  // expression directly.
  std::string text(printed.Text(), printed.length);
  while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.pop_back();
  const JsSyntaxNode* expr = &source;
  // A list of one statement is unwrapped so that a SOURCE holding just a path is still seen as a
  // path. The path a.b gives "a.b.Add()", while a || b gives "var addSource = a || b;" and then
  // "addSource.Add();".
  if (expr->kind == kNodeStatementList && expr->items.count == 1) expr = expr->items[0];
  if (expr->kind == kNodePath) return text + ".Add()";
  return "var addSource = " + text + ";\naddSource.Add();";
}

// The row keeps one "+" cell whose action adds an element to its source.
int MakeAddRow(FaFormItem* row) {
  // The old children can go because ExpandMultipleRow has already cloned them into the repeated
  // copy.
  for (FaFormItem* child : row->children) child->Release();
  row->children.clear();
  auto* cell = new (std::nothrow) FaFormItem(kFaCell, row->form, row);
  if (cell == nullptr) return 5;
  if (int status = row->AppendChild(cell)) return status;
  cell->title = BmStr::FromText("+");
  FaStyledValue* bold = cell->ObtainStyledValue(kStyleBold);
  if (bold == nullptr) return 5;
  bold->number = 1;
  FaStyledValue* hspan = cell->ObtainStyledValue(kStyleHspan);
  if (hspan == nullptr) return 5;
  // The span is a script, so it follows the list's column count when evaluated instead of a number
  // fixed at parse time.
  if (int status = GeneratedScript("List.Columns.length", &hspan->expr)) return status;
  cell->isLink = 1;
  if (int status = GeneratedScript(AddActionText(*row->scripts[kScriptSource]),
                                   &cell->scripts[kScriptAction])) {
    return status;
  }
  // Cleared only after the action is compiled, because AddActionText dereferences this script just
  // above.
  row->scripts[kScriptSource] = nullptr;
  return 0;
}

// A loop over the row's SOURCE stands before the row, repeating a copy of
// it; the row itself becomes the add row.
int ExpandMultipleRow(FaFormItem* row) {
  // The loop is hung on the row's parent, so a row without one is refused before anything is
  // built.
  if (row->parent == nullptr) return 3;
  FaFormItem* parent = row->parent;
  auto* loop = new (std::nothrow) FaFormItem(kFaLoop, row->form, parent);
  if (loop == nullptr) return 5;
  if (int status = parent->AppendChild(loop)) return status;
  loop->control->expr = row->scripts[kScriptSource];
  auto* body = new (std::nothrow) FaFormItem(kFaLoopBody, row->form, loop);
  if (body == nullptr) return 5;
  if (int status = loop->AppendChild(body)) return status;
  auto* copy = new (std::nothrow) FaFormItem(*row, row->form, body);
  if (copy == nullptr) return 5;
  if (int status = body->AppendChild(copy)) return status;
  // Cloning has to come before MakeAddRow, which releases these same children; the other way round
  // the repeated copy would be empty.
  for (const FaFormItem* child : row->children) {
    FaFormItem* child_copy = nullptr;
    if (int status = FaFormItem::CloneTree(*child, copy, row->form, &child_copy)) return status;
    if (int status = copy->AppendChild(child_copy)) return status;
  }
  // The copy gets a settings object of its own. Clearing multiple in it leaves the row's object at
  // its value, and ParseRowAttrs still holds a reference to that one.
  auto settings = std::make_shared<FaRowSettings>(*row->rowSettings);
  settings->multiple = 0;
  copy->rowSettings = std::move(settings);
  if (int status = GeneratedScript("ListElem.Doc.SetChanged( true );ListElem.Delete();",
                                   &copy->scripts[kScriptDeleteAction])) {
    return status;
  }
  // The loop now supplies the elements, so the copy drops the source. The row keeps its own until
  // MakeAddRow has printed it into the add action.
  copy->scripts[kScriptSource] = nullptr;
  // The counter holds the last number taken: with itemCounter at 12 the row becomes 13 and the
  // counter stays at 13.
  row->itemNumber = ++row->form->itemCounter;
  return MakeAddRow(row);
}

}  // namespace

int ParseEditAttrs(const FaAttrReader& r) {
  FaEditSettings& edit = r.item->edit;
  FlagOf(r, "ACTIVE-EDIT", &edit.activeEdit);
  FlagOf(r, "PASSWORD", &edit.password);
  FlagOf(r, "FILE-PATH", &edit.filePath);
  FlagOf(r, "DIR-PATH", &edit.dirPath);
  FlagOf(r, "DEFAULT-COLORS", &edit.defaultColors);
  FlagOf(r, "STD-PADDING", &edit.stdPadding);
  edit.maxLen = DigitsOrZero(r.Find("MAX-LEN"));
  edit.len = DigitsOrZero(r.Find("LEN"));
  FlagOf(r, "LOG-VIEW", &edit.logView);
  return ParseSpecialChild(r.item, r.reader);
}

int ParseListAttrs(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  FaListSettings& list = *item->listSettings;
  item->states = kStateFocused;
  list.isGrid = strcmp(r.reader->TagName, "GRID") == 0;
  FlagOf(r, "MARKS", &list.marks);
  FlagOf(r, "HIER-EXPANDED", &list.hierExpanded);
  FlagOf(r, "SINGLE-SEL", &list.singleSel);
  if (int status = r.Script("SINGLE-SEL-EXPR", &list.singleSelExpr)) return status;
  KeptFlag(r, "USE-KEY-SEL", &list.useKeySel);
  KeptFlag(r, "MOVE-SEL-ON-DELETE", &list.moveSelOnDelete);
  // Either attribute is enough; a "0" in one does not cancel a "1" in the other.
  list.varRowHeight = FaIsOne(r.Find("VAR-ROW-HEIGHT")) || FaIsOne(r.Find("ROW-AUTO-HEIGHT"));
  // Full-row selection is on unless an attribute says otherwise. When both are written,
  // FULL-ROW-SELECT is read last and wins over SOLID-ROWS.
  list.fullRowSelect = 1;
  KeptFlag(r, "SOLID-ROWS", &list.fullRowSelect);
  KeptFlag(r, "FULL-ROW-SELECT", &list.fullRowSelect);
  list.gridLines = r.Find("GRID-LINES") != nullptr ? FaIsOne(r.Find("GRID-LINES")) : list.isGrid;
  if (list.isGrid) {
    // Needs the final fullRowSelect, so it must stay below the lines that set it. A GRID with
    // FULL-ROW-SELECT="0" and no ROW-MARKS gets row marks; with neither attribute it gets none.
    list.rowMarks = r.Find("ROW-MARKS") != nullptr ? FaIsOne(r.Find("ROW-MARKS")) : !list.fullRowSelect;
  }
  FlagOf(r, "NO-SEL", &list.noSel);
  if (const XmTagAttr* attr = r.Find("ZERO")) list.zero = attr->value;
  if (int status = r.Script("ROW-HEIGHT-EXPR", &list.rowHeightExpr)) return status;
  if (int status = r.Script("ROW-MIN-HEIGHT-EXPR", &list.rowMinHeightExpr)) return status;
  list.fast = AlwaysTriState(r, "FAST");
  list.asyncUpdate = AlwaysTriState(r, "ASYNC-UPDATE");
  FlagOf(r, "FULL-LOAD", &list.fullLoad);
  if (const XmTagAttr* attr = r.Find("CATALOG")) list.catalog = attr->value;
  if (int status = r.Script("XQUERY-QUAL-EXPR", &list.xqueryQualExpr)) return status;
  if (int status = r.Script("FT-FILTER", &list.ftFilter)) return status;
  if (int status = r.Script("XQUERY-FIELDS-EXPR", &list.xqueryFieldsExpr)) return status;
  if (int status = r.Script("ON-LOOP-ARRAY-READY", &list.onLoopArrayReady)) return status;
  return ParseSpecialChild(item, r.reader);
}

int ParseRowAttrs(const FaAttrReader& r) {
  FaFormItem* row = r.item;
  FaRowSettings& settings = *row->rowSettings;
  // Cleared first so that no script held in the settings from before outlives the parse of this
  // tag.
  settings.hasHierChildrenExpr = nullptr;
  settings.expandedExpr = nullptr;
  settings.setExpandedAction = nullptr;
  if (int status = r.Script("HAS-HIER-CHILDREN-EXPR", &settings.hasHierChildrenExpr)) return status;
  if (int status = r.Script("EXPANDED-EXPR", &settings.expandedExpr)) return status;
  if (int status = r.Script("SET-EXPANDED-ACTION", &settings.setExpandedAction)) return status;
  FlagOf(r, "INNER-ITEM", &settings.innerItem);
  FlagOf(r, "MULTIPLE", &settings.multiple);
  const bool repro_sample = FaIsOne(r.Find("REPRO-SAMPLE"));
  FlagOf(r, "HEADER", &settings.header);
  if (int status = r.Script("DELIM-LEFT-MARGIN-EXPR", &settings.delimLeftMarginExpr)) return status;
  // Both the loop and the add action are made of the SOURCE: a row without
  // one is refused at its own tag.
  if (settings.multiple != 0 && row->scripts[kScriptSource] == nullptr) return 3;
  // The children must be in place before the expansion, since that clones them into the loop's
  // copy of the row.
  if (int status = ParseSpecialChild(row, r.reader)) return status;
  if (settings.multiple != 0) {
    if (int status = ExpandMultipleRow(row)) return status;
  }
  // Set after the expansion test, so REPRO-SAMPLE by itself marks the row as multiple without
  // building a loop or requiring a SOURCE.
  if (repro_sample) settings.multiple = 1;
  return 0;
}
