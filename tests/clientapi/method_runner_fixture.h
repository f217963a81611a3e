// Form METHODs run on the elements of a document over a form read from
// text, in the real script engine, with the client protocols' runners
// installed as at start-up.
#pragma once

#include <string>

#include "clientapi/method_runner_install.h"
#include "elements/elem_expr.h"
#include "elements/elem_script_hooks.h"
#include "elements/elem_xml_support.h"
#include "elements/xm_multi_elem.h"
#include "script/global_code_bindings.h"
#include "script/js_environment.h"

// The form behind the runner tests, one METHOD per behaviour. In "m" the parameter b hides the
// element of the same name, so arguments 1 and 2 give "1|2". "d" called with 5 alone gives
// "5|dflt|false": s takes its DEFAULT and f turns from null to false. "inner" sets its own task
// name and reads it back through the runner passed as r, which gives "in|in".
inline const char* kMethodForm = R"X(<QARSO-FORM><obj>
  <b TYPE="string"/>
  <Tag TYPE="string"/>
  <METHOD NAME="m" EXPR="'' + a + '|' + b"><PARAM NAME="a" TYPE="integer"/><PARAM NAME="b" TYPE="integer"/></METHOD>
  <METHOD NAME="bad" EXPR="Status15()"/>
  <METHOD NAME="fails" EXPR="noSuchFunction()"/>
  <ce PROPERTY="1" EXPR="x = x + 10" CALLER-ENV="1"/>
  <ceThis PROPERTY="1" EXPR="this" CALLER-ENV="1"/>
  <METHOD NAME="d" EXPR="'' + a + '|' + s + '|' + f">
    <PARAM NAME="a" TYPE="integer"/><PARAM NAME="s" TYPE="string" DEFAULT="dflt"/>
    <PARAM NAME="f" TYPE="bool" NULL-FALSE="1"/>
  </METHOD>
  <METHOD NAME="am" RUN-ASYNC="1" EXPR="a * 2"><PARAM NAME="a" TYPE="integer"/></METHOD>
  <METHOD NAME="afail" RUN-ASYNC="1" EXPR="noSuchFunction()"/>
  <METHOD NAME="outer" PROGRESS="1" EXPR="inner(CurMethodRunner)"/>
  <METHOD NAME="inner" PROGRESS="1" EXPR="(CurMethodProgress.TaskName = 'in') + '|' + r.InnerProgress.TaskName"><PARAM NAME="r" TYPE="variant"/></METHOD>
  <METHOD NAME="stats" EXPR="1"><STATISTICS><n TYPE="integer"/></STATISTICS></METHOD>
  <METHOD NAME="crit" CRITICAL-SECTION="1" EXPR="CritProbe()"/>
  <METHOD NAME="crit2" CRITICAL-SECTION="1" EXPR="crit()"/>
</obj></QARSO-FORM>)X";

#include <atomic>
#include <thread>

#include "script/js_standard_environments.h"

// Script probes: Status15() fails as a member lookup does; CritProbe()
// records whether two runs were inside it at once.
struct CritProbeState {
  // Shared by all threads and tests of the process, hence atomic. The probe sets overlap but
  // doesn't clear it, so a test resets overlap and calls before it starts.
  static inline std::atomic<int> inside{0};
  static inline std::atomic<bool> overlap{false};
  static inline std::atomic<int> calls{0};
};
inline int Status15Fn(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  return 15;
}
inline int CritProbeFn(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  // fetch_add returns the count before the addition: 0 for a run that is alone, 1 or more when
  // another is still between the two updates.
  if (CritProbeState::inside.fetch_add(1) != 0) CritProbeState::overlap = true;
  // Gives the other thread a chance to enter while this one is counted as inside; without it a
  // missing lock would seldom be noticed.
  std::this_thread::yield();
  CritProbeState::calls++;
  CritProbeState::inside.fetch_sub(1);
  return 0;
}

class MethodRunTest : public ElemXmlTest {
 protected:
  static void SetUpTestSuite() {
    ElemXmlTest::SetUpTestSuite();
    RegisterXmElemMembers();
    RegisterXmMultiElemMembers();
    ASSERT_EQ(InstallMethodRunner(), 0);
    // The METHODs "bad", "crit" and "crit2" depend on these bindings, directly or through each
    // other, so they are made before any test evaluates code.
    ASSERT_EQ(BindGlobalFunction("Status15", CodeAccessClass::kApplication, &Status15Fn), 0);
    ASSERT_EQ(BindGlobalFunction("CritProbe", CodeAccessClass::kApplication, &CritProbeFn), 0);
  }
  void SetUp() override {
    ElemXmlTest::SetUp();
    form = LoadForm(kMethodForm);
    doc = NewDoc(form.get());
    obj = doc->TopElem();
  }
  void TearDown() override {
    // The document is dropped before the base class cleans up. obj is borrowed from it and must
    // not be used afterwards.
    doc = Ref<FakeDoc>();
    ElemXmlTest::TearDown();
  }
  XmFormElem* Method(const char* name) { return obj->FormElem->ChildByName(name); }

  // The value of code run with obj bound as "obj" (statements before the
  // last "; " first), as text; "ERR <status>: <message>" on failure.
  std::string Eval(const std::string& code, XmElem* self = nullptr) {
    // For "r = MethodRunner(obj, 'm'); r.Run(); r.Result" the split falls before "r.Result". The
    // statements keep their closing semicolon (split + 1) and the expression skips the space as
    // well (split + 2). A string literal in the last expression must not contain "; ", or it would
    // be cut there.
    const size_t split = code.rfind("; ");
    const std::string statements = split == std::string::npos ? "" : code.substr(0, split + 1);
    const std::string expression = split == std::string::npos ? code : code.substr(split + 2);
    JsEnvironment env;
    BmVariant result;
    int status = MakeDocScopeChain(&env, self != nullptr ? self : obj);
    // Each step runs only while status is 0, so the first failure is the one reported.
    if (status == 0) {
      BmVariant o;
      o.SetObject(obj);
      status = env.AddVariable(Atom("obj"), o, 0);
    }
    if (status == 0 && !statements.empty()) {
      status = TestForm::Compile(statements.c_str())->Tree()->ExecStatement(&env);
    }
    if (status == 0) status = TestForm::Compile(expression.c_str())->Run(&env, &result);
    // The text is made before the result is released and the environment freed, as the value may
    // be an object that needs both.
    std::string text = status == 0
                           ? Text(result.ToStr())
                           : "ERR " + std::to_string(status) + ": " + GetLastRaisedMessageForTest();
    ReleaseValueObject(result);
    env.Free();
    return text;
  }

  Ref<XmForm> form;
  Ref<FakeDoc> doc;
  XmElem* obj = nullptr;
};
