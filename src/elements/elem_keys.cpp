/*
 * Resolves dotted paths to all the elements they match, writes the way back from an element as
 * script text, finds children by key or by value, and tells whether an element holds data. Both
 * path walks take one step at a time through CollectStep, then let each match resolve the
 * remaining steps and append the final elements to the caller's array in tree order. The lookups
 * answer 4 for something not found, and a caller's position is written only on success.
 */
#include "elements/elem_keys.h"

#include <cstring>
#include <string_view>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "elements/elem_expr.h"
#include "elements/elem_tree_ops.h"
#include "elements/xm_doc_face.h"
#include "elements/xm_elem.h"
#include "elements/xm_string.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "scriptlib/json_writer.h"

namespace {

// Every child of form element k, in child order.
void AppendInstances(const XmElem* e, const XmFormElem* k, TArray<XmElem*>* out, int* status) {
  for (uint64_t i = 0; i < e->Children.count && *status == 0; ++i) {
    // Instances are matched by the identity of their form element, not by name.
    if (e->Children.data[i]->FormElem == k) *status = out->Append(e->Children.data[i]);
  }
}

// One step: a single child alone, or every instance of a MULTIPLE child
// form element (possibly none); 4 when the form knows no MULTIPLE child of
// the name. known_atom is false for a name nobody interned.
int CollectStep(const XmElem* e, bool known_atom, uint64_t atom, const XmFormElem* form_child,
                TArray<XmElem*>* out) {
  if (known_atom) {
    // For a MULTIPLE name this finds one instance at most, so only a single child is taken here
    // and the form lookup below collects the rest.
    XmElem* child = e->FindChildByName(atom);
    if (child != nullptr && !child->FormElem->IsMultiple()) return out->Append(child);
  }
  if (form_child == nullptr || !form_child->IsMultiple()) return 4;
  int status = 0;
  AppendInstances(e, form_child, out, &status);
  return status;
}

bool IsSimpleArrayForm(const XmFormElem* f) {
  return f->children.count == 1 && f->children.data[0]->IsMultiple();
}

}  // namespace

// Splits off the first step, collects its matches and resolves the rest under each, so "a.b" with
// three instances of a looks for b in all three. A failure in one branch ends the walk, and what
// earlier branches appended stays in out.
int XmElem::CollectTextPathElems(const BmStr& path, TArray<XmElem*>* out) {
  std::string_view text(path.Text(), path.length);
  const size_t dot = text.find('.');
  std::string_view step = text.substr(0, dot);
  const bool has_rest = dot != std::string_view::npos;
  std::string_view rest = has_rest ? text.substr(dot + 1) : std::string_view();
  // An empty step (leading, doubled or trailing dot) names nothing.
  if (step.empty() || (has_rest && rest.empty())) return 4;
  uint64_t atom = 0;
  // A step the name table lacks leaves known false, and CollectStep then goes by the form alone.
  const bool known = MemberNameTable().FindAtom(step.data(), step.size(), &atom);
  TArray<XmElem*> matches;
  if (int status = CollectStep(this, known, atom, FormElem->ChildByName(step), &matches)) {
    return status;
  }
  if (!has_rest) {
    for (uint64_t i = 0; i < matches.count; ++i) {
      if (int status = out->Append(matches.data[i])) return status;
    }
    return 0;
  }
  BmStr rest_text;
  if (int status = rest_text.AssignBytes(rest.data(), rest.size())) return status;
  for (uint64_t i = 0; i < matches.count; ++i) {
    if (int status = matches.data[i]->CollectTextPathElems(rest_text, out)) return status;
  }
  return 0;
}

// The same walk over interned names: atoms is a list ended by 0, and each level passes on atoms +
// 1. For {a, b, 0} this element collects a, and each a then sees atoms[1] == 0 and appends its
// matches for b.
int XmElem::CollectPathElems(const uint64_t* atoms, TArray<XmElem*>* out) {
  if (atoms[0] == 0) return 4;
  // Without children the form is not asked for the name: an instance of a MULTIPLE form element
  // adds nothing and succeeds, anything else answers 4.
  if (Children.count == 0) return FormElem->IsMultiple() ? 0 : 4;
  TArray<XmElem*> matches;
  if (int status = CollectStep(this, true, atoms[0], FormElem->ChildByAtom(atoms[0]), &matches)) {
    return status;
  }
  for (uint64_t i = 0; i < matches.count; ++i) {
    int status = atoms[1] == 0 ? out->Append(matches.data[i])
                               : matches.data[i]->CollectPathElems(atoms + 1, out);
    if (status != 0) return status;
  }
  return 0;
}

// Searches depth first, the element itself before its children. The cast to XmString relies on the
// type test before it.
XmElem* XmElem::FindExtDataElem(uint64_t large_field_id) {
  if (TypeCode() == kFormElemString && FormElem->settings.str.extData &&
      static_cast<XmString*>(this)->LargeFieldId == large_field_id) {
    return this;
  }
  for (uint64_t i = 0; i < Children.count; ++i) {
    if (XmElem* found = Children.data[i]->FindExtDataElem(large_field_id)) return found;
  }
  return nullptr;
}

int BuildRelativePathExpr(XmElem* element, const XmElem* base, BmStr* out) {
  out->Free();
  // Climbs from element to base and puts each step in front of the text so far. The item at
  // position 2 of list gives "[2]", then "list[2]". When element is base itself, the text stays
  // empty.
  for (XmElem* e = element; e != base; e = e->Parent) {
    if (e == nullptr) return RaiseError("No path to base element has been found");
    BmStr step;
    if (!e->FormElem->IsMultiple()) {
      step = e->Name();
    } else {
      if (e->Parent == nullptr) return 3;
      // The position below counts all children of the parent, so it is an item index only where
      // the items are the only kind of child.
      if (e->Parent->FormElem->children.count != 1) return RaiseError("Not supported yet");
      if (const uint64_t key_atom = e->FormElem->primaryKey) {
        XmElem* key = e->FindChildByName(key_atom);
        if (key == nullptr) return 3;
        BmVariant value;
        if (int status = key->GetValue(&value)) return status;
        JsonExportOptions options;
        options.charset = ProcessCodePage;
        // Written as JSON, the key is a script literal: an integer key 7 gives GetChildByKey(7),
        // and a string key comes out quoted.
        step = StrConcatText("GetChildByKey(", ValueToJsonText(value, options));
        step = StrConcat(step, BmStr::FromText(")"));
      } else {
        // The search has no bound of its own and relies on e being listed in its parent's
        // Children.
        uint64_t position = 0;
        while (e->Parent->Children.data[position] != e) ++position;
        step = StrConcat(StrConcatText("[", UIntToStr(position)), BmStr::FromText("]"));
      }
    }
    if (out->length == 0) {
      *out = std::move(step);
    } else if (out->data[0] == '[') {
      *out = StrConcat(step, *out);
    } else {
      *out = StrConcat(StrConcat(step, BmStr::FromText(".")), *out);
    }
  }
  return 0;
}

bool XmElem::HasData() {
  const XmFormElem* f = FormElem;
  if (IsSimpleArrayForm(f) && Children.count > 0) return true;
  if (HasValue()) {
    // A value whose text equals the form's default does not count as data; the children still
    // decide then.
    if (f->defaultValue.length == 0) return true;
    BmStr text;
    GetValueText(&text);
    if (text.length != f->defaultValue.length ||
        memcmp(text.Text(), f->defaultValue.Text(), text.length) != 0) {
      return true;
    }
  }
  // Under dynChildren the mere presence of a child counts, whatever it holds.
  if (f->dynChildren) return Children.count > 0;
  for (uint64_t i = 0; i < Children.count; ++i) {
    if (Children.data[i]->HasData()) return true;
  }
  return false;
}

bool EvalExistReq(XmElem* parent, const XmFormElem* form_elem) {
  const FormExpr* code = form_elem->existReq.get();
  if (code == nullptr) return true;
  JsEnvironment env;
  bool exists = false;
  if (MakeDocScopeChain(&env, parent) != 0 || code->RunToBool(&env, &exists) != 0) return false;
  return exists;
}

void XmElem::DeleteChildAt(uint64_t position, bool refresh) {
  // Must come before the removal, which gives up the parent's reference and may free the child.
  // The position has to be below Children.count.
  ReleaseChildLargeFields(Children.data[position]);
  RemoveChildAt(this, position);
  if (!refresh) return;
  // Unlike the refresh after a change, no change callback runs.
  if (XmDocFace* doc = FindDocument()) (void)doc->RefreshExprValues(nullptr);
}

int XmElem::FindChildByKey(uint64_t key_atom, const BmVariant& key, const XmFormElem* filter,
                           uint64_t* position) {
  // The first match in child order wins, so of duplicate keys the earliest is found. The position
  // counts all children, including those the filter passes over.
  for (uint64_t i = 0; i < Children.count; ++i) {
    XmElem* child = Children.data[i];
    if (filter != nullptr && child->FormElem != filter) continue;
    XmElem* key_child = child->FindChildByName(key_atom);
    if (key_child == nullptr) continue;
    BmVariant value;
    // A key that cannot be read is compared as undefined instead of ending the search.
    if (key_child->GetValue(&value) != 0) value.SetUndefined();
    if (value.Equals(key)) {
      *position = i;
      return 0;
    }
  }
  return 4;
}

// Compares the children's own values: in [5, 8, 8] the value 8 gives position 1.
int XmElem::FindChildIndexByValue(const BmVariant& value, uint64_t* position) {
  for (uint64_t i = 0; i < Children.count; ++i) {
    BmVariant own;
    if (Children.data[i]->GetValue(&own) != 0) own.SetUndefined();
    if (own.Equals(value)) {
      *position = i;
      return 0;
    }
  }
  return 4;
}
