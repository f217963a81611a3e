// The attributes of one element tag of a combo form, read in a fixed order
// (the first invalid one fails the element), then fragments and content.
#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/number_text.h"
#include "base/t_file.h"
#include "forms/form_settings.h"
#include "screens/combo_form_loader.h"
#include "screens/combo_node.h"
#include "util/url_scheme_table.h"
#include "util/xm_tag_reader.h"

namespace {

// Beyond this many digits a number cannot be held; such a value is as
// unreadable as one with letters.
constexpr size_t kMaxNumberDigits = 19;

// Null means the attribute is missing, which callers tell apart from an empty value. The text
// belongs to the reader's attribute, so each use here comes before NextToken moves the reader on.
const char* Value(XmTagReader* reader, const char* name) {
  const XmTagAttr* attr = reader->FindAttr(name);
  return attr != nullptr ? attr->value.Text() : nullptr;
}

// On only for exactly "1"; absent gives absent_value.
bool Flag(XmTagReader* reader, const char* name, bool absent_value) {
  const char* value = Value(reader, name);
  return value == nullptr ? absent_value : strcmp(value, "1") == 0;
}

// When the attribute is missing the field keeps what it held, so a node cloned from a named type
// keeps that type's setting. A value other than "1", even an empty one, turns the flag off.
void KeepFlag(XmTagReader* reader, const char* name, bool* field) {
  if (const char* value = Value(reader, name)) *field = strcmp(value, "1") == 0;
}

// An empty attribute still overwrites the field; only a missing one leaves it alone.
void KeepText(XmTagReader* reader, const char* name, BmStr* field) {
  if (const XmTagAttr* attr = reader->FindAttr(name)) *field = attr->value;
}

// Unlike KeepText, a missing attribute yields empty text, so a value copied from a named type does
// not survive.
BmStr TextOrEmpty(XmTagReader* reader, const char* name) {
  const XmTagAttr* attr = reader->FindAttr(name);
  return attr != nullptr ? attr->value : BmStr();
}

// Empty text does not count as a number, and neither does a sign, a space or a decimal point.
bool AllDigits(const char* text) {
  if (*text == 0) return false;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// Kept when absent; 13 when present and not wholly decimal digits.
int KeepNumber(XmTagReader* reader, const char* name, uint64_t* field) {
  const char* value = Value(reader, name);
  if (value == nullptr) return 0;
  // The limit counts characters, leading zeros included. Nineteen nines are still below 2^64, so
  // strtoull cannot overflow on what passes here; a 1 padded with zeros to 20 characters is
  // refused.
  if (!AllDigits(value) || strlen(value) > kMaxNumberDigits) return 13;
  *field = strtoull(value, nullptr, 10);
  return 0;
}

// absent_keeps: the field is left as it is when the attribute is missing;
// otherwise it is emptied.
int ReadExpr(XmTagReader* reader, const char* name, bool absent_keeps, FormExprRef* field) {
  const XmTagAttr* attr = reader->FindAttr(name);
  if (attr == nullptr) {
    if (!absent_keeps) field->Reset();
    return 0;
  }
  // The position carries the attribute's own line, which in a tag spread over several lines can
  // differ from the line of the tag.
  const JsSourcePos position{reader->GetSourcePos().source, static_cast<int64_t>(attr->line)};
  return CompileFormExpr(attr->value, position, field);
}

// A missing attribute is a success and leaves the field as it was.
int ReadMeasure(XmTagReader* reader, const char* name, FaMeasure* field) {
  const XmTagAttr* attr = reader->FindAttr(name);
  return attr != nullptr ? ParseMeasure(attr->value, field) : 0;
}

// Digits kept in 8 bits; anything else is 1; a value whose low byte is 0
// is invalid.
int ReadHspan(XmTagReader* reader, uint8_t* field) {
  const char* value = Value(reader, "HSPAN");
  if (value == nullptr || !AllDigits(value)) {
    *field = 1;
    return 0;
  }
  uint32_t low = 0;
  // Masking after each digit gives the same low byte as masking the whole number, and a value of
  // any length cannot overflow. "258" goes 2, 25, 258 and ends as 2; "256" ends as 0 and is
  // refused below with the field untouched.
  for (const char* p = value; *p != 0; ++p) low = (low * 10 + static_cast<uint32_t>(*p - '0')) & 0xFF;
  if (low == 0) return 3;
  *field = static_cast<uint8_t>(low);
  return 0;
}

// Methods are always included, so the lists passed in name only the further kinds that are hidden
// by default.
bool IsMethodOr(const ComboNodeData& d, std::initializer_list<int32_t> kinds) {
  if (d.kind == kComboMethod) return true;
  for (int32_t kind : kinds) {
    if (d.kind == kind) return true;
  }
  return false;
}

// Each flag is set whether or not its attribute is there, so none of them carries over from a
// cloned type: a clone of a NOT-NULL type is nullable unless its own tag repeats the flag. The
// kind must be set before this runs, because several defaults depend on it.
void ReadComboFlags(ComboNodeData* d, XmTagReader* reader) {
  d->sample = Flag(reader, "SAMPLE", false);
  const bool single = Flag(reader, "SINGLE", false);
  // SINGLE wins when both are "1"; with neither the result is 0.
  d->multiplicity = single ? 1 : Flag(reader, "MULTIPLE", false) ? 2 : 0;
  d->temp = Flag(reader, "TEMP", false);
  d->notNull = Flag(reader, "NOT-NULL", false);
  d->optional = Flag(reader, "OPTIONAL", false);
  d->exportIgnoreExistReq = Flag(reader, "EXPORT-IGNORE-EXIST-REQ", ExportIgnoreExistReqDefault);
  d->readOnly = Flag(reader, "READ-ONLY", false);
  // On kinds other than a record these three are forced off, whatever the tag says.
  const bool record = d->kind == kComboRecord;
  d->page = record && Flag(reader, "PAGE", false);
  d->set = record && Flag(reader, "SET", false);
  d->transparent = record && Flag(reader, "TRANSPARENT", false);
  // Methods, print fragments and print tocs stay off the screen unless SCREEN is "1". Other kinds
  // are shown unless SCREEN is present with another value.
  const bool screen_default = !IsMethodOr(*d, {kComboPrintFragment, kComboPrintToc});
  d->hiddenOnScreen = !Flag(reader, "SCREEN", screen_default);
  // The same scheme for print. A method with neither SCREEN nor PRINT is hidden in both places.
  const bool print_default = !IsMethodOr(
      *d, {kComboEntry, kComboLine, kComboLineEnd, kComboPage, kComboPageEnd, kComboScreenFragment});
  d->hiddenInPrint = !Flag(reader, "PRINT", print_default);
}

// TITLE, and VALUE for an entry, keep what a cloned type supplied; the title expression, print
// title and short title start afresh from this tag.
int ReadTitles(ComboNodeData* d, XmTagReader* reader) {
  KeepText(reader, "TITLE", &d->title);
  d->titleExprText = TextOrEmpty(reader, "TITLE-EXPR");
  if (int status = ReadExpr(reader, "TITLE-EXPR", false, &d->titleExpr)) return status;
  const XmTagAttr* print_title = reader->FindAttr("PRINT-TITLE");
  // Recorded separately because an empty PRINT-TITLE and a missing one both leave printTitle
  // empty.
  d->hasPrintTitle = print_title != nullptr;
  d->printTitle = print_title != nullptr ? print_title->value : BmStr();
  d->shortTitle = TextOrEmpty(reader, "SHORT-TITLE");
  if (d->kind == kComboEntry) KeepText(reader, "VALUE", &d->value);
  const char* align = Value(reader, "ALIGN");
  // The comparison is case-sensitive, so "Center" gives 1, just as a missing attribute does.
  d->align = align != nullptr && strcmp(align, "center") == 0  ? 2
             : align != nullptr && strcmp(align, "right") == 0 ? 3
                                                                : 1;
  return ReadHspan(reader, &d->hspan);
}

int ReadTextAttrs(ComboNodeData* d, XmTagReader* reader) {
  const char* multiline = Value(reader, "MULTILINE");
  // Unlike the flags read through Flag, this one also accepts "true".
  d->multiline =
      multiline != nullptr && (strcmp(multiline, "1") == 0 || strcmp(multiline, "true") == 0);
  const char* subtype = Value(reader, "SUBTYPE");
  d->urlSubtype = d->kind == kComboString && subtype != nullptr && strcmp(subtype, "url") == 0;
  KeepText(reader, "ZONE", &d->zone);
  d->tocId = TextOrEmpty(reader, "TOCID");
  // One trailing dot is dropped: "1.2." becomes "1.2", while "1.." becomes "1.". The length is
  // tested first so that empty text is not indexed at -1.
  if (d->tocId.length != 0 && d->tocId.data[d->tocId.length - 1] == '.') {
    BmStr cut;
    if (cut.AssignBytes(d->tocId.data, d->tocId.length - 1) != 0) return 5;
    d->tocId = cut;
  }
  d->showTocId = Flag(reader, "SHOW-TOCID", true);
  d->printSepTitle = Flag(reader, "PRINT-SEP-TITLE", false);
  d->printStyle = TextOrEmpty(reader, "PRINT-STYLE");
  return 0;
}

// The base is the form file's URL, against which a relative URL attribute is resolved. ELEM is
// emptied when missing; the other expressions, the measures and the URL keep what a cloned type
// gave them.
int ReadLayoutExprs(ComboNodeData* d, XmTagReader* reader, const BmUrl& base) {
  if (int status = ReadExpr(reader, "ELEM", false, &d->exprs[kComboElemExpr])) return status;
  if (int status = ReadExpr(reader, "ENABLE-EXPR", true, &d->exprs[kComboEnableExpr])) return status;
  if (int status = ReadExpr(reader, "READ-ONLY-EXPR", true, &d->exprs[kComboReadOnlyExpr])) {
    return status;
  }
  if (int status = ReadMeasure(reader, "WIDTH", &d->width)) return status;
  if (int status = ReadMeasure(reader, "HEIGHT", &d->height)) return status;
  if (const char* url = Value(reader, "URL")) {
    if (int status = d->url.Parse(url, base)) return status;
  }
  if (int status = ReadExpr(reader, "URL-EXPR", true, &d->urlExpr)) return status;
  const char* type = Value(reader, "TYPE");
  // The flag is only ever switched on here. An instance of a named type has that type's path in
  // TYPE, so clearing it for other values would lose the binary setting that came with the clone.
  if (type != nullptr && strcmp(type, "binary") == 0) d->binary = true;
  return 0;
}

int ReadNumberAttrs(ComboNodeData* d, XmTagReader* reader) {
  if (int status = KeepNumber(reader, "MAX-LEN", &d->maxLen)) return status;
  uint64_t precision = 0;
  // Presence is tested first because KeepNumber returns 0 both for a missing attribute and for a
  // good one. PRECISION="0" therefore gives 0 rather than the default, and PRECISION wins over
  // PERCENT.
  if (Value(reader, "PRECISION") != nullptr) {
    if (int status = KeepNumber(reader, "PRECISION", &precision)) return status;
    d->precision = static_cast<int64_t>(precision);
  } else {
    d->precision = Flag(reader, "PERCENT", false) ? 10 : RealPrecision;
  }
  KeepFlag(reader, "NUM-SPACES", &d->numSpaces);
  if (d->kind == kComboBool) KeepFlag(reader, "PRINT-TRUE", &d->printTrue);
  d->flat = Flag(reader, "FLAT", false);
  d->header = Flag(reader, "HEADER", false);
  const char* expanded = Value(reader, "EXPANDED");
  // 2 records that the tag did not say, 0 stands for "1" and 1 for any other value.
  // ParseComboElemAttrs later settles the 2 for pages.
  d->expanded = expanded == nullptr ? 2 : strcmp(expanded, "1") == 0 ? 0 : 1;
  d->defaultValue = TextOrEmpty(reader, "DEFAULT");
  // A bool with a missing or empty DEFAULT gets "false", so its default is not empty from here on.
  if (d->kind == kComboBool && d->defaultValue.IsEmpty()) d->defaultValue = BmStr::FromText("false");
  KeepFlag(reader, "EXPR-SHOW-ERRORS", &d->exprShowErrors);
  return 0;
}

int ReadValueExprs(ComboNodeData* d, XmTagReader* reader) {
  struct Slot {
    const char* name;
    int32_t slot;
    bool keeps;
  };
  static constexpr Slot kSlots[] = {
      {"EXPR", kComboExpr, false},
      {"EXPR-INIT", kComboExprInit, false},
      {"PREPROCESS-EXPR", kComboPreprocessExpr, true},
      {"TRIGGER", kComboTrigger, false},
      {"UPDATE-ACTION", kComboUpdateAction, true},
      {"EXIST-REQ", kComboExistReq, false},
  };
  // The keeps column decides what a clone retains: PREPROCESS-EXPR and UPDATE-ACTION survive when
  // the tag omits them, the others are emptied. Table order is also the order in which a bad
  // expression is reported.
  for (const Slot& slot : kSlots) {
    if (int status = ReadExpr(reader, slot.name, slot.keeps, &d->exprs[slot.slot])) return status;
  }
  const char* foreign = Value(reader, "FOREIGN-ARRAY");
  if (foreign != nullptr && *foreign == 0) {
    d->exprs[kComboForeignArray].Reset();  // an empty value counts as absent
  } else if (int status =
                 ReadExpr(reader, "FOREIGN-ARRAY", false, &d->exprs[kComboForeignArray])) {
    return status;
  }
  // A second table, because these three come after FOREIGN-ARRAY: with both invalid, FOREIGN-ARRAY
  // is the one that fails the element.
  static constexpr Slot kLast[] = {
      {"ACTION", kComboAction, false},
      {"HREF-EXPR", kComboHrefExpr, false},
      {"PRINT-SUBST-EXPR", kComboPrintSubstExpr, false},
  };
  for (const Slot& slot : kLast) {
    if (int status = ReadExpr(reader, slot.name, slot.keeps, &d->exprs[slot.slot])) return status;
  }
  KeepFlag(reader, "IGNORE-ALT-START", &d->ignoreAltStart);
  return 0;
}

// A fragment without URL keeps its tokens as text, each followed by CR LF,
// up to the first end tag of its own name.
int ReadInlineFragment(ComboNodeData* d, XmTagReader* reader) {
  // The name is copied now, since TagName changes with each token read below.
  const std::string end = std::string("/") + reader->TagName;
  // Set before the first NextToken so that the text right after the tag is reported too, and reset
  // on the way out for success and failure alike.
  reader->ReportText = true;
  BmBlock block;
  int status = reader->NextToken();
  while (status == 0 && !(reader->IsTag() && end == reader->TagName)) {
    reader->WriteToken(&block);
    uint64_t written = 0;
    status = block.Write("\r\n", 2, &written);
    if (status == 0) status = reader->NextToken();
  }
  reader->ReportText = false;
  if (status != 0) return status;
  d->fragmentText.assign(reinterpret_cast<const char*>(block.data), block.size);
  // Steps past the end tag, which was not stored, so the caller finds the reader at the token
  // after the element.
  return reader->NextToken();
}

// Relies on ReadLayoutExprs having parsed the URL into d->url. The stream is closed before the
// read status is checked, so a failed read closes it as well.
int ReadFragmentFromUrl(ComboNodeData* d) {
  TFile* stream = nullptr;
  if (int status = d->url.Load(UrlLoadOptions(), &stream)) return status;
  BmStr text;
  const int status = stream->ReadAllToStr(&text, false);
  (void)stream->Close();  // everything was read
  if (status != 0) return status;
  d->fragmentText.assign(text.Text(), text.length);
  return 0;
}

}  // namespace

// The caller sets kind, parent, root and name first. All attributes are read while the reader
// still stands on the tag, because reading content moves it on. On success the reader is past the
// whole element; on failure the node may be partly filled.
int ParseComboElemAttrs(ComboNode* node, XmTagReader* reader) {
  ComboNodeData* d = &node->data;
  ReadComboFlags(d, reader);
  if (int status = ReadTitles(d, reader)) return status;
  if (int status = ReadTextAttrs(d, reader)) return status;
  if (int status = ReadLayoutExprs(d, reader, node->root->fileUrl)) return status;
  if (int status = ReadNumberAttrs(d, reader)) return status;
  if (int status = ReadValueExprs(d, reader)) return status;
  if (d->kind == kComboScreenFragment || d->kind == kComboPrintFragment) {
    // The tag's own attribute decides, not d->url. A fragment loaded from a URL goes on to
    // ParseComboChildren below, while the other two cases finish the element here.
    if (Value(reader, "URL") != nullptr) {
      if (int status = ReadFragmentFromUrl(d)) return status;
    } else if (reader->HasContent) {
      return ReadInlineFragment(d, reader);
    } else {
      return reader->NextToken();
    }
  }
  if (d->kind == kComboPage && d->expanded == 2) d->expanded = 0;
  // Children must be complete before alt elements are applied, because an alt puts its condition
  // on siblings that come after it as well as before it.
  if (int status = ParseComboChildren(node, reader)) return status;
  return ApplyComboAltElements(node);
}
