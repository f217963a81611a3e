// Element script methods that change a tree as a whole: deletion, moving an
// item, clearing, assignment and comparison, re-evaluation, copies and the
// read-only lock.
#include <memory>

#include "base/raise_error.h"
#include "base/ref.h"
#include "base/thread_error.h"
#include "elem_member_rows.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_expr.h"
#include "elements/elem_factory.h"
#include "elements/elem_tree_ops.h"
#include "elements/xm_doc_face.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"

namespace {

// Delete and SetChildIndex require this: an element whose form is neither MULTIPLE nor dynamic can
// be neither removed nor moved by a script.
bool MultipleOrDynamic(const XmElem* e) {
  return e->FormElem->IsMultiple() || e->FormElem->dynamic;
}

int Delete(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  if (!MultipleOrDynamic(e)) return RaiseError("Element is not multiple.");
  uint64_t position = 0;
  // An element that has no place in a parent is left alone and the call still succeeds. The
  // element may be gone after DeleteChildAt, so e must not be used below.
  if (PlaceInParent(e, &position)) e->Parent->DeleteChildAt(position, true);
  out->SetUndefined();
  return 0;
}

// A simple array (its one form child MULTIPLE) or a recursive array.
bool IsArrayElem(const XmElem* e) {
  // Dynamic elements are excluded here, so DeleteChildren refuses them although Sort accepts them.
  // Of the rest, a form with exactly one MULTIPLE child qualifies, and so does a recursive form
  // with exactly one recursion link.
  const XmFormElem* f = e->FormElem;
  return !f->dynamic && ((f->children.count == 1 && f->children.data[0]->IsMultiple()) ||
                         (f->recursive && f->recursionLinks.count == 1));
}

// The condition runs once per item with the item as the last scope object
// of an environment under the caller's.
int DeleteChildren(BmObject* o, VariantArray* args, JsEnvironment* caller, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  if (!IsArrayElem(e)) return RaiseError("Element is not a simple array.");
  // Taken once, then used both as the source position of the parsed condition and for the call
  // stack frame of a failed conversion.
  const JsSourcePos position = ElemCallPosition();
  JsSyntaxNode* parsed = nullptr;
  if (int status = ParseScript(args->data[0]->ToStr(), position, &parsed)) return status;
  // The condition is parsed once and owned across all iterations; the early returns in the loop
  // free it as well.
  std::unique_ptr<JsSyntaxNode> condition(parsed);
  uint64_t i = 0;
  // The count is read anew on each pass because the condition is script code and may itself change
  // the list.
  while (i < e->Children.count) {
    // The shared reference keeps the item alive even if the condition deletes it, so the pointer
    // comparison further down still refers to a live element.
    Ref<XmElem> item = Ref<XmElem>::Share(e->Children.data[i]);
    BmVariant value;
    int status = RunWithScopeObject(*condition, caller, item.get(), &value);
    bool remove = false;
    if (status == 0) {
      // A result that cannot be converted to a boolean fails the method, and a call stack frame is
      // pushed for it here because the script itself ended without an error.
      status = value.ToBool(&remove);
      if (status != 0) PushCallStackFrame(status, position, 0, 0);
    }
    ReleaseValueObject(value);
    // A failure stops the loop at this item; the items deleted on earlier passes stay deleted.
    if (status != 0) return status;
    if (!remove) {
      // The index advances only past an item that is kept. With A, B, C and a condition true for
      // B, B is deleted at 1, C moves to 1 and is tested next.
      ++i;
    } else if (i < e->Children.count && e->Children.data[i] == item.get()) {
      // Reached only when the item is still at i. If the condition has already moved or removed
      // it, nothing is deleted and the next pass tests whatever stands at i then.
      e->DeleteChildAt(i, true);
    }
  }
  out->SetUndefined();
  return 0;
}

int SetChildIndex(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  uint64_t from = 0;
  // PlaceInParent also fills from, and its success guarantees the parent whose list is used below.
  if (!MultipleOrDynamic(e) || !PlaceInParent(e, &from)) {
    return RaiseError("Element is not multiple.");
  }
  int64_t raw = 0;
  if (int status = args->data[0]->ToInt64(&raw)) return status;
  // A negative index becomes a huge unsigned number, so the range test below rejects it too.
  const auto to = static_cast<uint64_t>(raw);
  TArray<XmElem*>& list = e->Parent->Children;
  // The limit is the count before the erase, and the index is the item's final position. In A, B,
  // C, D, moving A to 2 gives B, C, A, D; moving it to 3, the highest index allowed, appends it to
  // the shortened list.
  if (to >= list.count) return RaiseError("Index is out of range");
  list.Erase(from);
  (void)list.InsertAt(to, e);  // the slot just freed: the list cannot need to grow
  out->SetUndefined();
  return 0;
}

int Clear(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  out->SetUndefined();
  return ClearElem(AsElem(o));
}

// The argument as an element; 3 for anything else, nothing raised.
XmElem* ElemArgument(const BmVariant& value) {
  // Null stands for a value that is not an object, a null object and an object of another class.
  // The class test has to pass before the cast.
  if (value.kind != kKindObject || value.object == nullptr) return nullptr;
  return value.object->IsClass("XmElem") ? static_cast<XmElem*>(value.object) : nullptr;
}

// The assignment with the enclosing document's evaluation off; nothing is
// evaluated afterwards. A source that is the target or holds it would grow
// under its own walk without end: 3.
int AssignWithoutEval(XmElem* target, XmElem* source, const AssignElemOptions& options) {
  // The walk starts at the target itself, so one loop catches both the element assigned to itself
  // and any ancestor as the source.
  for (const XmElem* up = target; up != nullptr; up = up->Parent) {
    if (up == source) {
      return RaiseStatusError(3, "An element cannot be assigned from itself or an ancestor");
    }
  }
  XmDocFace* doc = target->FindDocument();
  // The previous setting is saved, not assumed, and it is restored whether or not the copy
  // succeeds. A target without a document is assigned directly.
  const uint8_t auto_eval = doc != nullptr ? doc->AutoEval : 0;
  if (doc != nullptr) doc->AutoEval = 0;
  int status = AssignElemTree(target, source, options);
  if (doc != nullptr) doc->AutoEval = auto_eval;
  return status;
}

int AssignElem(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  XmElem* source = ElemArgument(*args->data[0]);
  if (source == nullptr) return 3;
  // The second and third arguments are optional; one that is left out keeps the default of
  // AssignElemOptions. Both are converted before the assignment starts, so a bad flag changes
  // nothing in the target.
  AssignElemOptions options;
  bool flag = false;
  if (args->count >= 2) {
    if (int status = args->data[1]->ToBool(&flag)) return status;
    options.CopyMethodValues = flag ? 1 : 0;
  }
  if (args->count >= 3) {
    if (int status = args->data[2]->ToBool(&flag)) return status;
    options.SkipExtData = flag ? 1 : 0;
  }
  out->SetUndefined();
  return AssignWithoutEval(e, source, options);
}

int AssignExtraElem(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  XmElem* source = ElemArgument(*args->data[0]);
  if (source == nullptr) return 3;
  AssignElemOptions options;
  // This option is what sets the method apart from AssignElem; no further arguments are read.
  options.MergeOnly = 1;
  out->SetUndefined();
  return AssignWithoutEval(e, source, options);
}

int EqualToElem(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  // An argument that is not an element is answered with 3, not with false.
  XmElem* other = ElemArgument(*args->data[0]);
  if (other == nullptr) return 3;
  out->SetBool(AsElem(o)->EqualTo(other, AssignElemOptions()));
  return 0;
}

int ApplyFormElem(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  const BmVariant& value = *args->data[0];
  if (value.kind != kKindObject || value.object == nullptr ||
      !value.object->IsClass("XmFormElem")) {
    return 3;
  }
  out->SetUndefined();
  return AsElem(o)->ApplyFormElem(static_cast<XmFormElem*>(value.object));
}

// Failures are logged by the evaluation and do not fail the method.
int UpdateValue(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  (void)EvalElemExpr(e, e->FormElem->expr.get());  // logged to "expr-err"
  // The initial expression runs only if the element still has no value after its main expression,
  // so the order of the two evaluations matters.
  if (e->FormElem->exprInit && !e->HasValue()) {
    (void)EvalElemExpr(e, e->FormElem->exprInit.get());  // logged to "expr-err"
  }
  out->SetUndefined();
  return 0;
}

// The whole document is evaluated, not only this element.
int UpdateValues(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  out->SetUndefined();
  XmDocFace* doc = e->FindDocument();
  // Nothing to evaluate counts as success: a detached element or a document without a top element
  // returns 0 with an undefined result.
  if (doc == nullptr || doc->TopElem() == nullptr) return 0;
  const uint8_t auto_eval = doc->AutoEval;
  // AutoEval stays off while the pass runs and is put back afterwards even if the pass fails.
  doc->AutoEval = 0;
  int status = doc->UpdateElemExprValues(nullptr, doc->TopElem());
  doc->AutoEval = auto_eval;
  return status;
}

int UpdateSecondaryData(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  AsElem(o)->RefreshSecondaryElems();
  out->SetUndefined();
  return 0;
}

// The copy goes out with the one reference it was made with.
int Clone(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* e = AsElem(o);
  // A dynamic element is copied by CloneDynamic. Any other gets a new instance of the same form
  // element, which is then filled by AssignElemTree.
  if (e->FormElem->dynamic) {
    XmElem* copy = e->CloneDynamic(nullptr);
    if (copy == nullptr) return 5;
    out->SetObject(copy);
    return 0;
  }
  XmElem* copy = Instantiate(e->FormElem, nullptr, 1);
  if (copy == nullptr) return 5;
  if (int status = AssignElemTree(copy, e, AssignElemOptions())) {
    // The half-filled copy is not handed out, so its only reference is dropped here.
    copy->Release();
    return status;
  }
  out->SetObject(copy);
  return 0;
}

int CloneWithoutForm(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  // CloneDynamic is used whatever the form is, which is the difference from Clone: there, an
  // element with a fixed form keeps that form.
  XmElem* copy = AsElem(o)->CloneDynamic(nullptr);
  if (copy == nullptr) return 5;
  out->SetObject(copy);
  return 0;
}

int LockAsReadOnly(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  AsElem(o)->LockReadOnly();
  out->SetUndefined();
  return 0;
}

// DeleteChildren is reachable under two names that share one function, so a change to it affects
// both.
constexpr MemberRow kTreeMethods[] = {
    {"Delete", Delete},
    {"DeleteChildren", DeleteChildren},
    {"DeleteChilds", DeleteChildren},
    {"SetChildIndex", SetChildIndex},
    {"Clear", Clear},
    {"AssignElem", AssignElem},
    {"AssignExtraElem", AssignExtraElem},
    {"EqualToElem", EqualToElem},
    {"ApplyFormElem", ApplyFormElem},
    {"UpdateValue", UpdateValue},
    {"UpdateValues", UpdateValues},
    {"UpdateSecondaryData", UpdateSecondaryData},
    {"Clone", Clone},
    {"CloneWithoutForm", CloneWithoutForm},
    {"LockAsReadOnly", LockAsReadOnly},
};

}  // namespace

// No restricted set is passed, unlike in the load and navigation registrations; none of these rows
// carries the refusal flag.
void RegisterXmElemTreeMethods() { InsertMemberRows(&XmElemMethodTable, kTreeMethods); }
