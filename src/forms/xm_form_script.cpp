// XmForm as a script object: the form's own members (top element, URLs,
// title, catalog and last-saved-data switches, the form XML, Clone) before
// those of its root form element.
#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "form_member_rows.h"
#include "forms/form_definition_guard.h"
#include "forms/xm_form.h"
#include "util/xml_writer.h"

// Binds script names to the native state of a form. Registration fills three tables keyed by name
// atom, and GetProperty, SetProperty and CallMethod look the atom up there and run the handler
// found. A read or call that finds no handler, or whose handler answers 15, goes on to XmFormElem;
// a write with no setter here returns 15 at once. Registration has to come before the first
// lookup, because until then the tables hold none of these members.
MemberHandlerTable XmFormGetterTable;
MemberHandlerTable XmFormSetterTable;
MemberHandlerTable XmFormMethodTable;
RestrictedMembers XmFormRestrictedMembers;

namespace {

// The cast is unchecked, so a handler may only be given an XmForm; the dispatchers below pass
// this.
XmForm* Form(BmObject* object) { return static_cast<XmForm*>(object); }

// Atom 0 means no name is set and reads as empty text instead of being looked up in the name
// table.
int AtomText(BmVariant* out, uint64_t atom) {
  return SetTextResult(out, atom == 0 ? BmStr::FromText("") : MemberNameTable().GetName(atom));
}

int GetFormTopElem(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmFormElem* top = Form(o)->topElem;
  if (top == nullptr) return RaiseError("No top element defined");
  return SetFormElemResult(out, top);
}
// Unlike TopElem, which raises an error on a form without a top element, this yields undefined, so
// a script can test for one.
int GetOptTopElem(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmFormElem* top = Form(o)->topElem;
  return top != nullptr ? SetFormElemResult(out, top) : SetUndefinedResult(out);
}
int GetUrl(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetTextResult(out, Form(o)->url.ToText());
}
int GetFormTitle(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetTextResult(out, Form(o)->title);
}
int GetIsHier(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBoolResult(out, Form(o)->hier);
}
int GetParentIdElemName(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return AtomText(out, Form(o)->parentIdElem);
}
int GetImageUrl(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetTextResult(out, Form(o)->imageUrl.ToText());
}
int GetFormXml(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  BmBlock block;
  WriteXmlDeclaration(&block);
  Form(o)->WriteFormXml(&block, false);
  // Neither writer call returns a status that is looked at here; the block's own status is tested
  // once, before its text is detached.
  if (block.status != 0) return block.status;
  BmStr text;
  block.DetachStr(&text);
  return SetTextResult(out, std::move(text));
}
int GetBaseObjectName(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return AtomText(out, Form(o)->baseObject);
}
int GetUseLastSavedData(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBoolResult(out, Form(o)->useLastSavedData);
}
int GetUseClientLastSavedData(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBoolResult(out, Form(o)->useClientLastSavedData);
}

// A hierarchical form needs a parent-id element: "parent_id" unless set.
int SetIsHier(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  XmForm* form = Form(o);
  if (int status = ReadFlagArgument(args, &form->hier)) return status;
  // A name already set is kept, and switching the flag off again leaves parentIdElem as it is.
  // With parentIdElem 0, setting IsHier to true makes ParentIDElemName read "parent_id", and it
  // still does after IsHier goes back to false.
  if (form->hier && form->parentIdElem == 0) {
    form->parentIdElem = MemberNameTable().InternText("parent_id");
  }
  return 0;
}
int SetScreenFormUrl(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  const BmStr text = args->data[0]->ToStr();
  // The text is parsed against an empty base URL, and the parse status becomes the setter's
  // result.
  return Form(o)->screenFormUrl.Parse(text.Text(), BmUrl::Empty());
}
int SetUseLastSavedData(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  return ReadFlagArgument(args, &Form(o)->useLastSavedData);
}
int SetUseClientLastSavedData(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  return ReadFlagArgument(args, &Form(o)->useClientLastSavedData);
}

int FormClone(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmForm* copy = nullptr;
  {
    // The inner scope ends the read guard once the copy is made, before the result is stored.
    // CallMethod takes no guard itself, so a method that reads the form needs its own.
    FormReadGuard guard(Form(o));
    if (int status = Form(o)->CloneForm(&copy)) return status;
  }
  out->SetObject(copy);  // the receiver holds its only reference
  return 0;
}

constexpr MemberRow kFormGetters[] = {
    {"TopElem", GetFormTopElem},
    {"OptTopElem", GetOptTopElem},
    {"Url", GetUrl},
    {"Title", GetFormTitle},
    {"IsHier", GetIsHier},
    {"ParentIDElemName", GetParentIdElemName},
    {"ImageUrl", GetImageUrl},
    {"Xml", GetFormXml},
    {"BaseObjectName", GetBaseObjectName},
    {"UseLastSavedData", GetUseLastSavedData},
    {"UseClientLastSavedData", GetUseClientLastSavedData},
};

constexpr MemberRow kFormSetters[] = {
    {"IsHier", SetIsHier, kRefusedForRestricted},
    {"ScreenFormUrl", SetScreenFormUrl, kRefusedForRestricted},
    {"UseLastSavedData", SetUseLastSavedData, kRefusedForRestricted},
    {"UseClientLastSavedData", SetUseClientLastSavedData, kRefusedForRestricted},
};

constexpr MemberRow kFormMethods[] = {
    {"Clone", FormClone},
};

}  // namespace

void RegisterXmFormMembers() {
  InsertMemberRows(&XmFormGetterTable, kFormGetters);
  InsertMemberRows(&XmFormSetterTable, kFormSetters, &XmFormRestrictedMembers);
  InsertMemberRows(&XmFormMethodTable, kFormMethods);
}

// Getters run with null arguments and a null environment, so they must not touch either. The
// guard's scope closes before the fallback to XmFormElem.
int XmForm::GetProperty(uint64_t atom, BmVariant* out) {
  if (NativeMemberHandler getter = XmFormGetterTable.Find(atom)) {
    FormReadGuard guard(this);
    int status = getter(this, nullptr, nullptr, out);
    if (status != 15) return status;
  }
  return XmFormElem::GetProperty(atom, out);
}

// An unknown name gives 15 before the restriction test, and a refused caller is turned away before
// the write guard is taken.
int XmForm::SetProperty(uint64_t atom, const BmVariant& value) {
  if (XmFormSetterTable.Find(atom) == nullptr) return 15;
  if (RefusedForCaller(XmFormRestrictedMembers, atom, nullptr)) return kStatusRestricted;
  FormWriteGuard guard(this);
  return SetByTable(XmFormSetterTable, this, atom, value);
}

int XmForm::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                       const JsSourcePos& position, BmVariant* result) {
  if (NativeMemberHandler method = XmFormMethodTable.Find(atom)) {
    if (RefusedForCaller(XmFormRestrictedMembers, atom, env)) return kStatusRestricted;
    FormCallPositionScope scope(position);
    int status = method(this, args, env, result);
    if (status != 15) return status;
  }
  return XmFormElem::CallMethod(atom, args, env, position, result);
}

// A name with only a setter still counts as a property: ScreenFormUrl gives true with *is_method
// false, although GetProperty finds no getter for it here.
bool XmForm::HasMember(uint64_t atom, bool* is_method) {
  if (XmFormMethodTable.Find(atom) != nullptr) {
    *is_method = true;
    return true;
  }
  if (XmFormGetterTable.Find(atom) != nullptr || XmFormSetterTable.Find(atom) != nullptr) {
    *is_method = false;
    return true;
  }
  return XmFormElem::HasMember(atom, is_method);
}

// Builds the copy under a local reference, so every early return drops the partial form; *out is
// written only on success, when the caller takes over that reference. Status 5 means the form or
// an attribute pair could not be created.
int XmForm::CloneForm(XmForm** out) {
  auto copy = Ref<XmForm>::Adopt(XmForm::New());
  if (!copy) return 5;
  copy->name = name;
  copy->url = url;
  copy->uiTemplate = uiTemplate;
  copy->extraFlag1 = extraFlag1;
  for (const NameValuePair* pair : extraAttrs.pairs) {
    if (copy->extraAttrs.AppendPair(std::string_view(pair->name.Text(), pair->name.length),
                                    std::string_view(pair->value.Text(), pair->value.length)) ==
        nullptr) {
      return 5;
    }
  }
  for (const XmFormElem* child : children) {
    XmFormElem* child_copy = nullptr;
    if (int status = child->CloneInto(copy.get(), &child_copy, false)) return status;
    if (int status = copy->AppendChild(child_copy)) {
      // A child that could not be appended is still owned here and must be released; after a
      // successful append it is left to the copy.
      child_copy->Release();
      return status;
    }
  }
  *out = copy.Detach();
  return 0;
}
