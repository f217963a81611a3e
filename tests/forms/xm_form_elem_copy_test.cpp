// Copies, deep clones and destruction of form elements.
#include "forms/form_test_support.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"

namespace {

class XmFormElemCopyTest : public FormsTest {};

// Runs the expression in a new environment on top of the global one. Problems are recorded with
// EXPECT because ASSERT cannot be used in a function that returns a value, so the caller gets a
// number even after a failure.
int64_t RunInt(const FormExpr& expr) {
  JsEnvironment env;
  EXPECT_EQ(env.Init(&GlobalEnvironment()), 0);
  BmVariant value;
  EXPECT_EQ(expr.Run(&env, &value), 0) << LastError();
  int64_t out = 0;
  EXPECT_EQ(value.GetInt64(&out), 0);
  return out;
}

// arr (RECURSIVE-ARRAY) > node (MULTIPLE) > arr (inner, linked to node).
XmFormElem* MakeRecursiveArray(XmFormElem* parent) {
  XmFormElem* arr = AddChild(parent, "tree", kFormElemRecord);
  arr->recursive = true;
  XmFormElem* node = AddChild(arr, "node", kFormElemRecord);
  node->multiplicity = kFormElemMultiple;
  AddChild(node, "label", kFormElemString);
  XmFormElem* inner = AddChild(node, "tree", kFormElemRecord);
  inner->recursive = true;
  // The link points up to the inner element's own parent and closes a cycle. A copy must aim it at
  // the copied node, not at this one.
  EXPECT_EQ(inner->recursionLinks.Append(node), 0);
  return arr;
}

TEST_F(XmFormElemCopyTest, CloneRelinksRecursiveArray) {
  FormRef form = FormRef::Adopt(XmForm::New());
  XmFormElem* arr = MakeRecursiveArray(form.get());
  XmFormElem* copy = nullptr;
  ASSERT_EQ(arr->CloneInto(nullptr, &copy, false), 0);
  // CloneInto hands over a reference that the caller has to drop; this one goes to a holder, while
  // the flat clone below is released by hand.
  ElemRef held = ElemRef::Adopt(copy);
  XmFormElem* copied_node = copy->children[0];
  ASSERT_NE(copied_node, arr->children[0]);
  XmFormElem* copied_inner = copied_node->ChildByAtom(Atom("tree"));
  ASSERT_EQ(copied_inner->recursionLinks.count, 1u);
  // The central check: a link still aimed at the source's node would tie the copy to a tree that
  // may be destroyed before it.
  EXPECT_EQ(copied_inner->recursionLinks[0], copied_node);
  EXPECT_EQ(copied_node->parent, copy);
  EXPECT_EQ(copied_inner->parent, copied_node);

  XmFormElem* flat = nullptr;
  // Passing true leaves the recursion links out, so the inner element ends up without any.
  ASSERT_EQ(arr->CloneInto(nullptr, &flat, true), 0);
  EXPECT_EQ(flat->children[0]->ChildByAtom(Atom("tree"))->recursionLinks.count, 0u);
  flat->Release();
}

TEST_F(XmFormElemCopyTest, CloneOfMisshapedRecursiveArrayFails) {
  FormRef form = FormRef::Adopt(XmForm::New());
  XmFormElem* arr = MakeRecursiveArray(form.get());
  // A recursive array is expected to hold just its node. The second child makes the clone fail
  // with 3, and the output stays null, so there is nothing to release.
  AddChild(arr, "second", kFormElemString);
  XmFormElem* copy = nullptr;
  EXPECT_EQ(arr->CloneInto(nullptr, &copy, false), 3);
  EXPECT_EQ(copy, nullptr);
}

TEST_F(XmFormElemCopyTest, CopyHasOwnListsAndSharesExpressions) {
  ElemRef source = ElemRef::Adopt(XmFormElem::New(kFormElemMethod, nullptr));
  // Raises the source to three references, so that a copy that took over the count would show 3
  // instead of 1. The two Release calls at the end balance these.
  source->AddRef();
  source->AddRef();
  ASSERT_NE(source->extraAttrs.AppendPair("color", "red"), nullptr);
  SampleParamDecl* decl = nullptr;
  ASSERT_EQ(source->paramDecls.AppendNew(&decl), 0);
  decl->name.AssignText("caption");
  MethodParam* param = nullptr;
  ASSERT_EQ(source->methodParams.AppendNew(&param), 0);
  param->name = Atom("p");
  ASSERT_EQ(CompileFormExpr(BmStr::FromText("40 + 2"), {}, &source->expr), 0);
  ElemRef progress = ElemRef::Adopt(XmFormElem::New(kFormElemRecord, nullptr));
  source->settings.method.progress = progress;

  XmFormElem* raw = nullptr;
  ASSERT_EQ(XmFormElem::CopyConstruct(*source.get(), nullptr, &raw), 0);
  ElemRef copy = ElemRef::Adopt(raw);
  EXPECT_EQ(copy->RefCount(), 1);
  // Edits one entry in each of the copy's lists; the source must keep "red", "caption" and "p".
  copy->extraAttrs.pairs[0]->value.AssignText("blue");
  copy->paramDecls[0]->name.AssignText("title");
  copy->methodParams[0]->name = Atom("q");
  EXPECT_STREQ(source->extraAttrs.pairs[0]->value.Text(), "red");
  EXPECT_STREQ(source->paramDecls[0]->name.Text(), "caption");
  EXPECT_EQ(source->methodParams[0]->name, Atom("p"));
  EXPECT_EQ(copy->expr.get(), source->expr.get());
  EXPECT_EQ(copy->settings.method.progress.get(), progress.get());

  // Replacing or dropping the copy's expression leaves the source's usable.
  ASSERT_EQ(CompileFormExpr(BmStr::FromText("1"), {}, &copy->expr), 0);
  // After this the source alone keeps the expression and the progress element alive. If the copy
  // had not counted its own references, the reads below would touch freed objects.
  copy.Reset();
  progress.Reset();
  EXPECT_EQ(RunInt(*source->expr.get()), 42);
  EXPECT_EQ(source->settings.method.progress->type, kFormElemRecord);
  source->Release();
  source->Release();
}

TEST_F(XmFormElemCopyTest, DestroyingParentClearsChildLinks) {
  ElemRef parent = ElemRef::Adopt(XmFormElem::New(kFormElemRecord, nullptr));
  XmFormElem* child = AddChild(parent.get(), "c", kFormElemString);
  // A second reference keeps the child alive when the parent goes. Its parent link must then be
  // cleared, and the count falls back to 1 as the parent drops its own.
  ElemRef kept = ElemRef::Share(child);
  parent.Reset();
  EXPECT_EQ(kept->parent, nullptr);
  EXPECT_EQ(kept->RefCount(), 1);
}

TEST_F(XmFormElemCopyTest, ApplySampleParamsSetsReferencedAttributes) {
  ElemRef sample = ElemRef::Adopt(XmFormElem::New(kFormElemRecord, nullptr));
  ASSERT_NE(sample->paramRefs.AppendPair("TITLE", "caption"), nullptr);
  XmFormElem* child = AddChild(sample.get(), "c", kFormElemString);
  // Each pair is an attribute name and a parameter name. The values are stored on the sample
  // alone, so the child's pairs have to be resolved from there.
  ASSERT_NE(child->paramRefs.AppendPair("EXPR", "code"), nullptr);
  ASSERT_NE(child->paramRefs.AppendPair("COL-TITLE", "missing"), nullptr);
  SampleParamValue* value = nullptr;
  ASSERT_EQ(sample->paramValues.AppendNew(&value), 0);
  value->name.AssignText("caption");
  value->value.AssignText("Hello");
  ASSERT_EQ(sample->paramValues.AppendNew(&value), 0);
  value->name.AssignText("code");
  value->value.AssignText("6 * 7");
  // Works through the children too: TITLE becomes "Hello" on the sample, and the child's EXPR is
  // compiled from "6 * 7". COL-TITLE names a parameter without a value and is left empty without
  // an error.
  ASSERT_EQ(sample->ApplySampleParams(sample.get(), nullptr), 0) << LastError();
  EXPECT_STREQ(sample->title.Text(), "Hello");
  ASSERT_TRUE(child->expr);
  EXPECT_EQ(RunInt(*child->expr.get()), 42);
  EXPECT_TRUE(child->colTitle.IsEmpty());
}

TEST(FormExprTest, ConjunctionRunsSecondOnlyWhenFirstIsTrue) {
  // This test does not use the forms fixture, so it starts the script environments itself.
  ASSERT_EQ(InitScriptEnvironments(), 0);
  FormExprRef yes, no, boom;
  ASSERT_EQ(CompileFormExpr(BmStr::FromText("true"), {}, &yes), 0);
  ASSERT_EQ(CompileFormExpr(BmStr::FromText("false"), {}, &no), 0);
  // An unknown name is an error only when the code runs, so compiling succeeds and the failure
  // shows whether this half was run.
  ASSERT_EQ(CompileFormExpr(BmStr::FromText("undefinedName.x"), {}, &boom), 0);
  JsEnvironment env;
  ASSERT_EQ(env.Init(&GlobalEnvironment()), 0);
  // Starts as true so that the false checked below must have been written by the run.
  bool result = true;
  FormExprRef first = FormExprRef::Adopt(FormExpr::CreateAnd(no.get(), boom.get()));
  ASSERT_EQ(first->RunToBool(&env, &result), 0);
  EXPECT_FALSE(result);
  FormExprRef second = FormExprRef::Adopt(FormExpr::CreateAnd(yes.get(), yes.get()));
  ASSERT_EQ(second->RunToBool(&env, &result), 0);
  EXPECT_TRUE(result);
  EXPECT_NE(
      FormExprRef::Adopt(FormExpr::CreateAnd(yes.get(), boom.get()))->RunToBool(&env, &result), 0);
  // Each half is put in parentheses, so an operator inside one cannot bind across the "&&".
  EXPECT_STREQ(second->ToSourceText().Text(), "(true) && (true)");
}

}  // namespace
