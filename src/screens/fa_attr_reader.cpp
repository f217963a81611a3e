/*
 * Turns the text of single tag attributes into flags, scripts, measures, URLs and name atoms for
 * screen-form items. Each reader looks its attribute up first; an absent one counts as success, so
 * a value already in the item survives unless the reader is the resetting kind. Readers that can
 * fail return a status that the caller must pass on. Scripts carry the line of their own
 * attribute, so that errors point there and not at the start of a long tag.
 */
#include "screens/fa_attr_reader.h"

#include <cstring>

#include "base/name_atom_table.h"
#include "forms/form_load_env.h"
#include "screens/screen_form.h"
#include "script/js_parse_script.h"
#include "util/xm_tag_reader.h"

bool FaIsOne(const XmTagAttr* attr) {
  return attr != nullptr && strcmp(attr->value.Text(), "1") == 0;
}

int CompileFaScript(const BmStr& text, const JsSourcePos& position, FaScript* out) {
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseScript(text, position, &tree)) return status;
  *out = AdoptFaScript(tree);
  return *out != nullptr ? 0 : 5;
}

int InternFaName(const BmStr& name, uint64_t* atom) {
  *atom = MemberNameTable().Intern(name);
  return *atom != NameAtomTable::kNoAtom ? 0 : 5;
}

const XmTagAttr* FaAttrReader::Find(const char* name) const { return reader->FindAttr(name); }

JsSourcePos FaAttrReader::PositionOf(const XmTagAttr& attr) const {
  return JsSourcePos{reader->GetSourcePos().source, static_cast<int64_t>(attr.line)};
}

void FaAttrReader::Flag(const char* name, FaItemFlag flag) const {
  // Presence decides whether to write, the value decides what: "0" switches a flag off that was on
  // before, while a missing attribute leaves it on.
  if (const XmTagAttr* attr = Find(name)) item->flags[flag] = FaIsOne(attr);
}

void FaAttrReader::ResetFlag(const char* name, FaItemFlag flag) const {
  item->flags[flag] = FaIsOne(Find(name));
}

void FaAttrReader::TriState(const char* name, uint8_t* field) const {
  // The stored value is inverted: "1" gives 0 and "0" gives 1, so 1 here means switched off.
  if (const XmTagAttr* attr = Find(name)) *field = FaIsOne(attr) ? 0 : 1;
}

int FaAttrReader::Script(const char* name, FaScript* out) const {
  const XmTagAttr* attr = Find(name);
  return attr != nullptr ? CompileFaScript(attr->value, PositionOf(*attr), out) : 0;
}

int FaAttrReader::Measure(const char* name, FaMeasure* out) const {
  const XmTagAttr* attr = Find(name);
  return attr != nullptr ? ParseMeasure(attr->value, out) : 0;
}

int FaAttrReader::Url(const char* name, BmUrl* out) const {
  const XmTagAttr* attr = Find(name);
  if (attr == nullptr) return 0;
  // An item without a form has no base to offer, so an empty URL is passed instead.
  return out->Parse(attr->value.Text(), item->form != nullptr ? item->form->url : BmUrl());
}

int FaAttrReader::LocalizedText(const char* name, BmStr* out) const {
  const XmTagAttr* attr = reader->FindLocalizedAttr(name);
  return attr != nullptr ? ExpandHashCodeExprs(attr->value, PositionOf(*attr), out) : 0;
}

int FaAttrReader::Name(const char* name, uint64_t* out) const {
  const XmTagAttr* attr = Find(name);
  return attr != nullptr ? InternFaName(attr->value, out) : 0;
}
