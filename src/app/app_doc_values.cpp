/*
 * Finds a named child of an XML element and reads it as text, flag or URL; the readers share one
 * lookup that accepts a null parent and then yields empty text.
 */
#include "app/app_doc_values.h"

#include <cstring>

#include "base/name_atom_table.h"
#include "elements/xm_elem.h"

XmElem* ElemChild(XmElem* parent, const char* name) {
  if (parent == nullptr) return nullptr;
  return parent->FindChildByName(MemberNameTable().InternText(name));
}

BmStr ElemChildText(XmElem* parent, const char* name) {
  BmStr text;
  if (XmElem* child = ElemChild(parent, name)) child->GetValueText(&text);
  return text;
}

bool ElemChildFlag(XmElem* parent, const char* name) {
  const BmStr text = ElemChildText(parent, name);
  // The match is exact: "TRUE" or "yes" reads as false.
  return std::strcmp(text.Text(), "1") == 0 || std::strcmp(text.Text(), "true") == 0;
}

int ElemChildUrl(XmElem* parent, const char* name, const BmUrl& base, BmUrl* out) {
  return out->Parse(ElemChildText(parent, name).Text(), base);
}
