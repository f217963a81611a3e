// Paths and steps over element trees, the record steps of catalog queries
// and computed attribute constructors. Steps only read the tree: the
// elements made for attributes are new detached elements owned by the
// result.
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "app/xm_doc_def_object.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "documents/xm_doc.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_form_attrs.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "elements/xm_multi_elem.h"
#include "forms/form_definition_guard.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "storage/xm_catalog.h"
#include "xquery/xq_eval_context.h"
#include "xquery/xq_lexer.h"
#include "xquery/xq_paths.h"

namespace {

// An exact name test compares atoms alone; only a pattern test has to fetch the name's text from
// the table. A test kind not listed here matches nothing.
bool NameMatches(uint64_t atom, const XqNode* step) {
  switch (step->testKind) {
    case kXqTestNone:
      return true;
    case kXqTestName:
      return atom == step->testName;
    case kXqTestPattern:
      return MemberNameTable().GetName(atom).MatchesPattern(step->testPattern.Text());
    default:
      return false;
  }
}

// The array's copy takes a reference of its own.
int AppendElem(JsArray* array, XmElem* element) {
  BmVariant value;
  value.SetObject(element);
  return array->AppendCopy(value);
}

// Depth first, document order; an explicit stack keeps deep trees off the
// machine stack.
int CollectDescendants(XmElem* element, const XqNode* step, JsArray* array) {
  // next is the index of the first child not yet visited, so a parent resumes where it stopped
  // once a child's subtree is done.
  struct Frame {
    XmElem* parent;
    uint64_t next;
  };
  std::vector<Frame> stack{{element, 0}};
  while (!stack.empty()) {
    // top refers into the vector's own storage. The push_back at the end of the loop may move the
    // frames, so top must not be used after it.
    Frame& top = stack.back();
    if (top.next >= top.parent->Children.count) {
      stack.pop_back();
      continue;
    }
    XmElem* child = top.parent->Children.data[top.next++];
    // A child is appended before its own children are visited. From a with children b and d, where
    // b holds c, the result is b, c, d; a itself is not tested here.
    if (XqMatchesNameTest(child, step)) {
      if (int status = AppendElem(array, child)) return status;
    }
    if (child->Children.count != 0) stack.push_back({child, 0});
  }
  return 0;
}

// A new string element named like the attribute under parent (not among
// its children) holding text.
int NewAttributeElem(XmElem* parent, uint64_t name, const BmStr& text, XmElem** out) {
  XmElem* element = NewDynamicElem(parent, name, kFormElemString);
  if (element == nullptr) return 5;
  BmVariant value;
  value.SetString(text);
  // If the value is refused, the new element is released here and *out stays as it was, so the
  // caller has nothing to free on failure.
  if (int status = element->SetValue(value)) {
    element->Release();
    return status;
  }
  *out = element;
  return 0;
}

int AppendAttributes(XmElem* element, const XqNode* step, JsArray* array) {
  struct Attr {
    uint64_t name;
    BmStr text;
  };
  // The work is done in two passes: matching names and texts are copied while the guard is held,
  // and the elements are made after its scope has ended. Creating elements and setting values
  // therefore never runs under this guard.
  std::vector<Attr> attrs;
  {
    // Copied under the definition lock: a form's list is shared.
    FormReadGuard guard(element->FormElem);
    for (const FormAttr* attr : element->FormElem->dynAttrs) {
      if (NameMatches(attr->name, step)) attrs.push_back({attr->name, attr->value});
    }
  }
  for (const Attr& attr : attrs) {
    XmElem* made = nullptr;
    if (int status = NewAttributeElem(element, attr.name, attr.text, &made)) return status;
    const int status = AppendElem(array, made);
    // The array holds its own reference by now, or the append failed. Either way the creating
    // reference goes before the status is looked at.
    made->Release();
    if (status != 0) return status;
  }
  return 0;
}

// Appends what the step selects from one context element. Finding nothing is a success that leaves
// the array unchanged, so a nonzero status always means a real failure.
int EvalStepOnElement(const XqNode* step, XmElem* context, JsArray* array) {
  switch (step->axis) {
    case kXqAxisSelf:
      return XqMatchesNameTest(context, step) ? AppendElem(array, context) : 0;
    case kXqAxisChild:
      for (XmElem* child : context->Children) {
        if (!XqMatchesNameTest(child, step)) continue;
        if (int status = AppendElem(array, child)) return status;
      }
      return 0;
    case kXqAxisDescendantOrSelf:
      // The context element goes in before its descendants, which keeps the result in document
      // order.
      if (XqMatchesNameTest(context, step)) {
        if (int status = AppendElem(array, context)) return status;
      }
      return CollectDescendants(context, step, array);
    case kXqAxisDescendant:
      return CollectDescendants(context, step, array);
    case kXqAxisParent:
      if (context->Parent == nullptr || !XqMatchesNameTest(context->Parent, step)) return 0;
      return AppendElem(array, context->Parent);
    case kXqAxisAttribute:
      return AppendAttributes(context, step, array);
    default:
      return 0;
  }
}

// A catalog is looked for first, so it hides a code-library document of the same name. For a
// document the result is its first child, not the document itself.
int ResolveGlobalName(const XqNode* step, BmVariant* out) {
  XmApplication* application = GetCurrentApplication();
  if (application != nullptr) {
    if (XmCatalog* catalog = application->FindCatalog(step->testName)) {
      catalog->AddRef();
      out->SetObject(catalog);
      return 0;
    }
    if (XmDoc* doc = application->FindCodeLibraryDoc(step->testName)) {
      XmElem* top = doc->Children.count != 0 ? doc->Children.data[0] : nullptr;
      if (top != nullptr) {
        // The element gets its own reference before doc is released below, because that release
        // may give up the last hold on the document.
        top->AddRef();
        out->SetObject(top);
      }
      doc->Release();
      // A library document without children counts as not found and ends in the error below.
      if (top != nullptr) return 0;
    }
  }
  return RaiseXqWithName("'", step->NameText(step->testName), "' not defined");
}

// Only a plain name on the child axis can be resolved without a context. A pattern, a test without
// a name or another axis raises the error.
int EvalWithoutContext(const XqNode* step, BmVariant* out) {
  if (step->axis == kXqAxisChild && step->testKind == kXqTestName) {
    return ResolveGlobalName(step, out);
  }
  return RaiseError("Context node required.");
}

// With a context element the answer is always an array, even for one match or none. Its creating
// reference passes to out.
int EvalStep(const XqNode* step, XmElem* context, BmVariant* out) {
  if (context == nullptr) return EvalWithoutContext(step, out);
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  if (int status = EvalStepOnElement(step, context, array)) {
    array->Release();
    return status;
  }
  out->SetObject(array);
  return 0;
}

// A METHOD of the record's form read as a field: its code with the record
// as `this` and last scope object.
int RunMethodField(XmElem* record, const XmFormElem* method, BmVariant* out) {
  // A method without code reads as undefined and is not an error.
  if (!method->expr) {
    out->SetUndefined();
    return 0;
  }
  JsEnvironment env;
  // Each setup step runs only if the ones before it succeeded, while env.Free() below runs in
  // every case, so a half-built environment is cleaned up too.
  int status = env.Init(&GlobalEnvironment());
  if (status == 0) status = env.scopeObjects.Append(XmDocDefObject::Instance());
  if (status == 0) status = env.AddGlobalScopeObjects();
  if (status == 0) status = env.scopeObjects.Append(record);
  env.thisObject = record;
  if (status == 0) status = method->expr->Run(&env, out);
  env.Free();
  return status;
}

int NewMultiElem(XmElem* parent, XmFormElem* form_elem, BmVariant* out) {
  auto* view = new (std::nothrow) XmMultiElemObject(parent, form_elem);
  if (view == nullptr) return 5;
  out->SetObject(view);
  return 0;
}

// Unlike EvalStep, this gives the field itself or a view of a repeated field instead of an array,
// and a name that cannot be resolved is an error. The children present are searched before the
// form's declarations.
int EvalRecordStep(const XqNode* step, XmElem* record, BmVariant* out) {
  if (record == nullptr) return EvalWithoutContext(step, out);
  static const uint64_t foreign_disp_name = MemberNameTable().InternText("ForeignDispName");
  const bool named_child = step->axis == kXqAxisChild && step->testKind == kXqTestName;
  if (named_child && step->testName == foreign_disp_name) {
    BmStr text;
    const int status = record->GetForeignDispName(&text);
    if (status == 0) {
      out->SetString(text);
      return 0;
    }
    // Status 15 is not final: the lookup goes on as for an ordinary field of that name. Other
    // failures are returned at once.
    if (status != 15) return status;
  }
  if (step->axis != kXqAxisChild) return 3;
  for (XmElem* child : record->Children) {
    if (child->NameAtom() != step->testName) continue;
    XmFormElem* form_elem = child->FormElem;
    // A repeated field declared directly in the record's form is answered as one view at its first
    // occurrence. Any other child is returned by itself.
    if (form_elem->IsMultiple() && form_elem->parent == record->FormElem) {
      return NewMultiElem(record, form_elem, out);
    }
    child->AddRef();
    out->SetObject(child);
    return 0;
  }
  // No child has the name, so the form decides. A repeated field without occurrences still gives a
  // view, and a method is run.
  XmFormElem* field = record->FormElem->ChildByAtom(step->testName);
  if (field != nullptr && field->IsMultiple()) return NewMultiElem(record, field, out);
  if (field != nullptr && field->IsMethod()) return RunMethodField(record, field, out);
  return RaiseXqWithName("Unknown child: '", step->NameText(step->testName), "'");
}

int NodeRequired() { return RaiseError("Node required before '/'."); }

}  // namespace

bool XqMatchesNameTest(XmElem* element, const XqNode* step) {
  return NameMatches(element->NameAtom(), step);
}

// Takes over the caller's reference on items and releases it on success and failure alike. The
// step is evaluated once for each element, in the order of the walk.
int XqEvalContext::MapPathStep(XqNode* step, BmObject* items, bool flatten, BmVariant* out) {
  XqHeldArray* array = XqHeldArray::New();
  // A failed allocation only sets the status: the loop is skipped, but items must still be
  // released below.
  int status = array == nullptr ? 5 : 0;
  BmVariant item;
  uint64_t position = 0;
  while (status == 0) {
    status = NextXqValue(items, &position, &item);
    if (status != 0) break;
    if (!IsXqElement(item)) {
      status = NodeRequired();
    } else {
      BmVariant value;
      status = EvalNode(step, static_cast<XmElem*>(item.object), &value);
      // If the step yields [b, c] for one element and [d] for the next, flattening gives three
      // items; without it the result holds two arrays.
      if (status == 0) status = flatten ? AppendFlattened(array, value) : array->AppendCopy(value);
      ReleaseValueObject(value);
    }
    ReleaseValueObject(item);
    item.SetUndefined();
  }
  // NextXqValue reports the end of the walk with 4, which is success for the caller.
  if (status == 4) status = 0;
  items->Release();
  if (status != 0) {
    if (array != nullptr) array->Release();
    return status;
  }
  out->SetObject(array);
  return 0;
}

int XqEvalContext::EvalPath(XqNode* node, XmElem* context, BmVariant* out) {
  BmObject* sequence = nullptr;
  if (int status = EvalSequence(node->left.get(), context, &sequence)) return status;
  // MapPathStep now owns sequence, so it must not be released here.
  return MapPathStep(node->right.get(), sequence, true, out);
}

// A single record on the left gives the step's value directly. Any other object is enumerated and
// gives an array with one unflattened value per record.
int XqEvalContext::EvalRecordPath(XqNode* node, XmElem* context, BmVariant* out) {
  BmVariant left;
  if (int status = EvalNode(node->left.get(), context, &left)) return status;
  if (left.kind != kKindObject || left.object == nullptr) return NodeRequired();
  if (IsXqElement(left)) {
    const int status = EvalNode(node->right.get(), static_cast<XmElem*>(left.object), out);
    ReleaseValueObject(left);
    return status;
  }
  BmObject* enumerator = nullptr;
  const int status = left.object->GetEnumerator(&enumerator);
  ReleaseValueObject(left);
  if (status != 0) return status;
  return MapPathStep(node->right.get(), enumerator, false, out);
}

namespace {

// Names that queries make are kept apart from the names of data read in:
// query texts by the hundred thousand, each making a new name, must not
// stop documents with new element names from being read.
std::atomic<uint64_t> gQueryMadeNames{0};

int InternQueryMadeName(const BmStr& text, uint32_t* made, uint64_t* atom) {
  NameAtomTable& names = MemberNameTable();
  // A name the table already has costs nothing against either limit.
  if (names.FindAtom(text.Text(), text.length, atom)) return 0;
  // This limit is per evaluation: with 999 names made one more is accepted, and the next new one
  // is refused. The limit below is shared by the queries of the whole process.
  if (*made >= kXqMaxNewNames) {
    return RaiseStatusError(13, ("Too many new names made by one query: the limit is " +
                                 std::to_string(kXqMaxNewNames))
                                    .c_str());
  }
  const uint64_t limit = CurrentDataNamesLimit();
  const int status = names.InternCountedName(text.Text(), text.length, limit, &gQueryMadeNames, atom);
  if (status == 13) {
    return RaiseStatusError(13, ("Too many names made by queries: the limit is " +
                                 std::to_string(limit) + " (DATA-NAMES-LIMIT)")
                                    .c_str());
  }
  // Only a name that was really added uses up the evaluation's allowance.
  if (status == 0) ++*made;
  return status;
}

}  // namespace

uint64_t XqQueryMadeNameCount() { return gQueryMadeNames.load(std::memory_order_relaxed); }

int XqEvalContext::EvalAttributeCtor(XqNode* node, XmElem* context, BmVariant* out) {
  uint64_t name = node->tagName;
  if (node->nameExpr) {
    BmStr text;
    if (int status = EvalString(node->nameExpr.get(), context, &text)) return status;
    // The length is tested first, so the character check never runs over a longer text. A name of
    // 256 passes this test and one of 257 does not.
    if (text.length > kXqMaxAttributeName || !IsXqAttributeName(text)) {
      return RaiseError(
          StrConcat(StrConcatText("Invalid attribute name: '", text), BmStr::FromText("'.")));
    }
    if (int status = InternQueryMadeName(text, &madeNames, &name)) return status;
  } else if (IsXqLocalName(name)) {
    // A name of this kind gets its atom from nameText only now, and counts against the same limits
    // as a computed name.
    if (int status = InternQueryMadeName(node->nameText, &madeNames, &name)) return status;
  }
  // The fixed text is the default; a value expression, when there is one, replaces it entirely.
  BmStr text = node->attrText;
  if (node->valueExpr) {
    if (int status = EvalString(node->valueExpr.get(), context, &text)) return status;
  }
  XmElem* element = nullptr;
  if (int status = NewAttributeElem(context, name, text, &element)) return status;
  out->SetObject(element);
  return 0;
}

int XqEvalStepNode(XqNode* node, XmElem* context, BmVariant* out) {
  if (node->kind == kXqRecordStep) return EvalRecordStep(node, context, out);
  return EvalStep(node, context, out);
}
