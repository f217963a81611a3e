// Element script methods of attributes: the attribute list of the
// element's form element. Only free-form elements own their list, so only
// they may change it freely; SetOptAttrValue also changes a shared list,
// under the form's definition lock like every access here.
#include <cstring>
#include <new>
#include <string>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "elem_member_rows.h"
#include "elements/elem_form_attrs.h"
#include "elements/xm_elem.h"
#include "elements/xm_elem_attr_setter.h"
#include "forms/form_load_env.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "util/bm_url.h"

namespace {

// The name of an attribute to write: one the XML writer can write back.
int NameArgument(VariantArray* args, uint64_t* atom) {
  const BmStr name = args->data[0]->ToStr();
  // Validation comes before Intern, so a refused name never enters the table.
  if (!IsValidElemName(name)) return RaiseInvalidElemName();
  *atom = MemberNameTable().Intern(name);
  return 0;
}

// The name of an attribute to read: looked up without interning, so names
// scripts only ask for never grow the table. False when nothing has it.
bool FindName(VariantArray* args, uint64_t* atom) {
  const BmStr name = args->data[0]->ToStr();
  return MemberNameTable().FindAtom(name.Text(), name.length, atom);
}

// Carries no check of writability or form kind, so the members that read through it work on fixed
// elements too. An unknown name stops at FindName, and no attribute list is read for it.
bool ReadAttr(XmElem* e, VariantArray* args, BmStr* value) {
  uint64_t atom = 0;
  return FindName(args, &atom) && ReadFormAttr(e->FormElem, atom, value);
}

int RaiseFixed() { return RaiseError("Fixed form document does not support attributes."); }

// The checks of the changing members, in the order each one makes them.
int CheckWritableThenDynamic(XmElem* e) {
  // The two orders differ only for a fixed element that is also not writable: here the status of
  // CheckWritable is answered, in CheckDynamicThenWritable the fixed-form error.
  if (int status = e->CheckWritable()) return status;
  return e->FormElem->dynamic ? 0 : RaiseFixed();
}
int CheckDynamicThenWritable(XmElem* e) {
  if (!e->FormElem->dynamic) return RaiseFixed();
  return e->CheckWritable();
}

int RaiseNoSuchAttribute(XmElem* e, const BmStr& name) {
  BmStr message = StrConcat(StrConcatText("No such attribute: '", name), BmStr::FromText("'"));
  int status = RaiseError(message);
  const JsSourcePos& source = e->FormElem->sourcePos;
  // A source of 0 stands for no position, and the error then goes out without a "Source"
  // parameter.
  if (source.source != 0) {
    status = AddErrorParamText(status, "Source",
                               FormatSourcePosition(source.source, source.line).Text());
  }
  return status;
}

int Attr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  // The count is checked ahead of the element, here and in the other members, so a missing
  // argument answers 16 even on a fixed or read-only element.
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = CheckDynamicThenWritable(e)) return status;
  int32_t kind = XmElemAttrSetter::kText;
  if (args->count >= 2) {
    const BmStr type = args->data[1]->ToStr();
    // Exact, case-sensitive match: "bool" gives a boolean setter, "string" or no second argument a
    // text one, and "Bool" is an error.
    if (strcmp(type.Text(), "bool") == 0) {
      kind = XmElemAttrSetter::kBool;
    } else if (strcmp(type.Text(), "string") != 0) {
      return RaiseError(StrConcatText("Invalid data type: ", type));
    }
  }
  uint64_t atom = 0;
  if (int status = NameArgument(args, &atom)) return status;
  auto* setter = new (std::nothrow) XmElemAttrSetter(e, atom, kind);
  if (setter == nullptr) return 5;
  // The result takes over the reference the setter was created with, so there is no Release here.
  out->SetObject(setter);
  return 0;
}

int AddAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 2) return 16;
  XmElem* e = AsElem(o);
  if (int status = CheckWritableThenDynamic(e)) return status;
  uint64_t atom = 0;
  if (int status = NameArgument(args, &atom)) return status;
  if (int status = AppendFormAttr(e->FormElem, atom, args->data[1]->ToStr())) {
    return status;
  }
  return SetUndefinedResult(out);
}

int SetAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 2) return 16;
  XmElem* e = AsElem(o);
  if (int status = CheckWritableThenDynamic(e)) return status;
  uint64_t atom = 0;
  if (int status = NameArgument(args, &atom)) return status;
  // An empty text is passed on to PutFormAttr here, while a setter made by Attr removes the
  // attribute for it.
  if (int status = PutFormAttr(e->FormElem, atom, args->data[1]->ToStr())) {
    return status;
  }
  return SetUndefinedResult(out);
}

int DeleteAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = CheckDynamicThenWritable(e)) return status;
  uint64_t atom = 0;
  // A name without an atom answers 4 just like a removal that finds nothing, and the || keeps
  // RemoveFormAttr from running with an atom that was not found.
  if (!FindName(args, &atom) || !RemoveFormAttr(e->FormElem, atom)) return 4;
  return SetUndefinedResult(out);
}

int DeleteOptAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = CheckWritableThenDynamic(e)) return status;
  uint64_t atom = 0;
  // The removal's result is ignored, so deleting an attribute that is not there succeeds, unlike
  // in DeleteAttr.
  if (FindName(args, &atom)) RemoveFormAttr(e->FormElem, atom);
  return SetUndefinedResult(out);
}

int GetAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  BmStr value;
  if (!ReadAttr(e, args, &value)) return RaiseNoSuchAttribute(e, args->data[0]->ToStr());
  out->SetString(std::move(value));
  return 0;
}

// The second argument (an object with a reference of its own), else
// undefined.
int OptDefault(VariantArray* args, BmVariant* out) {
  // The default keeps its own type: a number given to GetOptAttr comes back as a number, while
  // OptAttrValue answers its text.
  if (args->count < 2) return SetUndefinedResult(out);
  *out = *args->data[1];
  if (out->kind == kKindObject && out->object != nullptr) out->object->AddRef();
  return 0;
}

int GetOptAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  BmStr value;
  if (!ReadAttr(AsElem(o), args, &value)) return OptDefault(args, out);
  out->SetString(std::move(value));
  return 0;
}

int GetBoolAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  BmStr value;
  if (!ReadAttr(AsElem(o), args, &value)) {
    out->SetBool(false);
    return 0;
  }
  // Stricter than GetValue of a boolean setter: "true", "01" or an empty text raise an error here
  // but read as false there. Only a missing attribute gives false without a "0".
  if (value.length != 1 || (value.Text()[0] != '0' && value.Text()[0] != '1')) {
    return RaiseError(
        StrConcat(StrConcatText("Invalid boolean attribute: '", args->data[0]->ToStr()),
                  BmStr::FromText("'")));
  }
  out->SetBool(value.Text()[0] == '1');
  return 0;
}

// Relative values resolve against the form file that declared the element.
int UrlAttr(BmObject* o, VariantArray* args, BmVariant* out, bool optional) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  BmStr value;
  if (!ReadAttr(e, args, &value)) {
    // The optional flag covers only a missing attribute; a value that fails to parse returns its
    // status from both members.
    return optional ? SetUndefinedResult(out) : RaiseNoSuchAttribute(e, args->data[0]->ToStr());
  }
  BmUrl url;
  if (int status = url.Parse(value.Text(), BmUrl::FromAtom(e->FormElem->sourcePos.source))) {
    return status;
  }
  out->SetString(url.ToText());
  return 0;
}
int GetUrlAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  return UrlAttr(o, args, out, false);
}
int GetOptUrlAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  return UrlAttr(o, args, out, true);
}

// The attribute, else the default's text, else "": always a string.
void AttrValueOrDefault(XmElem* e, VariantArray* args, BmStr* value, bool* found) {
  *found = ReadAttr(e, args, value);
  if (!*found) *value = args->count >= 2 ? args->data[1]->ToStr() : BmStr::FromText("");
}

int OptAttrValue(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  BmStr value;
  bool found = false;
  AttrValueOrDefault(AsElem(o), args, &value, &found);
  out->SetString(std::move(value));
  return 0;
}

// "##" code runs in the application scope: not for a restricted caller,
// and never in the attributes of a free-form element (they come from
// client XML).
int OptUiAttrValue(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  BmStr value;
  bool found = false;
  AttrValueOrDefault(e, args, &value, &found);
  // Testing found as well means that a default supplied by the script is answered as it stands,
  // with any "##" left unexpanded.
  if (found && !e->FormElem->dynamic) {
    BmStr expanded;
    if (int status = ExpandHashCodeExprs(value, e->FormElem->sourcePos, &expanded)) return status;
    value = std::move(expanded);
  }
  out->SetString(std::move(value));
  return 0;
}

bool SameAttrValue(const BmStr& a, const BmStr& b) {
  // Comparing lengths first keeps memcmp within both buffers and settles cases such as "ab"
  // against "abc"; the rest is a byte comparison, so "A" and "a" differ.
  return a.length == b.length && memcmp(a.Text(), b.Text(), a.length) == 0;
}

// A value equal to the default is stored as no attribute. The list of a
// fixed element is its shared form element's: not for a restricted caller.
int SetOptAttrValue(BmObject* o, VariantArray* args, JsEnvironment* caller, BmVariant* out) {
  if (args->count < 2) return 16;
  XmElem* e = AsElem(o);
  // Tested before CheckWritable, so a restricted caller gets the same status for a fixed element
  // whether or not it is writable.
  if (!e->FormElem->dynamic && RestrictedCaller(caller)) return kStatusRestricted;
  if (int status = e->CheckWritable()) return status;
  uint64_t atom = 0;
  if (int status = NameArgument(args, &atom)) return status;
  const BmStr value = args->data[1]->ToStr();
  const BmStr fallback = args->count >= 3 ? args->data[2]->ToStr() : BmStr::FromText("");
  // With the arguments "w", "5", "5" the attribute w is removed; with "w", "6", "5" the text "6"
  // is put. Without a third argument the fallback is "", so an empty value removes the attribute.
  if (SameAttrValue(value, fallback)) {
    RemoveFormAttr(e->FormElem, atom);
  } else if (int status = PutFormAttr(e->FormElem, atom, value)) {
    return status;
  }
  return SetUndefinedResult(out);
}

int OptChildAttrValue(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 3) return 16;
  const BmStr key_name = args->data[0]->ToStr();
  const BmStr key_value = args->data[1]->ToStr();
  const BmStr name = args->data[2]->ToStr();
  uint64_t key_atom = 0;
  uint64_t atom = 0;
  // Both names are looked up once, before the loop, without interning. An unknown key name makes
  // the loop skip each child, and the answer is "".
  const bool known = MemberNameTable().FindAtom(key_name.Text(), key_name.length, &key_atom);
  const bool name_known = MemberNameTable().FindAtom(name.Text(), name.length, &atom);
  for (XmElem* child : AsElem(o)->Children) {
    BmStr value;
    if (!known || !ReadFormAttr(child->FormElem, key_atom, &value) ||
        !SameAttrValue(value, key_value)) {
      continue;
    }
    BmStr result;
    // The first child whose key matches ends the search even when it lacks the wanted attribute:
    // if children 0 and 2 both match and only 2 has it, the answer is "".
    if (!name_known || !ReadFormAttr(child->FormElem, atom, &result)) result = BmStr::FromText("");
    out->SetString(std::move(result));
    return 0;
  }
  out->SetString(BmStr::FromText(""));
  return 0;
}

// SetAttr is registered under two names, so a change to it also changes ObtainAttr.
// SetOptAttrValue carries no flag because it refuses restricted callers itself, and only for fixed
// elements.
constexpr MemberRow kAttrMethods[] = {
    {"Attr", Attr},
    {"AddAttr", AddAttr},
    {"SetAttr", SetAttr},
    {"ObtainAttr", SetAttr},
    {"DeleteAttr", DeleteAttr},
    {"DeleteOptAttr", DeleteOptAttr},
    {"GetAttr", GetAttr},
    {"GetOptAttr", GetOptAttr},
    {"GetBoolAttr", GetBoolAttr},
    {"GetUrlAttr", GetUrlAttr},
    {"GetOptUrlAttr", GetOptUrlAttr},
    {"OptAttrValue", OptAttrValue},
    {"OptUiAttrValue", OptUiAttrValue, kRefusedForRestricted},
    {"SetOptAttrValue", SetOptAttrValue},
    {"OptChildAttrValue", OptChildAttrValue},
};

}  // namespace

// The rows join the method table that the creation and key members also use; the third argument
// goes with the row flagged for restricted callers.
void RegisterXmElemAttrMethods() {
  InsertMemberRows(&XmElemMethodTable, kAttrMethods, &XmElemRestrictedMembers);
}
