/*
 * Implements a script view over those children of one parent that were made from one form element.
 * GetProperty and CallMethod look up an atom in two handler tables and call a free function, which
 * casts the object back and works on the parent's live child list. That list can mix instances
 * with other children, so loops filter with IsInstance, and positions are indexes into the whole
 * list, not ordinals among instances. The script methods that change the list ask CheckWritable
 * first; AddInstance, RemoveInstances and AssignFromObject make no such check themselves and leave
 * it to their callers.
 */
#include "elements/xm_multi_elem.h"

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "elem_member_rows.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_expr.h"
#include "elements/elem_factory.h"
#include "elements/elem_foreign.h"
#include "elements/elem_keys.h"
#include "elements/elem_script_hooks.h"
#include "elements/elem_tree_ops.h"
#include "elements/value_change.h"
#include "elements/xm_doc_face.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "script/js_environment.h"

// Both tables stay empty until RegisterXmMultiElemMembers runs; before that, every lookup finds no
// handler and answers 15.
MemberHandlerTable XmMultiElemGetterTable;
MemberHandlerTable XmMultiElemMethodTable;

XmMultiElemObject::XmMultiElemObject(XmElem* parent, XmFormElem* form_elem)
    : Parent(parent), FormElem(form_elem) {
  // These two references are dropped in the destructor, so both raw pointers stay valid as long as
  // the view does, even when a script removes the record.
  Parent->AddRef();
  FormElem->AddRef();
}

XmMultiElemObject::~XmMultiElemObject() {
  FormElem->Release();
  Parent->Release();
}

BmStr XmMultiElemObject::GetClassName() const { return BmStr::FromText("XmMultiElemObject"); }

bool XmMultiElemObject::IsArray() { return true; }

// Compares the form element by pointer, not by name: a child of the same name made from a
// different form element is not an instance.
bool XmMultiElemObject::IsInstance(const XmElem* child) const {
  return child->FormElem == FormElem;
}

uint64_t XmMultiElemObject::InstanceCount() const {
  uint64_t n = 0;
  // The bool adds 0 or 1. With children a, b, a and a view on a, n ends as 2.
  for (uint64_t i = 0; i < Parent->Children.count; ++i) n += IsInstance(Parent->Children.data[i]);
  return n;
}

// Position and *next are child indexes. With children x, a, y, a, position 0 gives index 1 and
// next 2, position 2 gives index 3 and next 4, and position 4 returns 4.
int XmMultiElemObject::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  for (uint64_t i = position; i < Parent->Children.count; ++i) {
    XmElem* child = Parent->Children.data[i];
    if (!IsInstance(child)) continue;
    // This reference belongs to the caller, who drops it with the variant.
    child->AddRef();
    out->SetObject(child);
    *next = i + 1;
    return 0;
  }
  return 4;
}

// Creates the element first and then links it under the parent, so a failed creation (5) leaves
// the list untouched. Callers here use *out without releasing it.
int XmMultiElemObject::AddInstance(uint64_t position, XmElem** out) {
  XmElem* item = Instantiate(FormElem, Parent, 1);
  if (item == nullptr) return 5;
  // A position at or past the end appends instead of failing, which is why callers pass
  // Children.count to add at the end.
  if (position >= Parent->Children.count) {
    if (int status = Parent->AppendChild(item)) return status;
  } else if (int status = Parent->Children.InsertAt(position, item)) {
    // The list did not take the item, so it has to be released here or it would leak.
    item->Release();
    return status;
  }
  *out = item;
  return 0;
}

void XmMultiElemObject::RemoveInstances() {
  // Runs backwards because a removal shifts only the later children, which are already visited.
  // The test comes before the decrement: count 3 visits 2, 1, 0, and count 0 never enters the
  // body.
  for (uint64_t i = Parent->Children.count; i-- > 0;) {
    XmElem* child = Parent->Children.data[i];
    if (!IsInstance(child)) continue;
    // Must come before the removal, while the child is certain to be alive and its fields can
    // still be read.
    ReleaseChildLargeFields(child);
    RemoveChildAt(Parent, i);
  }
}

int XmMultiElemObject::AssignFromObject(BmObject* source) {
  BmObject* enumerator = nullptr;
  if (int status = source->GetEnumerator(&enumerator)) return status;
  RemoveInstances();
  uint64_t position = 0;
  for (;;) {
    BmVariant item;
    uint64_t next = 0;
    // Any non-zero status ends the copy, not just the 4 that marks the end.
    if (enumerator->GetNext(position, &item, &next) != 0) break;
    position = next;
    XmElem* instance = nullptr;
    int status = AddInstance(Parent->Children.count, &instance);
    if (status == 0) (void)instance->SetValue(item);  // a refusing instance stays empty
    // Released before the status is looked at, so the failing path drops the item too.
    ReleaseValueObject(item);
    if (status != 0) {
      // The old instances are already gone at this point, and those added before the failure stay.
      enumerator->Release();
      return status;
    }
  }
  enumerator->Release();
  return 0;
}

// The conversion to an object comes before any removal, so a value that is not an object leaves
// the instances as they were.
int XmMultiElemObject::SetValue(const BmVariant& value) {
  if (int status = Parent->CheckWritable()) return status;
  BmObject* source = nullptr;
  if (int status = value.ToObject(&source)) return status;
  return AssignFromObject(source);
}

// Answers 15 for an unknown atom. Getters receive null for args and env and therefore must not
// touch them.
int XmMultiElemObject::GetProperty(uint64_t atom, BmVariant* out) {
  NativeMemberHandler handler = XmMultiElemGetterTable.Find(atom);
  if (handler == nullptr) return 15;
  return handler(this, nullptr, nullptr, out);
}

int XmMultiElemObject::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                  const JsSourcePos& /*position*/, BmVariant* result) {
  NativeMemberHandler handler = XmMultiElemMethodTable.Find(atom);
  if (handler == nullptr) return 15;
  return handler(this, args, env, result);
}

namespace {

// The cast is unchecked; it relies on GetProperty and CallMethod passing this.
XmMultiElemObject* View(BmObject* object) { return static_cast<XmMultiElemObject*>(object); }

BmStr FormName(const XmMultiElemObject* view) { return view->FormElem->GetName(); }

int RaiseNoForeignArray(const XmMultiElemObject* view) {
  return RaiseError(StrConcat(StrConcatText("Element '", FormName(view)),
                              BmStr::FromText("' has no foreign array")));
}

// The atom of the key child: PRIMARY-KEY, or the second argument's text,
// which must name a child form element.
int KeyAtomOf(XmMultiElemObject* view, VariantArray* args, uint64_t* atom) {
  // args[0] is the key value itself, so a count below 2 means that no key name was given. A
  // primaryKey of 0 means the form element defines none.
  if (args->count < 2) {
    if (view->FormElem->primaryKey == 0) return RaiseError("No primary key defined.");
    *atom = view->FormElem->primaryKey;
    return 0;
  }
  const BmStr name = args->data[1]->ToStr();
  // The string_view points into name, which must therefore outlive this call.
  const XmFormElem* child = view->FormElem->ChildByName(std::string_view(name.Text(), name.length));
  if (child == nullptr) return RaiseError(StrConcatText("Invalid key name: ", name));
  *atom = child->name;
  return 0;
}

// An element whose value cannot be read counts as undefined, so one failing child does not abort a
// whole search.
BmVariant ValueOf(XmElem* element) {
  BmVariant value;
  if (element->GetValue(&value) != 0) value.SetUndefined();
  return value;
}

// The first instance whose value equals value (4 when none).
int FindByValue(XmMultiElemObject* view, const BmVariant& value, uint64_t* position) {
  // The position found is an index into all children, ready for Children.data or DeleteChildAt. Of
  // several equal values the lowest index wins.
  for (uint64_t i = 0; i < view->Parent->Children.count; ++i) {
    XmElem* child = view->Parent->Children.data[i];
    if (!view->IsInstance(child)) continue;
    BmVariant held = ValueOf(child);
    const bool equal = held.Equals(value);
    // The value may hold an object reference, so it is released before either the return or the
    // next round.
    ReleaseValueObject(held);
    if (equal) {
      *position = i;
      return 0;
    }
  }
  return 4;
}

// A new instance at position whose key child gets the key.
int AddKeyedInstance(XmMultiElemObject* view, uint64_t position, uint64_t key_atom,
                     const BmVariant& key, BmVariant* result) {
  XmElem* instance = nullptr;
  if (int status = view->AddInstance(position, &instance)) return status;
  // An instance without such a child is still handed out, just without a key.
  if (XmElem* key_child = instance->FindChildByName(key_atom)) {
    if (int status = key_child->SetValue(key.GetPrimitive())) return status;
  }
  SetObjectResult(result, instance);
  return 0;
}

int GetMultiElemFormElem(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  SetObjectResult(out, View(o)->FormElem);
  return 0;
}
int GetMultiElemIsMultiElem(BmObject*, VariantArray*, JsEnvironment*, BmVariant* out) {
  out->SetBool(true);
  return 0;
}
int GetMultiElemName(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  out->SetString(FormName(View(o)));
  return 0;
}
int GetMultiElemTitle(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  out->SetString(View(o)->FormElem->title);
  return 0;
}
// Counts instances, not their content: a single instance with an empty value already gives true.
int GetMultiElemHasValue(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  out->SetBool(View(o)->InstanceCount() > 0);
  return 0;
}
// The array is a snapshot: instances added or removed later do not change it, unlike the view
// itself.
int GetMultiElemInstances(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmMultiElemObject* view = View(o);
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  for (XmElem* child : view->Parent->Children) {
    if (!view->IsInstance(child)) continue;
    BmVariant item;
    item.SetObject(child);
    if (int status = array->AppendCopy(item)) {
      // The half-filled array has not reached out yet, so it is released here.
      array->Release();
      return status;
    }
  }
  out->SetObject(array);
  return 0;
}
int GetMultiElemParent(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  SetObjectResult(out, View(o)->Parent);
  return 0;
}
// Answers 15 when the parent does not belong to a document.
int GetMultiElemDoc(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmDocFace* doc = View(o)->Parent->FindDocument();
  if (doc == nullptr) return 15;
  SetObjectResult(out, doc);
  return 0;
}
// Same lookup as GetMultiElemDoc, but a missing document becomes undefined with status 0 instead
// of an error.
int GetMultiElemOptDoc(BmObject* o, VariantArray* a, JsEnvironment* e, BmVariant* out) {
  if (GetMultiElemDoc(o, a, e, out) != 0) out->SetUndefined();
  return 0;
}
// Runs the form element's expression in a temporary environment whose scope chain is built from
// the parent, since there may be no instance to start from.
int GetMultiElemForeignArray(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmMultiElemObject* view = View(o);
  const FormExpr* code = view->FormElem->foreignArray.get();
  if (code == nullptr) return RaiseNoForeignArray(view);
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, view->Parent);
  if (status == 0) status = code->Run(&env, out);
  // Reached on success and failure alike, so the environment is freed even when building the scope
  // chain fails.
  env.Free();
  return status;
}
// The first instance alone decides the result, including its failure. Only when there are no
// instances is the foreign array evaluated and searched with a default-constructed key.
int GetMultiElemForeignElem(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmMultiElemObject* view = View(o);
  XmElem* record = nullptr;
  for (XmElem* child : view->Parent->Children) {
    if (!view->IsInstance(child)) continue;
    if (int status = child->FindForeignElem(&record, true)) return status;
    // FindForeignElem hands over a reference with the record (GetMultiElemForeignDispName releases
    // it), so no AddRef is needed here.
    out->SetObject(record);
    return 0;
  }
  const FormExpr* code = view->FormElem->foreignArray.get();
  if (code == nullptr) return RaiseNoForeignArray(view);
  JsEnvironment env;
  BmObject* array = nullptr;
  int status = MakeDocScopeChain(&env, view->Parent);
  if (status == 0) status = code->RunToObject(&env, &array);
  env.Free();
  if (status != 0) return status;
  status = FindForeignArrayElem(array, BmVariant(), &record, true);
  array->Release();
  if (status == 0) out->SetObject(record);
  return status;
}
// Joins the display values of the foreign records in child order; one instance whose record cannot
// be found fails the whole call.
int GetMultiElemForeignDispName(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmMultiElemObject* view = View(o);
  BmStr joined;
  for (XmElem* child : view->Parent->Children) {
    if (!view->IsInstance(child)) continue;
    XmElem* record = nullptr;
    if (int status = child->FindForeignElem(&record, true)) return status;
    BmVariant name;
    int status = record->GetExternalDispValue(&name);
    record->Release();
    if (status != 0) return status;
    const BmStr text = name.ToStr();
    ReleaseValueObject(name);
    // The separator depends on joined being non-empty: "A" and "B" give "A;  B", while an empty
    // first text followed by "B" gives just "B".
    joined = joined.length > 0 ? StrConcat(StrConcat(joined, BmStr::FromText(";  ")), text) : text;
  }
  out->SetString(joined);
  return 0;
}
// Builds a parenthesised list: no instances give "()", two give both literals as "(x, y)". The
// flag first is needed because text is never empty, starting with "(".
int GetMultiElemXQueryLiteral(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmMultiElemObject* view = View(o);
  BmStr text = BmStr::FromText("(");
  bool first = true;
  for (XmElem* child : view->Parent->Children) {
    if (!view->IsInstance(child)) continue;
    BmVariant value;
    if (int status = child->GetValue(&value)) return status;
    if (!first) text = StrConcat(text, BmStr::FromText(", "));
    first = false;
    text = StrConcat(text, ValueToXQueryLiteral(value, 1000));
    ReleaseValueObject(value);
  }
  out->SetString(StrConcat(text, BmStr::FromText(")")));
  return 0;
}

int MultiElemAdd(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmMultiElemObject* view = View(o);
  // A locked document must not change through the view.
  if (int status = view->Parent->CheckWritable()) return status;
  XmElem* instance = nullptr;
  if (int status = view->AddInstance(view->Parent->Children.count, &instance)) return status;
  // Sent after the insertion, so whatever it triggers sees the new child.
  NotifyValueChanged(view->Parent, nullptr, false);
  SetObjectResult(out, instance);
  return 0;
}
// Switches the document's AutoEval off during the removals, then sends a single notification for
// the parent. Without a document there is nothing to switch and no notification is sent.
int DeleteAll(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmMultiElemObject* view = View(o);
  if (int status = view->Parent->CheckWritable()) return status;
  XmDocFace* doc = view->Parent->FindDocument();
  const uint8_t auto_eval = doc != nullptr ? doc->AutoEval : 0;
  if (doc != nullptr) doc->AutoEval = 0;
  view->RemoveInstances();
  if (doc != nullptr) {
    // Puts back the saved value rather than a fixed 1, so a document that had AutoEval off keeps
    // it off. This must precede the notification, which should run under the document's own
    // setting.
    doc->AutoEval = auto_eval;
    NotifyValueChanged(view->Parent, nullptr, false);
  }
  out->SetUndefined();
  return 0;
}
int GetByKey(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmMultiElemObject* view = View(o);
  uint64_t atom = 0;
  if (int status = KeyAtomOf(view, args, &atom)) return status;
  uint64_t position = 0;
  // Every failure of the search is reported as 4, whatever its own status was.
  if (view->Parent->FindChildByKey(atom, *args->data[0], view->FormElem, &position) != 0) return 4;
  SetObjectResult(out, view->Parent->Children.data[position]);
  return 0;
}
int ObtainByKey(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmMultiElemObject* view = View(o);
  uint64_t atom = 0;
  if (int status = KeyAtomOf(view, args, &atom)) return status;
  uint64_t position = 0;
  if (view->Parent->FindChildByKey(atom, *args->data[0], view->FormElem, &position) == 0) {
    SetObjectResult(out, view->Parent->Children.data[position]);
    return 0;
  }
  // Checked only when an instance must be created, so an existing one can still be obtained from a
  // locked document.
  if (int status = view->Parent->CheckWritable()) return status;
  return AddKeyedInstance(view, view->Parent->Children.count, atom, *args->data[0], out);
}
// Returns the instance with an equal key or inserts a new one before the first larger key. With
// keys 10, 20, 30 at indexes 0 to 2, key 15 goes to index 1 and key 40 is appended.
int ObtainByKeySorted(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmMultiElemObject* view = View(o);
  uint64_t atom = 0;
  if (int status = KeyAtomOf(view, args, &atom)) return status;
  const BmVariant& key = *args->data[0];
  uint64_t insert_at = view->Parent->Children.count;
  for (uint64_t i = 0; i < view->Parent->Children.count; ++i) {
    XmElem* child = view->Parent->Children.data[i];
    XmElem* key_child = view->IsInstance(child) ? child->FindChildByName(atom) : nullptr;
    // Other children and instances without the key child take no part in the ordering.
    if (key_child == nullptr) continue;
    BmVariant held = ValueOf(key_child);
    const int32_t order = BmVariant::Compare(held, key, false);
    ReleaseValueObject(held);
    if (order == 0) {
      SetObjectResult(out, child);
      return 0;
    }
    // The count doubles as "no larger key yet", as i never reaches it. The scan goes on after a
    // larger key because the list may be unsorted: with 10, 30, 20 and key 20, insert_at becomes
    // 1, yet index 2 still matches.
    if (order > 0 && insert_at == view->Parent->Children.count) insert_at = i;
  }
  if (int status = view->Parent->CheckWritable()) return status;
  return AddKeyedInstance(view, insert_at, atom, key, out);
}
int ObtainByValue(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmMultiElemObject* view = View(o);
  uint64_t position = 0;
  if (FindByValue(view, *args->data[0], &position) == 0) {
    SetObjectResult(out, view->Parent->Children.data[position]);
    return 0;
  }
  if (int status = view->Parent->CheckWritable()) return status;
  XmElem* instance = nullptr;
  if (int status = view->AddInstance(view->Parent->Children.count, &instance)) return status;
  (void)instance->SetValue(*args->data[0]);  // a refusing instance stays as created
  SetObjectResult(out, instance);
  return 0;
}
// Removes only the first match; further equal values stay. A locked document is reported even when
// nothing matches.
int DeleteByValue(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmMultiElemObject* view = View(o);
  if (int status = view->Parent->CheckWritable()) return status;
  uint64_t position = 0;
  if (FindByValue(view, *args->data[0], &position) != 0) return 4;
  view->Parent->DeleteChildAt(position, true);
  out->SetUndefined();
  return 0;
}
int ByValueExists(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  uint64_t position = 0;
  out->SetBool(FindByValue(View(o), *args->data[0], &position) == 0);
  return 0;
}
int SetValues(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmMultiElemObject* view = View(o);
  if (int status = view->Parent->CheckWritable()) return status;
  BmObject* source = nullptr;
  if (int status = args->data[0]->ToObject(&source)) {
    return RaiseErrorWithInner("Invalid argument #1", status);
  }
  // Reached only with a usable object, so a bad argument leaves the existing instances in place.
  if (int status = view->AssignFromObject(source)) return status;
  out->SetUndefined();
  return 0;
}
int MultiElemGetRelativePathExpr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmMultiElemObject* view = View(o);
  XmElem* base = nullptr;
  if (int status = VariantToXmElem(*args->data[0], &base)) {
    return RaiseErrorWithInner("Invalid argument #1", status);
  }
  BmStr path;
  if (int status = BuildRelativePathExpr(view->Parent, base, &path)) return status;
  // The dot is added only after a non-empty path: "a.b" and the form name "item" give "a.b.item",
  // an empty path gives "item".
  if (path.length > 0) path = StrConcat(path, BmStr::FromText("."));
  out->SetString(StrConcat(path, FormName(view)));
  return 0;
}

// Parent and OptParent share a handler because the view always has a parent, so there is no
// missing case to tell apart.
constexpr MemberRow kMultiElemGetters[] = {
    {"FormElem", GetMultiElemFormElem},
    {"IsMultiElem", GetMultiElemIsMultiElem},
    {"Name", GetMultiElemName},
    {"Title", GetMultiElemTitle},
    {"HasValue", GetMultiElemHasValue},
    {"Instances", GetMultiElemInstances},
    {"Parent", GetMultiElemParent},
    {"OptParent", GetMultiElemParent},
    {"Doc", GetMultiElemDoc},
    {"OptDoc", GetMultiElemOptDoc},
    {"ForeignArray", GetMultiElemForeignArray},
    {"ForeignElem", GetMultiElemForeignElem},
    {"ForeignDispName", GetMultiElemForeignDispName},
    {"XQueryLiteral", GetMultiElemXQueryLiteral},
};

constexpr MemberRow kMultiElemMethods[] = {
    {"Add", MultiElemAdd},
    {"DeleteAll", DeleteAll},
    {"Clear", DeleteAll},
    {"GetByKey", GetByKey},
    {"ObtainByKey", ObtainByKey},
    {"ObtainByKeySorted", ObtainByKeySorted},
    {"ObtainByValue", ObtainByValue},
    {"DeleteByValue", DeleteByValue},
    {"ByValueExists", ByValueExists},
    {"SetValues", SetValues},
    {"GetRelativePathExpr", MultiElemGetRelativePathExpr},
};

}  // namespace

// Getters and methods go into separate tables, so reading "Add" as a property answers 15.
void RegisterXmMultiElemMembers() {
  InsertMemberRows(&XmMultiElemGetterTable, kMultiElemGetters);
  InsertMemberRows(&XmMultiElemMethodTable, kMultiElemMethods);
}
