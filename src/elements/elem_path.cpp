/*
 * Follows dotted names down from a start element, one child per name, and gives configuration
 * readers wrappers that get and set values by path. The wrappers go through GetElemByPath, which
 * has already written the message when it returns null, so they just return. GetRelativePath works
 * the other way, from an element up to a base.
 */
#include "elements/elem_path.h"

#include <cstring>

#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "elements/xm_elem.h"

XmElem* FindElemByPath(XmElem* start, const char* path) {
  XmElem* current = start;
  const char* p = path;
  while (*p != 0) {
    const char* dot = strchr(p, '.');
    // For "person.city" the first pass takes 6 bytes and p then moves on to "city".
    size_t n = dot != nullptr ? static_cast<size_t>(dot - p) : strlen(p);
    uint64_t atom = 0;
    // An empty segment or a name nobody interned matches no child.
    if (n == 0 || !MemberNameTable().FindAtom(p, n, &atom)) return nullptr;
    current = current->FindChildByName(atom);
    if (current == nullptr) return nullptr;
    if (dot == nullptr) break;
    p = dot + 1;
  }
  return current;
}

XmElem* GetElemByPath(XmElem* element, const char* path) {
  if (path == nullptr) return element;
  XmElem* found = FindElemByPath(element, path);
  if (found == nullptr) {
    WriteHostMessage(StrConcatText("Invalid elem pathname: ", BmStr::FromText(path)).Text());
  }
  return found;
}

void SetElemTextByPath(XmElem* element, const char* path, const BmStr& text) {
  XmElem* target = GetElemByPath(element, path);
  if (target == nullptr) return;
  BmVariant value;
  value.SetString(text);
  if (target->SetValue(value) != 0) {
    WriteHostMessage(StrConcatText("Unable to set string value: ", text).Text());
  }
}

bool GetElemBoolByPath(XmElem* element, const char* path) {
  XmElem* target = GetElemByPath(element, path);
  if (target == nullptr) return false;
  BmVariant value;
  bool flag = false;
  if (target->GetValue(&value) != 0 || value.ToBool(&flag) != 0) {
    WriteHostMessage("Unable to get bool value.");
    return false;
  }
  return flag;
}

int XmElem::GetRelativePath(const XmElem* base, BmStr* out) const {
  BmStr path = Name();
  // The base's own name is left out, so a direct child of base gives just its name. With a null
  // base the climb ends above the root, and the root's name is included.
  for (const XmElem* e = Parent; e != base; e = e->Parent) {
    if (e == nullptr) return 3;
    path = StrConcat(StrConcatText(e->Name().Text(), BmStr::FromText(".")), path);
  }
  *out = std::move(path);
  return 0;
}
