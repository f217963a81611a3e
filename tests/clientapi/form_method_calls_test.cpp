// The direct METHOD calls: argument binding, the caller's scope, status
// mapping and the document's recomputation.
#include "clientapi/form_method_calls.h"

#include "clientapi/method_runner.h"
#include "method_runner_fixture.h"

namespace {

using FormMethodCallsTest = MethodRunTest;

std::string CallWith(int (*call)(XmElem*, XmFormElem*, VariantArray*, JsEnvironment*, BmVariant*),
                     XmElem* element, XmFormElem* method, std::initializer_list<int64_t> values) {
  VariantArray args;
  for (int64_t v : values) EXPECT_EQ(AppendVariantCopy(&args, IntValue(v)), 0);
  BmVariant result;
  int status = call(element, method, &args, nullptr, &result);
  FreeVariantArray(&args);
  std::string text = status == 0 ? Text(result.ToStr()) : "ERR " + std::to_string(status);
  ReleaseValueObject(result);
  return text;
}

int CallCode(XmElem* e, XmFormElem* m, VariantArray* a, JsEnvironment*, BmVariant* r) {
  return CallMethodCode(e, m, a, nullptr, r);
}

TEST_F(FormMethodCallsTest, BindsArgumentsByParameter) {
  ASSERT_EQ(Child(obj, "b")->SetValue(StrValue("outer")), 0);
  XmFormElem* m = Method("m");
  // Missing arguments are undefined for CallMethodCode, outer names for
  // the element's own call; a third argument is dropped.
  EXPECT_EQ(CallWith(&CallCode, obj, m, {1}), "1|undefined");
  EXPECT_EQ(CallWith(&CallElemMethodCode, obj, m, {1}), "1|outer");
  EXPECT_EQ(CallWith(&CallCode, obj, m, {1, 2, 3}), "1|2");
  EXPECT_EQ(CallWith(&CallElemMethodCode, obj, m, {1, 2, 3}), "1|2");
  EXPECT_EQ(CallWith(&RunFormMethod, obj, m, {4, 5}), "4|5");
  // Through the element model: m is a METHOD tag, so it runs through a
  // runner; missing parameters keep their initial values there.
  EXPECT_EQ(Eval("obj.m(7, 8)"), "7|8");
}

TEST_F(FormMethodCallsTest, NoMemberStatusBecomesThree) {
  EXPECT_EQ(CallWith(&CallCode, obj, Method("bad"), {}), "ERR 3");
  EXPECT_EQ(CallWith(&CallElemMethodCode, obj, Method("bad"), {}), "ERR 3");
  EXPECT_EQ(CallWith(&RunFormMethod, obj, Method("bad"), {}), "ERR 3");
}

TEST_F(FormMethodCallsTest, CallerEnvMethodSharesCallersScope) {
  XmElem* other = Child(obj, "Tag");
  EXPECT_EQ(Eval("var x = 1; obj.ce(); x", other), "11");
  EXPECT_EQ(Eval("var t = obj.ceThis(); t === this", other), "true");
}

TEST_F(FormMethodCallsTest, RecomputesOnlyAfterSuccessWhenTheDocumentAllows) {
  struct Case {
    const char* method;
    bool separated;
    bool auto_update;
    size_t updates;
  } cases[] = {
      {"m", false, true, 1},
      {"m", true, true, 0},
      {"m", false, false, 0},
      {"fails", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    events.clear();
    doc->Separated = c.separated ? 1 : 0;
    doc->auto_update = c.auto_update;
    (void)CallWith(&CallCode, obj, Method(c.method), {1, 2});
    size_t updates = 0;
    for (const std::string& e : events) updates += e.rfind("update", 0) == 0 ? 1 : 0;
    EXPECT_EQ(updates, c.updates);
    EXPECT_EQ(doc->AutoEval, 1);  // restored after success and failure
  }
  // An element outside any document runs without the step.
  Ref<XmElem> free_elem = Make(obj->FormElem);
  events.clear();
  EXPECT_EQ(CallWith(&CallCode, free_elem.get(), Method("m"), {1, 2}), "1|2");
  EXPECT_TRUE(events.empty());
}

}  // namespace
