// The navigation and tree methods of form elements. They change the shared
// definition in place under the form's definition lock (exclusive for
// changes, shared for lookups); elements removed from a list lose their
// parent link and, when they were the form's top element, the form's link,
// so nothing points to a list that no longer holds them.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/str_view.h"
#include "form_member_rows.h"
#include "forms/form_definition_guard.h"
#include "forms/form_settings.h"
#include "forms/form_xsd.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "util/name_value_list.h"
#include "util/option_list.h"
#include "util/xm_tag_reader.h"
#include "util/xml_writer.h"

namespace {

// The argument as a form element (a form root answers the same class).
int FormElemArgument(const BmVariant& value, XmFormElem** out) {
  BmObject* object = nullptr;
  // The cast below is valid only because the class is checked here; on failure the status goes
  // back and out stays unset.
  if (int status = value.ToObjectOfClass("XmFormElem", &object)) return status;
  *out = static_cast<XmFormElem*>(object);
  return 0;
}

int WrapArgument(int index, int status) {
  return RaiseErrorWithInner(("Invalid argument #" + std::to_string(index)).c_str(), status);
}

// Returns the child count when the child is not listed, so the caller compares the result with the
// count. The caller also holds the lock.
uint64_t PlaceOf(const XmFormElem* parent, const XmFormElem* child) {
  uint64_t i = 0;
  while (i < parent->children.count && parent->children.data[i] != child) ++i;
  return i;
}

// An integer key picks a child by position; a key of another kind is turned into text and looked
// up by name. A miss raises an error, where OptChild answers undefined.
int Child(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  const BmVariant key = args->data[0]->GetPrimitive();
  FormReadGuard guard(f);
  if (key.kind == kKindInteger) {
    const auto index = static_cast<uint64_t>(key.integer);
    // A negative index fails here too: -1 converts to the largest 64-bit value, which is above the
    // count.
    if (index >= f->children.count) return RaiseError("Index is out of range");
    return SetFormElemResult(out, f->children.data[index]);
  }
  const BmStr name = key.ToStr();
  XmFormElem* child = f->ChildByName(View(name));
  if (child == nullptr) return RaiseError(StrConcatText("No such child: ", name));
  return SetFormElemResult(out, child);
}

// Unlike Child it has no lookup by position: a number is turned into text and searched for as a
// name.
int OptChild(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  const BmStr name = args->data[0]->ToStr();
  FormReadGuard guard(f);
  XmFormElem* child = f->ChildByName(View(name));
  return child != nullptr ? SetFormElemResult(out, child) : SetUndefinedResult(out);
}

int ChildExists(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  const BmStr name = args->data[0]->ToStr();
  FormReadGuard guard(f);
  out->SetBool(f->ChildByName(View(name)) != nullptr);
  return 0;
}

int PathExists(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  const BmStr path = args->data[0]->ToStr();
  FormReadGuard guard(f);
  // An empty path answers false without a search, while PathResult hands an empty path to
  // FindFormElemByPath like every other.
  out->SetBool(path.length != 0 && FindFormElemByPath(f, View(path)) != nullptr);
  return 0;
}

// Shared by EvalPath and EvalOptPath, which differ only in a miss: an error naming the path for
// the first, undefined for the second.
int PathResult(BmObject* o, VariantArray* args, BmVariant* out, bool optional) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  const BmStr path = args->data[0]->ToStr();
  FormReadGuard guard(f);
  XmFormElem* found = FindFormElemByPath(f, View(path));
  if (found != nullptr) return SetFormElemResult(out, found);
  return optional ? SetUndefinedResult(out) : RaiseError(StrConcatText("Invalid path: ", path));
}
int EvalPath(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  return PathResult(o, args, out, false);
}
int EvalOptPath(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  return PathResult(o, args, out, true);
}

// Whether a MULTIPLE element lies between this one (included) and the
// ancestor (excluded); 3 when the ancestor is not above.
int IsMultipleRecChild(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  BmObject* object = nullptr;
  if (args->data[0]->ToObject(&object) != 0 || !object->IsClass("XmFormElem")) return 3;
  XmFormElem* f = AsFormElem(o);
  FormReadGuard guard(f);
  // With A above B above C, a call on C for ancestor A tests C and B and stops at A untested. The
  // first MULTIPLE element ends the walk with true, so this loop returns 3 only after reaching the
  // root without meeting one. An element given itself as the ancestor tests nothing and answers
  // false.
  for (const XmFormElem* e = f; e != object; e = e->parent) {
    if (e->IsMultiple()) {
      out->SetBool(true);
      return 0;
    }
    if (e->parent == nullptr) return 3;
  }
  out->SetBool(false);
  return 0;
}

int IsDescendantOf(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  BmObject* object = nullptr;
  if (int status = args->data[0]->ToObject(&object)) return WrapArgument(1, status);
  if (!object->IsClass("XmFormElem") && !object->IsClass("UiTemplate")) {
    return RaiseError("Invalid argument");
  }
  XmFormElem* f = AsFormElem(o);
  FormReadGuard guard(f);
  bool found = false;
  // The walk starts at the element itself, so an element counts as its own descendant.
  for (const XmFormElem* e = f; e != nullptr && !found; e = e->parent) found = e == object;
  out->SetBool(found);
  return 0;
}

// The type of a new child: "property" is a METHOD element; without a type
// a "UI:" name in a UI template is a UI element, anything else a record.
int NewChildType(XmFormElem* f, VariantArray* args, uint64_t type_index, const BmStr& name,
                 int32_t* type) {
  // An undefined type counts as none given. That lets a script leave the type open in InsertChild
  // and still pass the index as the third argument.
  const bool typed = args->count > type_index && args->data[type_index]->kind != kKindUndefined;
  if (!typed) {
    XmForm* form = f->GetForm();
    const bool ui = form != nullptr && form->uiTemplate && View(name).substr(0, 3) == "UI:";
    *type = ui ? kFormElemUiItem : kFormElemRecord;
    return 0;
  }
  const BmStr type_name = args->data[type_index]->ToStr();
  if (View(type_name) == "property") {
    *type = kFormElemMethod;
    return 0;
  }
  return ParseFormElemType(View(type_name), type);
}

// A new child of that name and type at position (the end by default).
int InsertNewChild(XmFormElem* f, const BmStr& name, int32_t type, uint64_t position,
                   BmVariant* out) {
  // Runs under the caller's write guard. The name is checked before the element is created, so a
  // bad name leaves nothing to undo.
  if (!IsValidElemName(name)) return RaiseInvalidElemName();
  XmFormElem* child = XmFormElem::New(type, f);
  if (child == nullptr) return 5;
  child->name = MemberNameTable().Intern(name);
  // InsertAt adds no reference of its own: on success the list takes over the one New returned, on
  // failure it is released here.
  if (int status = f->children.InsertAt(position, child)) {
    child->Release();
    return status;
  }
  return SetFormElemResult(out, child);
}

int AddChild(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  const BmStr name = args->data[0]->ToStr();
  int32_t type = kFormElemRecord;
  if (int status = NewChildType(f, args, 1, name, &type)) return status;
  FormWriteGuard guard(f);
  // The count is read under the write guard, so it is still the end of the list when the child
  // goes in.
  return InsertNewChild(f, name, type, f->children.count, out);
}

int InsertChild(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 3) return 16;
  XmFormElem* f = AsFormElem(o);
  const BmStr name = args->data[0]->ToStr();
  int32_t type = kFormElemRecord;
  if (int status = NewChildType(f, args, 1, name, &type)) return status;
  int64_t index = 0;
  if (int status = args->data[2]->ToInt64(&index)) return WrapArgument(3, status);
  FormWriteGuard guard(f);
  // An index equal to the count is accepted and appends: with three children, 0 to 3 pass and 4
  // gives 3. A negative index becomes a huge unsigned one and is refused as well.
  if (static_cast<uint64_t>(index) > f->children.count) return 3;
  return InsertNewChild(f, name, type, static_cast<uint64_t>(index), out);
}

// Takes an element in at position: itself or an ancestor would make a
// cycle (3); it leaves its previous parent first.
int InsertElem(XmFormElem* f, XmFormElem* child, uint64_t position, bool at_end) {
  {
    FormReadGuard guard(f);
    // Checked before the child leaves its old parent, so an attempt found here to make a cycle
    // leaves the tree as it was.
    if (f->IsSelfOrAncestor(child)) return 3;
  }
  Ref<XmFormElem> held = Ref<XmFormElem>::Share(child);
  // DetachFromParent takes the old parent's write guard and drops it before returning. The read
  // guard above ends with its block and the next guard starts afterwards, so this function never
  // holds two guards at once.
  child->DetachFromParent();
  FormWriteGuard guard(f);
  if (f->IsSelfOrAncestor(child)) return 3;  // moved meanwhile
  if (at_end) position = f->children.count;
  // The position counts in the list as it is after the child has left. With A, B, C, inserting A
  // at 2 works on B, C and gives B, C, A; SetElemByIndex shifts its index instead.
  if (position > f->children.count) return 3;
  if (int status = f->children.InsertAt(position, child)) return status;
  child->AddRef();  // the list's reference
  child->parent = f;
  return 0;
}

int AddChildElem(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmFormElem* child = nullptr;
  if (int status = FormElemArgument(*args->data[0], &child)) return status;
  // With at_end set, InsertElem reads the count under its own write guard and ignores the 0 passed
  // here.
  if (int status = InsertElem(AsFormElem(o), child, 0, true)) return status;
  return SetUndefinedResult(out);
}

int InsertChildElem(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 2) return 16;
  XmFormElem* child = nullptr;
  if (int status = FormElemArgument(*args->data[0], &child)) return WrapArgument(1, status);
  int64_t index = 0;
  if (int status = args->data[1]->ToInt64(&index)) return WrapArgument(2, status);
  if (int status = InsertElem(AsFormElem(o), child, static_cast<uint64_t>(index), false)) {
    return status;
  }
  return SetUndefinedResult(out);
}

int Delete(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  // The parent's list may hold the last reference, so this one keeps the element alive until
  // DetachFromParent is done with it. An element without a parent stays as it is, and the answer
  // is undefined all the same.
  Ref<XmFormElem> held = Ref<XmFormElem>::Share(AsFormElem(o));
  held->DetachFromParent();
  return SetUndefinedResult(out);
}

int DeleteChild(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  int64_t index = 0;
  if (int status = args->data[0]->ToInt64(&index)) return status;
  XmFormElem* f = AsFormElem(o);
  FormWriteGuard guard(f);
  // RemoveChildAt does no range check itself, so this test has to come first, under the same
  // guard. Negative indexes convert to huge values and fail it.
  if (static_cast<uint64_t>(index) >= f->children.count) return RaiseError("Index is out of range");
  f->RemoveChildAt(static_cast<uint64_t>(index));
  return SetUndefinedResult(out);
}

int SetChildIndex(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  FormWriteGuard guard(f);
  XmFormElem* parent = f->parent;
  if (parent == nullptr) return RaiseError("No parent element defined.");
  int64_t index = 0;
  if (int status = args->data[0]->ToInt64(&index)) return status;
  const uint64_t from = PlaceOf(parent, f);
  // PlaceOf gives the count for an element that is not found, and erasing at that position would
  // be out of range.
  if (from >= parent->children.count) return 3;  // no longer listed there
  const auto to = static_cast<uint64_t>(index);
  if (to >= parent->children.count) return RaiseError("Index is out of range");
  // Erase leaves the reference count alone, so the list's reference and the parent link stay valid
  // through the move; RemoveChildAt would drop both. The index is the final place: with A, B, C,
  // moving A to 2 leaves B, C and inserts at the end, giving B, C, A.
  parent->children.Erase(from);
  (void)parent->children.InsertAt(to, f);  // the slot just freed: no growth
  return SetUndefinedResult(out);
}

// Copies of the base's children, refusing a name this element has. The
// copies are made under the base's lock and added under this one's, so two
// forms' locks are never held together.
int Inherit(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  BmObject* object = nullptr;
  if (args->data[0]->ToObject(&object) != 0 || !object->IsClass("XmFormElem")) {
    return RaiseError("invalid argument");
  }
  auto* base = static_cast<XmFormElem*>(object);
  XmFormElem* f = AsFormElem(o);
  std::vector<Ref<XmFormElem>> copies;
  int clone_status = 0;
  bool dyn_children = false;
  {
    // The guard ends with this block, before the write guard on the receiver is taken. This
    // matters even when base and receiver share a form, because the two guards would then meet on
    // the same lock.
    FormReadGuard base_guard(base);
    for (uint64_t i = 0; i < base->children.count && clone_status == 0; ++i) {
      XmFormElem* copy = nullptr;
      clone_status = base->children.data[i]->CloneInto(f, &copy, false);
      // The Ref owns the copy from here on, so copies that have not reached the list are released
      // on an early return.
      if (clone_status == 0) copies.push_back(Ref<XmFormElem>::Adopt(copy));
    }
    dyn_children = base->dynChildren;
  }
  XmForm* form = f->GetForm();
  FormWriteGuard guard(f);
  for (Ref<XmFormElem>& copy : copies) {
    // Copies added in earlier rounds are already in the list, so this finds a name the element had
    // before as well as one that occurs twice among the copies.
    if (f->ChildByAtom(copy->name) != nullptr) {
      const std::string message =
          "'" + std::string(View(copy->GetName())) + "' element already defined.";
      return RaiseError(message.c_str());
    }
    if (int status = f->AppendChild(copy.get())) return status;
    XmFormElem* added = copy.Detach();  // the list holds it now
    // ParseFormXml switches autoUpdate off for a form without init expressions, so an inherited
    // child that brings some has to switch it on.
    if (form != nullptr && !form->autoUpdate && added->HasInitExprs()) form->autoUpdate = true;
  }
  // Returned only after the loop, so the children copied before the failing one have been added by
  // then, and a name clash among them is reported first.
  if (clone_status != 0) return clone_status;
  if (dyn_children) f->dynChildren = true;
  return SetUndefinedResult(out);
}

// The text read as the child tags of a form file; load-time code may run,
// so a restricted caller is refused.
int LoadChildTags(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  XmForm* form = f->GetForm();
  if (form == nullptr) return 3;
  // The wrapper gives the text a single root, so several sibling tags can be passed: two tags side
  // by side become two children of "t". The NextToken call below steps onto that root before
  // ParseChildTags reads its content.
  const BmStr text =
      StrConcat(StrConcatText("<t>", args->data[0]->ToStr()), BmStr::FromText("</t>"));
  XmTagReader reader;
  if (int status = reader.LoadBytes(text.Text(), text.length, BmUrl::Empty())) return status;
  if (int status = reader.NextToken()) return status;
  FormWriteGuard guard(f);
  int status = f->ParseChildTags(&reader, form);
  // Below the root the parser reports the end of the text after "</t>".
  if (status == 7 && f != form) status = 0;
  return status != 0 ? status : SetUndefinedResult(out);
}

int Clone(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmFormElem* f = AsFormElem(o);
  FormReadGuard guard(f);
  XmFormElem* copy = nullptr;
  if (int status = f->CloneInto(nullptr, &copy, false)) return status;
  out->SetObject(copy);  // the receiver holds its only reference
  return 0;
}

// On for an empty value, "1" or "true"; a setting no option names keeps
// its default.
bool OptionOn(const NameValueList& options, const char* name, bool fallback) {
  const char* value = options.GetValue(name);
  if (value == nullptr) return fallback;
  // The comparison is exact, so "yes", "True" and "0" all switch the option off.
  return value[0] == 0 || strcmp(value, "1") == 0 || strcmp(value, "true") == 0;
}

int GetXSD(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  XmlWriteOptions options;
  options.Indent = XmlExportTabs;
  options.CodePage = ProcessCodePage;
  if (args->count > 0) {
    NameValueList list;
    if (int status = ReadOptionList(*args->data[0], &list)) return status;
    // Without a "tabs" option the XmlExportTabs setting stays in force. An option list that names
    // neither of the other two gives no titles and a declaration.
    options.Indent = OptionOn(list, "tabs", options.Indent);
    options.Titles = OptionOn(list, "Titles", false) ? 1 : 0;
    options.Declaration = OptionOn(list, "DocHeader", true) ? 1 : 0;
  }
  XmFormElem* f = AsFormElem(o);
  BmBlock block;
  {
    FormReadGuard guard(f);
    WriteXsdSchema(&block, f, options);
  }
  // Problems during writing are read from the block's status, so it is checked before the text is
  // taken out.
  if (block.status != 0) return block.status;
  BmStr text;
  block.DetachStr(&text);
  out->SetString(std::move(text));
  return 0;
}

// A row with kRefusedForRestricted is refused by CallMethod for restricted callers. The rows that
// change the tree carry it, and a new method that does so needs it too; lookups, Clone and GetXSD
// leave the definition alone and go without.
constexpr MemberRow kTreeMethods[] = {
    {"Child", Child},
    {"OptChild", OptChild},
    {"ChildExists", ChildExists},
    {"PathExists", PathExists},
    {"IsMultipleRecChild", IsMultipleRecChild},
    {"IsDescendantOf", IsDescendantOf},
    {"EvalPath", EvalPath},
    {"EvalOptPath", EvalOptPath},
    {"AddChild", AddChild, kRefusedForRestricted},
    {"AddChildElem", AddChildElem, kRefusedForRestricted},
    {"InsertChild", InsertChild, kRefusedForRestricted},
    {"InsertChildElem", InsertChildElem, kRefusedForRestricted},
    {"Delete", Delete, kRefusedForRestricted},
    {"DeleteChild", DeleteChild, kRefusedForRestricted},
    {"SetChildIndex", SetChildIndex, kRefusedForRestricted},
    {"Inherit", Inherit, kRefusedForRestricted},
    {"LoadChildTags", LoadChildTags, kRefusedForRestricted},
    {"Clone", Clone},
    {"GetXSD", GetXSD},
};

}  // namespace

void RegisterXmFormElemTreeMethods() {
  InsertMemberRows(&XmFormElemMethodTable, kTreeMethods, &XmFormElemRestrictedMembers);
}
