// The attributes that depend on an item's type, read after its tag
// attributes, and the item's body: the per-type switch with the readers of
// groups, column blocks, browsers and the control items IF, WITH, LOOP and
// SUBST.
#include <charconv>
#include <cstring>
#include <new>
#include <string>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/thread_error.h"
#include "screens/fa_attr_reader.h"
#include "screens/fa_type_readers.h"
#include "screens/screen_form.h"
#include "util/xm_tag_reader.h"

namespace {

// A name's place in the list is its slot in typeFlags, so a slot means something else for each
// type: slot 0 is ALLOW-COPY in a label and FIXED in a split. Reordering a list changes what the
// code using these slots sees. The list's length is not checked against the array.
void TypeFlags(const FaAttrReader& r, std::initializer_list<const char*> names) {
  uint32_t i = 0;
  for (const char* name : names) r.item->typeFlags[i++] = FaIsOne(r.Find(name));
}

// The reader stands on a CELL's tag, which may be LINK or CHECK in a row.
int ParseCellAttrs(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  if (strcmp(r.reader->TagName, "LINK") == 0) item->isLink = 1;
  if (strcmp(r.reader->TagName, "CHECK") == 0 || FaIsOne(r.Find("CHECK"))) item->isCheck = 1;
  if (const XmTagAttr* attr = r.Find("INDENT")) {
    // INDENT without a value means 1, INDENT="3" gives 3, and text that is no number fails with
    // 13. Without the attribute indent stays as it was.
    if (attr->value.length == 0) {
      item->indent = 1;
    } else if (ParseUInt64(attr->value, &item->indent) != 0) {
      return 13;
    }
  }
  return 0;
}

int ParseCommandHandler(FaFormItem* item) {
  // A handleCmd already set wins and cmd is then left alone. Otherwise cmd is moved, not copied,
  // so the item ends with handleCmd only; with neither set the status is 3.
  if (item->handleCmd != 0) return 0;
  if (item->cmd == 0) return 3;
  item->handleCmd = item->cmd;
  item->cmd = 0;
  return 0;
}

int ParseElse(FaFormItem* item) {
  // The last child of the parent has to be the item before this ELSE, so the check works only
  // while the ELSE itself is not yet in the parent's children. Appended earlier, it would find
  // itself there and be refused even after an IF.
  const FaFormItem* parent = item->parent;
  if (parent == nullptr || parent->children.empty() || parent->children.back()->type != kFaIf) {
    return RaiseError("<ELSE> without <IF>");
  }
  return 0;
}

int ParseWithAttrs(const FaAttrReader& r) {
  const XmTagAttr* var = r.Find("VAR");
  const XmTagAttr* expr = r.Find("EXPR");
  if (var == nullptr || expr == nullptr) return 3;
  if (int status = InternFaName(var->value, &r.item->control->varAtom)) return status;
  return r.Script("EXPR", &r.item->control->expr);
}

int ParseGroupAttrs(const FaAttrReader& r) {
  const XmTagAttr* attr = r.Find("HORIZ-SPACING-MULTIPLIER");
  if (attr == nullptr) {
    r.item->horizSpacingMultiplier = 3.0F;
    return 0;
  }
  const char* p = attr->value.Text();
  const char* end = p + attr->value.length;
  while (p < end && *p == ' ') ++p;
  // from_chars skips no leading blanks, hence the loop above, and it must stop exactly at the end:
  // " 2.5" gives 2.5, while "2.5 " and "2,5" raise the error.
  float value = 0;
  const auto [stop, error] = std::from_chars(p, end, value);
  if (attr->value.length == 0 || error != std::errc() || stop != end) {
    return RaiseError("Attribute is not numeric: HORIZ-SPACING-MULTIPLIER");
  }
  r.item->horizSpacingMultiplier = value;
  return 0;
}

int ParseColumnBlockAttrs(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  item->maxColumns = 0;
  if (const XmTagAttr* attr = r.Find("MAX-COLUMNS")) {
    const char* end = attr->value.Text() + attr->value.length;
    int32_t value = 0;
    const auto [stop, error] = std::from_chars(attr->value.Text(), end, value);
    // A bad MAX-COLUMNS is no error but leaves 0. The test of the first character keeps out "-2",
    // which from_chars would accept; "4" gives 4, while "4px" and a number too large for 32 bits
    // give 0.
    const bool digits = attr->value.length != 0 && attr->value.Text()[0] >= '0' &&
                        attr->value.Text()[0] <= '9';
    if (digits && error == std::errc() && stop == end) item->maxColumns = value;
  }
  item->typeFlags[0] = FaIsOne(r.Find("AUTO-BREAK"));
  if (const XmTagAttr* attr = r.Find("LABEL-ALIGN")) {
    if (strcmp(attr->value.Text(), "left") == 0) {
      item->labelAlign = 1;
    } else if (strcmp(attr->value.Text(), "right") == 0) {
      item->labelAlign = 3;
    } else {
      return RaiseError("Invalid LABEL-ALIGN attribute");
    }
  }
  return 0;
}

// ON-PAGE-LOAD wins; NAVIGATE-COMPLETED-ACTION is then not even compiled.
int ParseBrowserAttrs(const FaAttrReader& r) {
  TypeFlags(r, {"EDITABLE", "NO-INIT-PAGE"});
  // Both actions compile into the one typeScript, so an item holds a single action and does not
  // record which attribute it came from.
  const char* action = r.Find("ON-PAGE-LOAD") != nullptr ? "ON-PAGE-LOAD" : "NAVIGATE-COMPLETED-ACTION";
  return r.Script(action, &r.item->typeScript);
}

int ParseIfAttrs(const FaAttrReader& r) {
  FaControlRecord& control = *r.item->control;
  // An expression that is already in the record stays: EXPR is then neither required nor read, but
  // VAR still is.
  if (control.expr == nullptr) {
    if (r.Find("EXPR") == nullptr) return RaiseError("EXPR attribute is required");
    if (int status = r.Script("EXPR", &control.expr)) return status;
  }
  return r.Name("VAR", &control.varAtom);
}

// Builds a companion variable's name from the loop's own: VAR="Row" gives Row__HierLevel and
// Row__Index.
int InternSuffixed(const BmStr& name, const char* suffix, uint64_t* atom) {
  return InternFaName(BmStr::FromText((std::string(name.Text()) + suffix).c_str()), atom);
}

// The LOOP's content belongs to its body item, which shares its loop's
// background.
int ParseLoopAttrs(const FaAttrReader& r) {
  FaFormItem* loop = r.item;
  FaControlRecord& control = *loop->control;
  const XmTagAttr* expr = r.Find("EXPR");
  if (expr == nullptr) return RaiseError("EXPR attribute required.");
  if (int status = r.Script("EXPR", &control.expr)) return status;
  const XmTagAttr* var = r.Find("VAR");
  if (var == nullptr) return RaiseError("Attribute VAR required.");
  if (int status = InternFaName(var->value, &control.varAtom)) return status;
  if (int status = InternSuffixed(var->value, "__HierLevel", &control.levelVarAtom)) return status;
  if (int status = InternSuffixed(var->value, "__Index", &control.indexVarAtom)) return status;
  if (int status = r.Name("MATCHING-KEY", &control.matchingKey)) return status;
  // The body is linked under the loop before its content is read, and the reader still stands in
  // the LOOP element, so the elements inside become children of body and not of loop.
  auto* body = new (std::nothrow) FaFormItem(kFaLoopBody, loop->form, loop);
  if (body == nullptr) return 5;
  body->background = loop->background;
  if (int status = loop->AppendChild(body)) return status;
  if (int status = ParseSpecialChild(body, r.reader)) return status;
  // Only known once the content has been read; the mark is handed up because the pages lie under
  // body.
  if (body->containsPage != 0) loop->containsPage = 1;
  return 0;
}

int ParseSubstAttrs(const FaAttrReader& r) {
  FaControlRecord& control = *r.item->control;
  // TYPE hides UNIT even when both are given, and below FORM-EXPR hides FORM-DATA-EXPR, which is
  // then not compiled.
  if (const XmTagAttr* type = r.Find("TYPE")) {
    control.unitName = type->value;
  } else if (const XmTagAttr* unit = r.Find("UNIT")) {
    control.unitName = unit->value;
  }
  if (int status = r.Script("UNIT-EXPR", &control.unitExpr)) return status;
  if (r.Find("FORM-EXPR") != nullptr) {
    if (int status = r.Script("FORM-EXPR", &control.formExpr)) return status;
  } else if (int status = r.Script("FORM-DATA-EXPR", &control.formDataExpr)) {
    return status;
  }
  // Tests the results, not the presence of attributes, so a SUBST with nothing but UNIT="" is
  // refused as well.
  if (control.unitName.length == 0 && control.unitExpr == nullptr && control.formExpr == nullptr &&
      control.formDataExpr == nullptr) {
    return RaiseError("Either UNIT or FORM-EXPR required.");
  }
  if (int status = r.Script("MASTER-ITEM", &control.masterItemExpr)) return status;
  // Cleared first so that a tag without VAR cannot keep an earlier atom.
  control.varAtom = 0;
  if (int status = r.Name("VAR", &control.varAtom)) return status;
  if (int status = r.Script("EXPR", &control.expr)) return status;
  r.item->CollectPassThroughAttrs(r.reader);
  return 0;
}

// The attributes of the types that have few; false when the type's reader
// runs the body itself.
int ParseSimpleTypeAttrs(const FaAttrReader& r) {
  // The result is a status. It is 0 too for a type without a case here, so that ParseTypeAttrs
  // goes on to the item's body.
  FaFormItem* item = r.item;
  switch (item->type) {
    case kFaLabel:
      TypeFlags(r, {"ALLOW-COPY", "MINIMIZE-WIDTH", "PAIR-START"});
      return 0;
    case kFaSplit:
      TypeFlags(r, {"FIXED", "FULL-SPACE", "THICK", "TRANSPARENT"});
      return 0;
    case kFaMenu:
      item->viewAtom = MemberNameTable().InternText("MenuView");
      TypeFlags(r, {"GLOBAL"});
      return 0;
    case kFaCol:
      TypeFlags(r, {"FIXED-WIDTH"});
      return 0;
    case kFaCell:
      return ParseCellAttrs(r);
    case kFaCommandHandler:
      return ParseCommandHandler(item);
    case kFaCodeEdit:
      return r.Script("CONTENT-TYPE-EXPR", &item->typeScript);
    case kFaComplexItem:
      if (int status = r.Name("VIEW", &item->viewAtom)) return status;
      item->menuEntries = FaIsOne(r.Find("MENU-ENTRIES"));
      return 0;
    case kFaAdaptiveBlock:
      TypeFlags(r, {"LEFT-SIDE-LABELS", "COLUMNS", "PREFER-ONE-ITEM-PER-ROW"});
      return 0;
    case kFaPage:
      if (item->form != nullptr) item->form->hasPages = 1;
      return 0;
    case kFaElse:
      return ParseElse(item);
    case kFaWith:
      return ParseWithAttrs(r);
    case kFaLoopHierSubst:
      return r.Script("EXPR", &item->control->expr);
    case kFaHyper:
    case kFaWebBrowser:
      return ParseBrowserAttrs(r);
    case kFaGroup:
      return ParseGroupAttrs(r);
    case kFaColumnBlock:
      return ParseColumnBlockAttrs(r);
    case kFaIf:
      return ParseIfAttrs(r);
    case kFaSubst:
      return ParseSubstAttrs(r);
    default:
      return 0;
  }
}

}  // namespace

int ParseTypeAttrs(FaFormItem* item, XmTagReader* reader) {
  // The attributes have to be read while the reader stands on the item's tag, since reading the
  // body moves it on. Edit fields, lists, rows and loops return straight from their readers, which
  // consume the body themselves; a further ParseSpecialChild would read past the element.
  if (int status = item->ParseTagAttrs(reader)) return status;
  const FaAttrReader r{reader, item};
  switch (item->type) {
    case kFaEdit:
      return ParseEditAttrs(r);
    case kFaList:
      return ParseListAttrs(r);
    case kFaRow:
      return ParseRowAttrs(r);
    case kFaLoop:
      return ParseLoopAttrs(r);
    case kFaFrame:
      item->typeFlags[0] = FaIsOne(r.Find("OPTIONAL"));
      return reader->SkipElement();  // a frame has no children
    default:
      if (int status = ParseSimpleTypeAttrs(r)) return status;
      return ParseSpecialChild(item, reader);
  }
}
