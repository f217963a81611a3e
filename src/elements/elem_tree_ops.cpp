/*
 * Copies, merges, clears and compares element trees, runs the expressions that give elements their
 * values, and queues the large fields of removed elements for deletion. The tree walks handle an
 * element first and then its children, counting depth from the element's place in its document. An
 * assignment sets the value, removes the old items that the source replaces, and then asks
 * ChooseTarget to find or make a target for each source child. Large fields have to be queued
 * before a child is removed, because the removal gives up the parent's reference.
 */
#include "elements/elem_tree_ops.h"

#include <cstring>

#include "base/bm_error_info.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_expr.h"
#include "elements/elem_factory.h"
#include "elements/elem_xml.h"
#include "elements/xm_doc_face.h"
#include "elements/xm_elem.h"
#include "elements/xm_string.h"
#include "forms/form_expr.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"

namespace {

bool IsExtDataString(const XmElem* e) {
  // Code that casts to XmString relies on this answer, and the type code is tested before the
  // string settings are read.
  return e->TypeCode() == kFormElemString && e->FormElem->settings.str.extData;
}

// The result of an expression as an element stores it: a variant takes it
// as it is, any other element the object's own value.
int StoreExprResult(XmElem* e, const BmVariant& result) {
  if (e->TypeCode() == kFormElemVariant) return e->SetValue(result);
  return e->SetValue(result.GetPrimitive());
}

BmVariant EmptyValueFor(const XmElem* e) {
  // A variant is emptied to undefined, any other element to null.
  BmVariant empty;
  if (e->TypeCode() != kFormElemVariant) empty.SetNull();
  return empty;
}

// The full text of the current error when it carries status, else the
// status text.
BmStr FailureDescription(int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  return error != nullptr ? error->GetFullDesc() : GetStatusText(status);
}

// A child form element named atom, then a recursive array's back link.
XmFormElem* FindFormChild(const XmFormElem* f, uint64_t atom) {
  // The form's own children come first, so a child hides a back link of the same name.
  if (XmFormElem* k = f->ChildByAtom(atom)) return k;
  for (uint64_t i = 0; i < f->recursionLinks.count; ++i) {
    if (f->recursionLinks.data[i]->name == atom) return f->recursionLinks.data[i];
  }
  return nullptr;
}

XmFormElem* FindMultipleFormChild(const XmFormElem* f, uint64_t atom) {
  XmFormElem* k = FindFormChild(f, atom);
  return k != nullptr && k->IsMultiple() ? k : nullptr;
}

// A new element appended to parent; null when none can be made.
XmElem* AppendNew(XmElem* parent, XmElem* made) {
  if (made == nullptr || parent->AppendChild(made) != 0) return nullptr;
  return made;
}

XmElem* NewItem(XmElem* parent, XmFormElem* item_form) {
  return AppendNew(parent, Instantiate(item_form, parent, 1));
}

XmElem* NewDynamicChild(XmElem* parent, const XmFormElem* like) {
  // Only the name and type are taken over; AssignTree copies the attributes later with
  // AssignDynamicAttrs.
  return AppendNew(parent, NewDynamicElem(parent, like->name, like->type));
}

// Whether target keeps its own value under MergeOnly.
bool HoldsOwnValue(XmElem* target) {
  if (!target->HasValue()) return false;
  // A value whose text equals the default counts as not set. With the default "0", a merge
  // replaces a target reading "0" and keeps one reading "7".
  const BmStr& default_text = target->FormElem->defaultValue;
  if (default_text.length == 0) return true;
  BmStr text;
  target->GetValueText(&text);
  return !(text.length == default_text.length &&
           memcmp(text.Text(), default_text.Text(), text.length) == 0);
}

void AssignValue(XmElem* t, XmElem* s, const AssignElemOptions& o) {
  const XmFormElem* sf = s->FormElem;
  if ((o.SkipExtData && IsExtDataString(s)) || sf->type == kFormElemRecord) return;
  // Two strings of the very same form element can share one large field, so the id, size, text and
  // change flag are taken over directly and the content is not read through GetValue.
  if (o.ShareExtData && IsExtDataString(t) && IsExtDataString(s) && t->FormElem == sf) {
    auto* target = static_cast<XmString*>(t);
    auto* source = static_cast<XmString*>(s);
    target->LargeFieldId = source->LargeFieldId;
    target->ValueSize = source->ValueSize;
    target->Value = source->Value;
    target->LargeValueChanged = source->LargeValueChanged;
    return;
  }
  BmVariant value;
  if (s->GetValue(&value) != 0) return;
  // A refused value leaves the target as it was; the tree goes on.
  if (t->SetValue(value) != 0 && t->TypeCode() == kFormElemDate && value.kind == kKindString) {
    (void)t->SetValueFromText(value.text);
  }
  // Set after the value, so the source's flag is what remains whatever SetValue did to it.
  t->Modified = s->Modified;
}

// The target child that source child c is assigned to, or null to skip it.
XmElem* ChooseTarget(XmElem* t, XmElem* c) {
  const XmFormElem* tf = t->FormElem;
  const XmFormElem* cf = c->FormElem;
  // Where the target's form is MULTIPLE too, each source instance gets a new item. Where it has a
  // single child of that name, the instances are assigned to that one child in turn.
  if (cf->IsMultiple()) {
    XmFormElem* g = FindFormChild(tf, cf->name);
    if (g == nullptr) return nullptr;
    return g->IsMultiple() ? NewItem(t, g) : t->FindChildByName(cf->name);
  }
  if (!cf->dynamic) {
    // The source child hangs under a form it does not belong to. A target open to dynamic children
    // prefers its own array or child of that name, and otherwise gets a new instance of the same
    // form element.
    if (tf->dynChildren && cf->parent != c->Parent->FormElem) {
      if (XmFormElem* g = FindMultipleFormChild(tf, cf->name)) return NewItem(t, g);
      if (XmElem* x = t->FindChildByName(cf->name)) return x;
      return AppendNew(t, Instantiate(c->FormElem, t, 1));
    }
    return t->FindChildByName(cf->name);
  }
  // From here on the source child is dynamic. A dynamic target gets a new child even when the name
  // is already there, so repeated names are kept as separate children.
  if (tf->dynamic) return NewDynamicChild(t, cf);
  if (XmFormElem* g = FindMultipleFormChild(tf, cf->name)) return NewItem(t, g);
  if (XmElem* x = t->FindChildByName(cf->name)) {
    // A dynamic child of the same name is joined by another one; a declared child is reused.
    return x->FormElem->dynamic ? NewDynamicChild(t, cf) : x;
  }
  // A name the target does not know is kept only where its form takes dynamic children.
  if (tf->dynChildren) return NewDynamicChild(t, cf);
  return nullptr;
}

void CopyMethodValues(XmElem* t, XmElem* s) {
  // Runs the code of each METHOD in the source's scope and stores the result in the target child
  // of the same name. A METHOD that fails or has no such child is skipped, and the others still
  // run.
  const TArray<XmFormElem*>& forms = s->FormElem->children;
  for (uint64_t i = 0; i < forms.count; ++i) {
    const XmFormElem* m = forms.data[i];
    if (m->type != kFormElemMethod || !m->expr) continue;
    XmElem* x = t->FindChildByName(m->name);
    if (x == nullptr) continue;
    JsEnvironment env;
    BmVariant result;
    if (MakeDocScopeChain(&env, s) != 0 || m->expr->Run(&env, &result) != 0) continue;
    (void)x->SetValue(result);  // a refused value leaves the child as it was
    ReleaseValueObject(result);
  }
}

}  // namespace

void ReleaseChildLargeFields(XmElem* child) {
  if (IsExtDataString(child)) {
    // A failure ends the queueing without a report, and the removal that follows goes on
    // regardless.
    if (QueueDeletedLargeField(static_cast<XmString*>(child), nullptr) != 0) return;
  }
  for (uint64_t i = 0; i < child->Children.count; ++i) {
    if (child->Children.data[i]->ReleaseLargeFields(nullptr) != 0) return;
  }
}

void RemoveChildAt(XmElem* parent, uint64_t position) {
  XmElem* child = parent->Children.data[position];
  parent->Children.Erase(position);
  // Others may still hold the child, so it must not keep pointing to a parent that no longer lists
  // it. Release comes last because it may free the child.
  child->Parent = nullptr;
  child->Release();
}

bool PlaceInParent(const XmElem* element, uint64_t* position) {
  // An element without a parent, or one not yet listed by it, gives false and leaves position
  // unwritten.
  const XmElem* parent = element->Parent;
  for (uint64_t i = 0; parent != nullptr && i < parent->Children.count; ++i) {
    if (parent->Children.data[i] == element) {
      *position = i;
      return true;
    }
  }
  return false;
}

// A failing expression is not handed back as an error: it is logged, the element is emptied, and
// the status returned is that of the emptying.
int EvalElemExpr(XmElem* element, const FormExpr* code) {
  if (code == nullptr) return 0;
  // The code sees the document from the parent, or from the element itself with exprFromSelf.
  XmElem* scope = element->FormElem->exprFromSelf ? element : element->Parent;
  JsEnvironment env;
  BmVariant result;
  int status = MakeDocScopeChain(&env, scope);
  if (status == 0) status = code->Run(&env, &result);
  env.Free();
  if (status == 0) {
    int stored = StoreExprResult(element, result);
    // Released only after the element has stored what it takes from the result; the status of
    // storing is returned.
    ReleaseValueObject(result);
    return stored;
  }
  BmStr text = FailureDescription(status);
  if (element->FormElem->exprShowErrors) WriteHostMessage(text.Text());
  WriteLogLine("expr-err", StrConcatText("EXPR error: ", text).Text(), 255);
  return element->SetValue(EmptyValueFor(element));
}

int XmElem::RefreshOnDemandValue() {
  BmVariant result;
  // On failure the old value stays and the status goes to the caller, whereas EvalElemExpr empties
  // the element.
  if (int status = EvalOnDemandExpr(this, &result)) return status;
  return StoreExprResult(this, result);
}

namespace {

// The assignment at depth levels below the target's document: a source
// that would build deeper than the readers accept stops with the depth
// error (what was copied stays).
int AssignTree(XmElem* t, XmElem* s, const AssignElemOptions& o, uint32_t depth) {
  if (depth > kMaxElemXmlDepth) return RaiseElemDepthError();
  // The status passes up through all levels, so one read-only target ends the whole assignment.
  // ClearTree differs: it goes on past a read-only child.
  if (int status = t->CheckWritable()) return status;
  XmFormElem* tf = t->FormElem;
  XmFormElem* sf = s->FormElem;
  bool skip_value = false;
  if (o.MergeOnly) {
    // In a merge, an array that already has items is kept as a whole; its items are not merged one
    // by one.
    if (tf->children.count == 1 && tf->children.data[0]->IsMultiple() && t->Children.count > 0) {
      return 0;
    }
    skip_value = HoldsOwnValue(t);
  }
  if (!skip_value) AssignValue(t, s, o);
  if (!o.MergeOnly) {
    // Items and dynamic children whose name the source's form knows are removed, so that lists are
    // replaced and not lengthened; those unknown to the source stay. After a removal i stays put,
    // since the next child has moved into that position.
    for (uint64_t i = 0; i < t->Children.count;) {
      XmElem* k = t->Children.data[i];
      const XmFormElem* kf = k->FormElem;
      if ((kf->IsMultiple() || kf->dynamic) && sf->ChildByAtom(kf->name) != nullptr) {
        ReleaseChildLargeFields(k);
        RemoveChildAt(t, i);
      } else {
        ++i;
      }
    }
  }
  // Counted first: assigning an element to itself adds children to both.
  const uint64_t source_children = s->Children.count;
  for (uint64_t i = 0; i < source_children; ++i) {
    XmElem* c = s->Children.data[i];
    XmElem* x = ChooseTarget(t, c);
    // A source child without a place in the target is skipped with its whole subtree.
    if (x == nullptr) continue;
    if (int status = AssignTree(x, c, o, depth + 1)) return status;
  }
  // Runs after the child loop, so the computed results replace stored values copied there.
  if (o.CopyMethodValues) CopyMethodValues(t, s);
  if (tf->dynamic && sf->dynamic) t->AssignDynamicAttrs(s);
  return 0;
}

}  // namespace

int AssignElemTree(XmElem* t, XmElem* s, const AssignElemOptions& o) {
  // Starting from t's own depth, even a shallow source meets the limit when it is assigned far
  // down in a tree.
  return AssignTree(t, s, o, ElemDepth(t));
}

void XmElem::AssignDynamicAttrs(const XmElem* source) {
  FormAttrArray& target = FormElem->dynAttrs;
  const FormAttrArray& from = source->FormElem->dynAttrs;
  auto find = [](const FormAttrArray& list, uint64_t name) -> FormAttr* {
    for (FormAttr* a : list) {
      if (a->name == name) return a;
    }
    return nullptr;
  };
  // Walks backwards so that a removal does not shift entries still to be visited. With {a, b} here
  // and {b, c} in the source, a is removed, b gets the new value and c is appended.
  for (uint64_t i = target.Count(); i-- > 0;) {
    if (find(from, target[i]->name) == nullptr) target.RemoveAt(i);
  }
  for (const FormAttr* a : from) {
    FormAttr* own = find(target, a->name);
    if (own == nullptr) {
      if (target.AppendNew(&own) != 0) return;
      own->name = a->name;
    }
    own->value = a->value;
  }
}

namespace {

// Items of MULTIPLE form elements and, under dynChildren, dynamic children are removed; other
// children stay and are emptied in turn.
int ClearTree(XmElem* e, uint32_t depth) {
  if (depth > kMaxElemXmlDepth) return RaiseElemDepthError();
  if (int status = e->CheckWritable()) return status;
  if (e->TypeCode() != kFormElemRecord) (void)e->SetValue(EmptyValueFor(e));
  const bool dyn_children = e->FormElem->dynChildren;
  for (uint64_t i = 0; i < e->Children.count;) {
    XmElem* k = e->Children.data[i];
    if (k->FormElem->IsMultiple() || (dyn_children && k->FormElem->dynamic)) {
      ReleaseChildLargeFields(k);
      RemoveChildAt(e, i);
      continue;
    }
    // A read-only child keeps its value; a tree too deep stops here.
    const int status = ClearTree(k, depth + 1);
    if (IsElemDepthError(status)) return status;
    ++i;
  }
  return 0;
}

// Equal values and children (XmElem::EqualTo); trees deeper than the
// readers accept compare unequal.
bool EqualTrees(XmElem* a, XmElem* b, const AssignElemOptions& o, uint32_t depth) {
  if (depth > kMaxElemXmlDepth) return false;
  // With SkipExtData, such a string in b counts as equal without either value being read.
  if (o.SkipExtData && IsExtDataString(b)) return true;
  BmVariant va;
  BmVariant vb;
  if (a->GetValue(&va) != 0) va.SetUndefined();
  if (b->GetValue(&vb) != 0) vb.SetUndefined();
  if (!va.Equals(vb)) return false;
  const XmFormElem* af = a->FormElem;
  const XmFormElem* bf = b->FormElem;
  auto is_array = [](const XmFormElem* f) {
    return f->children.count == 1 && f->children.data[0]->IsMultiple();
  };
  const TArray<XmElem*>& kids = a->Children;
  // Simple arrays are compared by count and position, so [1, 2] and [2, 1] differ.
  if (is_array(af)) {
    if (!is_array(bf) || kids.count != b->Children.count) return false;
    for (uint64_t i = 0; i < kids.count; ++i) {
      if (!EqualTrees(kids.data[i], b->Children.data[i], o, depth + 1)) return false;
    }
    return true;
  }
  // The cursor only moves forward through b's children, which pairs instances of a name in order:
  // the first in a with the first in b, and so on.
  uint64_t cursor = 0;
  for (uint64_t i = 0; i < kids.count; ++i) {
    XmElem* x = kids.data[i];
    if (!x->FormElem->IsMultiple()) {
      XmElem* y = b->FindChildByName(x->NameAtom());
      // The comparison goes over a's children, and a single child that b lacks is passed over.
      if (y != nullptr && (y->FormElem->IsMultiple() || !EqualTrees(x, y, o, depth + 1))) {
        return false;
      }
      continue;
    }
    while (cursor < b->Children.count && b->Children.data[cursor]->NameAtom() != x->NameAtom()) {
      ++cursor;
    }
    if (cursor == b->Children.count) return false;
    XmElem* y = b->Children.data[cursor++];
    if (!y->FormElem->IsMultiple() || !EqualTrees(x, y, o, depth + 1)) return false;
  }
  return true;
}

}  // namespace

int ClearElem(XmElem* e) { return ClearTree(e, ElemDepth(e)); }

bool XmElem::EqualTo(XmElem* b, const AssignElemOptions& o) {
  return EqualTrees(this, b, o, ElemDepth(this));
}

// Adds the single children of f that are missing and puts declared children in place of dynamic
// ones of the same name. MULTIPLE form elements get no instance, and a declared child already
// present is left alone with its subtree.
int XmElem::ApplyFormElem(XmFormElem* f) {
  for (uint64_t i = 0; i < f->children.count; ++i) {
    XmFormElem* k = f->children.data[i];
    if (k->IsMultiple()) continue;
    XmElem* y = FindChildByName(k->name);
    if (y != nullptr && !y->FormElem->dynamic) continue;
    XmElem* x = Instantiate(k, this, 1);
    if (x == nullptr) continue;
    if (y != nullptr) {
      (void)AssignElemTree(x, y, AssignElemOptions());  // what fits is kept
      // The new child takes over the old one's position, which keeps the child order, and the
      // reference the list held on the old child is then given up.
      for (uint64_t p = 0; p < Children.count; ++p) {
        if (Children.data[p] != y) continue;
        Children.data[p] = x;
        y->Parent = nullptr;
        y->Release();
        break;
      }
    } else if (AppendChild(x) != 0) {
      return 5;
    }
    // The new child is matched with its own form element, so nested single children are filled in
    // as well.
    if (int status = x->ApplyFormElem(k)) return status;
  }
  return 0;
}

// Stops at the first failure and returns it; large fields further on in the tree are not queued
// then.
int XmElem::ReleaseLargeFields(XmDocFace* doc) {
  if (IsExtDataString(this)) {
    if (int status = QueueDeletedLargeField(static_cast<XmString*>(this), doc)) return status;
  }
  for (uint64_t i = 0; i < Children.count; ++i) {
    if (int status = Children.data[i]->ReleaseLargeFields(doc)) return status;
  }
  return 0;
}

void XmElem::RefreshSecondaryElems() {
  // The search goes down only until it meets a secondary element, whose content is filled from the
  // record found for it.
  if (!FormElem->secondary) {
    for (uint64_t i = 0; i < Children.count; ++i) Children.data[i]->RefreshSecondaryElems();
    return;
  }
  if (Parent == nullptr) return;
  XmElem* primary = Parent;
  // Under a foreignArray the parent itself is the primary; elsewhere it is the sibling named by
  // primaryElem. Without such a sibling the element stays as it is.
  if (!Parent->FormElem->foreignArray) {
    if (FormElem->primaryElem == 0) return;
    primary = Parent->FindChildByName(FormElem->primaryElem);
    if (primary == nullptr) return;
  }
  if (primary->TypeCode() == kFormElemString ||
      (primary->TypeCode() == kFormElemInteger && !primary->HasValue())) {
    (void)ClearElem(this);
    return;
  }
  XmElem* record = nullptr;
  // When the record cannot be found, the earlier copy is kept.
  if (primary->FindForeignElem(&record, false) != 0) return;
  AssignElemOptions options;
  options.CopyMethodValues = 1;
  (void)AssignElemTree(this, record, options);
  // The reference received from FindForeignElem is held until the copy is done and given up here.
  record->Release();
}
