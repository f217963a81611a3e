// Element script methods that find array items by key or by value.
#include <cstring>
#include <string>
#include <string_view>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "elem_member_rows.h"
#include "elements/elem_factory.h"
#include "elements/elem_foreign.h"
#include "elements/elem_form_attrs.h"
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

// The key of the obtaining and deleting members: the second argument,
// which must name a child form element of the item, else the item's
// PRIMARY-KEY.
int ItemKeyAtom(const XmFormElem* item_form, VariantArray* args, uint64_t* atom) {
  if (args->count >= 2) {
    const BmStr name = args->data[1]->ToStr();
    const XmFormElem* key_form = item_form->ChildByName(std::string_view(name.Text(), name.length));
    if (key_form == nullptr) {
      return RaiseError(StrConcat(StrConcatText("No such key :'", name), BmStr::FromText("'")));
    }
    *atom = key_form->name;
    return 0;
  }
  if (item_form->primaryKey == 0) return RaiseError("No primary key defined.");
  *atom = item_form->primaryKey;
  return 0;
}

XmFormElem* SimpleArrayItem(XmElem* e) { return ArrayItemFormOf(e->FormElem); }

int RaiseNotSimpleArray() { return RaiseError("Element is not a simple array."); }

// A new item appended to the array whose key (or, without key_atom, whose
// own value) is the primitive value of the argument. A failing assignment
// leaves the item in place and answers its status.
int AppendItemWithValue(XmElem* e, XmFormElem* item_form, uint64_t key_atom, const BmVariant& value,
                        BmVariant* out) {
  XmElem* item = Instantiate(item_form, e, 1);
  if (item == nullptr) return 5;
  if (int status = e->AppendChild(item)) return status;
  XmElem* target = key_atom != 0 ? item->FindChildByName(key_atom) : item;
  // A key naming no single child (a MULTIPLE or METHOD one) cannot hold it.
  if (target == nullptr) return RaiseError("Key element is missing in a new item");
  if (int status = target->SetValue(value.GetPrimitive())) return status;
  return SetElemResult(out, item);
}

int ObtainChildByKey(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  XmFormElem* item_form = SimpleArrayItem(e);
  if (item_form == nullptr) return RaiseNotSimpleArray();
  uint64_t atom = 0;
  if (int status = ItemKeyAtom(item_form, args, &atom)) return status;
  uint64_t position = 0;
  if (e->FindChildByKey(atom, *args->data[0], nullptr, &position) == 0) {
    return SetElemResult(out, e->Children.data[position]);
  }
  return AppendItemWithValue(e, item_form, atom, *args->data[0], out);
}

// The found item, or a new item that is not among the children. The new
// item gets no parent link: nothing would keep the array alive for it.
int GetChildOrEmptyElemByKey(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  XmFormElem* item_form = SimpleArrayItem(e);
  if (item_form == nullptr) return RaiseNotSimpleArray();
  if (args->count < 2 && item_form->primaryKey == 0) return RaiseError("No primary key defined.");
  bool known = true;
  const uint64_t atom = args->count >= 2 ? LookupKeyAtom(e, args, &known) : item_form->primaryKey;
  uint64_t position = 0;
  if (known && e->FindChildByKey(atom, *args->data[0], nullptr, &position) == 0) {
    return SetElemResult(out, e->Children.data[position]);
  }
  XmElem* item = Instantiate(item_form, e, 1);
  if (item == nullptr) return 5;
  item->Parent = nullptr;
  out->SetObject(item);  // the reference it was made with
  return 0;
}

// DeleteChildByKey and DeleteOptChildByKey: only a plain array (its one
// form child MULTIPLE) qualifies, not the nested copy of a recursive one.
int DeleteByKey(BmObject* o, VariantArray* args, BmVariant* out, bool optional) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  const XmFormElem* f = e->FormElem;
  if (f->dynamic || f->children.count != 1 || !f->children.data[0]->IsMultiple()) {
    return RaiseNotSimpleArray();
  }
  uint64_t atom = 0;
  if (int status = ItemKeyAtom(f->children.data[0], args, &atom)) return status;
  uint64_t position = 0;
  if (e->FindChildByKey(atom, *args->data[0], nullptr, &position) != 0) return optional ? 0 : 4;
  e->DeleteChildAt(position, true);
  out->SetUndefined();
  return 0;
}
int DeleteChildByKey(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  return DeleteByKey(o, args, out, false);
}
int DeleteOptChildByKey(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  return DeleteByKey(o, args, out, true);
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

// Depth first through the nested copies of a recursive array; an item
// without its key element ends the search with false.
int ChildByKeyExistsRec(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* found = nullptr;
  out->SetBool(FindInRecursiveArray(AsElem(o), *args->data[0], &found) == 0);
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

// The members that change an array by item value: writable, simple array.
int CheckValueArray(XmElem* e, VariantArray* args, XmFormElem** item_form) {
  if (args->count < 1) return 16;
  if (int status = e->CheckWritable()) return status;
  *item_form = SimpleArrayItem(e);
  return *item_form == nullptr ? RaiseNotSimpleArray() : 0;
}

int ObtainChildByValue(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  XmElem* e = AsElem(o);
  XmFormElem* item_form = nullptr;
  if (int status = CheckValueArray(e, args, &item_form)) return status;
  uint64_t position = 0;
  if (e->FindChildIndexByValue(*args->data[0], &position) == 0) {
    return SetElemResult(out, e->Children.data[position]);
  }
  return AppendItemWithValue(e, item_form, 0, *args->data[0], out);
}

int DeleteChildByValue(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  XmElem* e = AsElem(o);
  XmFormElem* item_form = nullptr;
  if (int status = CheckValueArray(e, args, &item_form)) return status;
  uint64_t position = 0;
  if (e->FindChildIndexByValue(*args->data[0], &position) != 0) return 4;
  e->DeleteChildAt(position, true);
  out->SetUndefined();
  return 0;
}

// The walk stays in place after a removal, so adjacent equal items all go.
int DeleteChildrenByValue(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  XmElem* e = AsElem(o);
  XmFormElem* item_form = nullptr;
  if (int status = CheckValueArray(e, args, &item_form)) return status;
  uint64_t i = 0;
  while (i < e->Children.count) {
    BmVariant value;
    if (e->Children.data[i]->GetValue(&value) != 0) value.SetUndefined();
    const bool equal = value.Equals(*args->data[0]);
    if (equal) {
      e->DeleteChildAt(i, false);
    } else {
      ++i;
    }
  }
  out->SetUndefined();
  return 0;
}

// The first child whose form element's attribute of that name has exactly
// the given bytes; 4 when none.
int GetChildByAttrValue(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 2) return 16;
  XmElem* e = AsElem(o);
  const BmStr name = args->data[0]->ToStr();
  const BmStr wanted = args->data[1]->ToStr();
  uint64_t atom = 0;
  if (!MemberNameTable().FindAtom(name.Text(), name.length, &atom)) return 4;
  for (XmElem* child : e->Children) {
    BmStr value;
    if (ReadFormAttr(child->FormElem, atom, &value) && value.length == wanted.length &&
        memcmp(value.Text(), wanted.Text(), value.length) == 0) {
      return SetElemResult(out, child);
    }
  }
  return 4;
}

constexpr MemberRow kKeyMethods[] = {
    {"GetChildByKey", GetChildByKey},
    {"GetOptChildByKey", GetOptChildByKey},
    {"ObtainChildByKey", ObtainChildByKey},
    {"ChildByKeyExists", ChildByKeyExists},
    {"GetChildOrEmptyElemByKey", GetChildOrEmptyElemByKey},
    {"ChildByKeyExistsRec", ChildByKeyExistsRec},
    {"GetChildIndexByValue", GetChildIndexByValue},
    {"ObtainChildByValue", ObtainChildByValue},
    {"DeleteChildByValue", DeleteChildByValue},
    {"DeleteChildrenByValue", DeleteChildrenByValue},
    {"ChildByValueExists", ChildByValueExists},
    {"GetChildByAttrValue", GetChildByAttrValue},
    {"DeleteChildByKey", DeleteChildByKey},
    {"DeleteOptChildByKey", DeleteOptChildByKey},
};

}  // namespace

void RegisterXmElemKeyMethods() { InsertMemberRows(&XmElemMethodTable, kKeyMethods); }
