/*
 * Derives plural and singular type names from suffix tests, and looks into a type's form to see
 * whether its ids are text.
 */
#include "storage/object_names.h"

#include <string_view>

#include "base/name_atom_table.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "storage/xm_db.h"

namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Drops cut bytes from the end and adds the tail. The callers test the suffix first, so cut does
// not exceed the length.
BmStr Replace(std::string_view text, size_t cut, const char* tail) {
  BmStr head;
  (void)head.AssignBytes(text.data(), text.size() - cut);  // empty when memory runs out
  return StrConcat(head, BmStr::FromText(tail));
}

}  // namespace

BmStr PluralizeName(const BmStr& name) {
  const std::string_view n(name.Text(), name.length);
  // "city" becomes "cities", while the listed endings only take an "s", as in "survey" and
  // "surveys".
  if (EndsWith(n, "y") && !EndsWith(n, "day") && !EndsWith(n, "key") && !EndsWith(n, "vey")) {
    return Replace(n, 1, "ies");
  }
  if (EndsWith(n, "s") || EndsWith(n, "x") || EndsWith(n, "ch")) return Replace(n, 0, "es");
  return Replace(n, 0, "s");
}

BmStr SingularizeName(const BmStr& name) {
  const std::string_view n(name.Text(), name.length);
  // Tested before the plain "s", or "cities" would give "citie".
  if (EndsWith(n, "ies")) return Replace(n, 3, "y");
  if (EndsWith(n, "s")) return Replace(n, 1, "");
  return BmStr();
}

bool ObjectTypeHasStringIds(const ObjectTypeEntry& type) {
  // A type without a form or top element counts as having no text ids.
  if (type.form == nullptr || type.form->topElem == nullptr) return false;
  const XmFormElem* id = type.form->topElem->ChildByAtom(MemberNameTable().InternText("id"));
  return id != nullptr && id->type == kFormElemString;
}
