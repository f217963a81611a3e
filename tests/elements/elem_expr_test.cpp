// Form code run for elements: the document scope chain, PREPROCESS-EXPR,
// restrictions, on-demand EXPR and the change notification with its
// UPDATE-ACTION, on the real script engine and a fake document.
#include "elements/elem_expr.h"

#include <gtest/gtest.h>

#include "elements/xm_integer.h"
#include "elements_fixture.h"
#include "script/js_standard_environments.h"

namespace {

// A document whose top record "top" holds the integer "n", the real "r"
// and the bool "b".
class ElemExprTest : public ElementsTest {
 protected:
  // The order of these calls fixes the child order that Open relies on: n at index 0, r at 1 and b
  // at 2.
  ElemExprTest() {
    top_form = form.Add(nullptr, 6, "top");
    n_form = form.Add(top_form, 1, "n");
    r_form = form.Add(top_form, 2, "r");
    b_form = form.Add(top_form, 3, "b");
  }
  // Builds the document from the form as it stands, and drops the events recorded while building,
  // so a test sees those of its own changes. The plain pointers are borrowed from doc, which keeps
  // the tree alive.
  void Open() {
    doc = Ref<FakeDoc>::Adopt(new FakeDoc(form.root()));
    ASSERT_EQ(doc->AppendChild(Instantiate(top_form, doc.get(), 1)), 0);
    top = doc->TopElem();
    n = top->Children.data[0];
    r = top->Children.data[1];
    b = top->Children.data[2];
    events.clear();
  }

  TestForm form;
  XmFormElem* top_form;
  XmFormElem* n_form;
  XmFormElem* r_form;
  XmFormElem* b_form;
  Ref<FakeDoc> doc;
  XmElem* top = nullptr;
  XmElem* n = nullptr;
  XmElem* r = nullptr;
  XmElem* b = nullptr;
};

// The chain extends the global one by three objects, from outermost to innermost: the default
// object, the document's script object and the element itself. Without an element the last one is
// missing, which leaves two extra objects and the global this.
TEST_F(ElemExprTest, DocScopeChainOrder) {
  Ref<XmElem> def = Make(form.Add(nullptr, 6, "def"));
  SetDocDefObject(def.get());
  Open();
  JsEnvironment env;
  ASSERT_EQ(MakeDocScopeChain(&env, n), 0);
  ASSERT_EQ(env.scopeObjects.count, GlobalEnvironment().scopeObjects.count + 3);
  uint64_t last = env.scopeObjects.count - 1;
  EXPECT_EQ(env.scopeObjects.data[last - 2], def.get());
  EXPECT_TRUE(env.scopeObjects.data[last - 1]->IsClass("ScriptProbe"));
  EXPECT_EQ(env.scopeObjects.data[last], n);
  EXPECT_EQ(env.thisObject, n);
  // The same environment is filled again below, so the first chain is released before it is
  // reused.
  env.Free();
  ASSERT_EQ(MakeDocScopeChain(&env, nullptr), 0);
  EXPECT_EQ(env.scopeObjects.count, GlobalEnvironment().scopeObjects.count + 2);
  EXPECT_EQ(env.thisObject, GlobalEnvironment().thisObject);
  // The default object is global state and def is a local reference, so the setting is cleared
  // before def goes out of scope.
  SetDocDefObject(nullptr);
}

// What the expression returns replaces the new value. With 5 the condition is false, nothing is
// returned and 5 is stored; 20 becomes 40; for the real, 2 becomes 2.5.
TEST_F(ElemExprTest, PreprocessSeesNewValue) {
  n_form->preprocessExpr = TestForm::Compile("if (NewValue > 10) return NewValue * 2;");
  r_form->preprocessExpr = TestForm::Compile("return NewValue + 0.5;");
  Open();
  ASSERT_EQ(n->SetValue(IntValue(5)), 0);
  EXPECT_EQ(static_cast<XmInteger*>(n)->Value, 5);
  ASSERT_EQ(n->SetValue(IntValue(20)), 0);
  EXPECT_EQ(static_cast<XmInteger*>(n)->Value, 40);
  ASSERT_EQ(r->SetValue(IntValue(2)), 0);
  BmVariant v;
  ASSERT_EQ(r->GetValue(&v), 0);
  EXPECT_EQ(v.real, 2.5);
  // A result that cannot be converted to the element's type fails the whole assignment with 3, and
  // the 40 stored earlier stays.
  n_form->preprocessExpr = TestForm::Compile("return 'text';");
  EXPECT_EQ(n->SetValue(IntValue(1)), 3);
  EXPECT_EQ(static_cast<XmInteger*>(n)->Value, 40);
}

// The restrictions are tested against the new value before it is kept. 3 passes both; -1 fails the
// first one, giving status 8 and its title as the message; 100 passes the first and makes the
// second return 'x'. After either refusal the element still holds 3.
TEST_F(ElemExprTest, RestrictionRefusesWithItsTitle) {
  form.AddRestriction(n_form, "Value > 0", "Must be positive");
  form.AddRestriction(n_form, "Value < 100 ? true : 'x'", "unused");
  Open();
  ASSERT_EQ(n->SetValue(IntValue(3)), 0);
  EXPECT_EQ(n->SetValue(IntValue(-1)), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Must be positive");
  EXPECT_EQ(static_cast<XmInteger*>(n)->Value, 3);
  // A condition that is not a bool fails with its conversion's status.
  EXPECT_EQ(n->SetValue(IntValue(100)), 3);
  EXPECT_EQ(static_cast<XmInteger*>(n)->Value, 3);
}

// One change leads to three steps in a fixed order: the refresh of the document from top, the
// change callback, then the update action. For the integer the refresh skips the changed element
// itself.
TEST_F(ElemExprTest, ChangeRefreshesThenCallsBackThenRunsTheAction) {
  n_form->updateAction = TestForm::Compile("note('action');");
  Open();
  ASSERT_EQ(n->SetValue(IntValue(1)), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"update skip=n start=top", "change", "action"}));
  events.clear();
  ASSERT_EQ(n->SetValue(IntValue(1)), 0);  // unchanged: nobody hears of it
  // Going from 1 to null counts as a change and sets off the same three steps.
  ASSERT_EQ(n->SetValue(NullValue()), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"update skip=n start=top", "change", "action"}));
  EXPECT_EQ(doc->AutoEval, 1);
  // A real change is refreshed with nothing excluded.
  events.clear();
  ASSERT_EQ(r->SetValue(RealValue(1)), 0);
  // The real has no update action, so its list ends with the callback.
  EXPECT_EQ(events, (std::vector<std::string>{"update skip=none start=top", "change"}));
}

// Switches off the refresh in four ways, one at a time: a separated document, auto_update off,
// AutoEval at 0, and a read-only element. Each step assigns a different number so that it is a
// real change. The action runs all four times, with neither refresh nor callback recorded.
TEST_F(ElemExprTest, NoRefreshWhenTheDocumentSaysSo) {
  n_form->updateAction = TestForm::Compile("note('action');");
  Open();
  doc->Separated = 1;
  ASSERT_EQ(n->SetValue(IntValue(1)), 0);
  doc->Separated = 0;
  doc->auto_update = false;
  ASSERT_EQ(n->SetValue(IntValue(2)), 0);
  doc->auto_update = true;
  doc->AutoEval = 0;
  ASSERT_EQ(n->SetValue(IntValue(3)), 0);
  doc->AutoEval = 1;
  n->SetReadOnly(true);
  // Without this flag the assignment to the read-only element would be refused, and the fourth
  // case could not be reached.
  IgnoreReadOnlyErrors = true;
  ASSERT_EQ(n->SetValue(IntValue(4)), 0);
  EXPECT_EQ(events, (std::vector<std::string>(4, "action")));
}

// The action assigns 7 to the element whose change started it. That inner change is refreshed and
// reported, but the action is not started a second time, so the events are three plus two and the
// value ends at 7.
TEST_F(ElemExprTest, UpdateActionDoesNotReenterItself) {
  n_form->updateAction = TestForm::Compile("note('action'); setTarget(7);");
  Open();
  ScriptProbe::target = n;
  ASSERT_EQ(n->SetValue(IntValue(1)), 0);
  EXPECT_EQ(static_cast<XmInteger*>(n)->Value, 7);
  EXPECT_EQ(events, (std::vector<std::string>{"update skip=n start=top", "change", "action",
                                              "update skip=n start=top", "change"}));
  // The entry that marks the action as running has to be gone afterwards, or the action would be
  // blocked for later changes.
  EXPECT_EQ(doc->RunningUpdateActions.count, 0u);
  // The action runs again for the next change.
  events.clear();
  ASSERT_EQ(n->SetValue(IntValue(2)), 0);
  EXPECT_EQ(events.size(), 5u);
}

// The record is made without a document around it, so the value is stored but no refresh, callback
// or action follows.
TEST_F(ElemExprTest, DetachedElementRunsNoAction) {
  n_form->updateAction = TestForm::Compile("note('action');");
  Ref<XmElem> lone = Make(top_form);
  ASSERT_EQ(lone->Children.data[0]->SetValue(IntValue(1)), 0);
  EXPECT_TRUE(events.empty());
}

// With exprOnDemand set, GetValue runs the expression on each read. The result must already have
// the element's type: null passes until notNull is set, and the text '42' is refused for an
// integer instead of being converted.
TEST_F(ElemExprTest, OnDemandValues) {
  n_form->exprOnDemand = true;
  n_form->expr = TestForm::Compile("40 + 2");
  b_form->exprOnDemand = true;
  b_form->expr = TestForm::Compile("null");
  Open();
  BmVariant v;
  ASSERT_EQ(n->GetValue(&v), 0);
  EXPECT_EQ(v.integer, 42);
  EXPECT_FALSE(n->HasValue());  // the stored value is neither read nor changed
  ASSERT_EQ(b->GetValue(&v), 0);
  EXPECT_EQ(v.kind, kKindNull);
  b_form->notNull = true;
  EXPECT_EQ(b->GetValue(&v), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Invalid on-demand returned data type");
  n_form->expr = TestForm::Compile("'42'");
  EXPECT_EQ(n->GetValue(&v), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Invalid on-demand returned data type");
  n_form->expr = TestForm::Compile("n + 1");  // n is the element itself: the run fails
  EXPECT_NE(n->GetValue(&v), 0);
}

}  // namespace
