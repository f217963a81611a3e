// Element script methods that find array items by key or by value.
#include <string>
#include <string_view>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "elem_member_rows.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"

namespace {

uint64_t IdAtom() {
  static const uint64_t atom = MemberNameTable().InternText("id");
  return atom;
}

// The key of GetChildByKey: the second argument, else the PRIMARY-KEY of
// the first child form element (or of the referred item), else "id". A
// name nothing has was never interned: *known is false.
uint64_t LookupKeyAtom(XmElem* e, VariantArray* args, bool* known) {
  *known = true;
  if (args->count >= 2) {
    const BmStr name = args->data[1]->ToStr();
    uint64_t atom = 0;
    *known = MemberNameTable().FindAtom(name.Text(), name.length, &atom);
    return atom;
  }
  const XmFormElem* f = e->FormElem;
  const XmFormElem* item = f->children.count > 0          ? f->children.data[0]
                           : f->recursionLinks.count == 1 ? f->recursionLinks.data[0]
                                                          : nullptr;
  return item != nullptr && item->primaryKey != 0 ? item->primaryKey : IdAtom();
}

int FindByKey(XmElem* e, VariantArray* args, uint64_t* position) {
  bool known = false;
  const uint64_t atom = LookupKeyAtom(e, args, &known);
  if (!known) return 4;
  return e->FindChildByKey(atom, *args->data[0], nullptr, position);
}

int GetChildByKey(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  uint64_t position = 0;
  if (int status = FindByKey(AsElem(o), args, &position)) return status;
  return SetElemResult(out, AsElem(o)->Children.data[position]);
}

int GetOptChildByKey(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  uint64_t position = 0;
  if (FindByKey(AsElem(o), args, &position) != 0) {
    out->SetUndefined();
    return 0;
  }
  return SetElemResult(out, AsElem(o)->Children.data[position]);
}

int ObtainChildByKey(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  XmFormElem* item_form = ArrayItemFormOf(e->FormElem);
  if (item_form == nullptr) return RaiseError("Element is not a simple array.");
  uint64_t atom = item_form->primaryKey;
  if (args->count >= 2) {
    const BmStr name = args->data[1]->ToStr();
    const XmFormElem* key_form = item_form->ChildByName(std::string_view(name.Text(), name.length));
    if (key_form == nullptr) {
      return RaiseError(StrConcat(StrConcatText("No such key :'", name), BmStr::FromText("'")));
    }
    atom = key_form->name;
  } else if (atom == 0) {
    return RaiseError("No primary key defined.");
  }
  uint64_t position = 0;
  if (e->FindChildByKey(atom, *args->data[0], nullptr, &position) == 0) {
    return SetElemResult(out, e->Children.data[position]);
  }
  XmElem* item = Instantiate(item_form, e, 1);
  if (item == nullptr) return 5;
  if (int status = e->AppendChild(item)) return status;
  if (XmElem* key_child = item->FindChildByName(atom)) {
    if (int status = key_child->SetValue(args->data[0]->GetPrimitive())) return status;
  }
  return SetElemResult(out, item);
}

int ChildByKeyExists(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  const XmFormElem* f = e->FormElem;
  const XmFormElem* item = f->children.count == 1         ? f->children.data[0]
                           : f->recursionLinks.count == 1 ? f->recursionLinks.data[0]
                                                          : nullptr;
  if (item == nullptr) return RaiseError("Element is not a simple array.");
  const uint64_t atom = item->primaryKey != 0 ? item->primaryKey : IdAtom();
  uint64_t position = 0;
  out->SetBool(e->FindChildByKey(atom, *args->data[0], nullptr, &position) == 0);
  return 0;
}

int GetChildIndexByValue(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  uint64_t position = 0;
  const bool found = AsElem(o)->FindChildIndexByValue(*args->data[0], &position) == 0;
  out->SetInteger(found ? static_cast<int64_t>(position) : -1);
  return 0;
}

int ChildByValueExists(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  uint64_t position = 0;
  out->SetBool(AsElem(o)->FindChildIndexByValue(*args->data[0], &position) == 0);
  return 0;
}

constexpr MemberRow kMethods[] = {
    {"GetChildByKey", GetChildByKey},
    {"GetOptChildByKey", GetOptChildByKey},
    {"ObtainChildByKey", ObtainChildByKey},
    {"ChildByKeyExists", ChildByKeyExists},
    {"GetChildIndexByValue", GetChildIndexByValue},
    {"ChildByValueExists", ChildByValueExists},
};

}  // namespace

void RegisterXmElemKeyMethods() { InsertMemberRows(&XmElemMethodTable, kMethods); }
