// A person form, a document over it and code run against its elements in
// the real engine: the fixture of the element script-member tests.
#pragma once

#include <string>

#include "elem_xml_support.h"
#include "elements/elem_expr.h"
#include "elements/elem_script_hooks.h"
#include "elements/object_model_hooks.h"
#include "elements/xm_multi_elem.h"
#include "forms/form_settings.h"
#include "script/js_environment.h"

inline const char* kPersonForm = R"(<QARSO-FORM><person>
  <Name TYPE="string"/>
  <name TYPE="string"/>
  <items><item MULTIPLE="1" PRIMARY-KEY="id"><id TYPE="integer"/><v TYPE="string"/></item></items>
  <tags MULTIPLE="1" TYPE="integer"/>
  <secret TYPE="string" EXIST-REQ="false"/>
  <full PROPERTY="1" EXPR="name + '!'"/>
  <ro PROPERTY="1" EXPR="1"/>
  <rw PROPERTY="1" EXPR="2" SET-VALUE-ACTION="name = NewValue"/>
  <ce PROPERTY="1" EXPR="1" CALLER-ENV="1" RUN-ON-SERVER="1"/>
  <old PROPERTY="1" EXPR="1"/>
  <oldp PROPERTY="1" EXPR="a * 2" PARAMS="a"/>
  <METHOD NAME="nm" EXPR="1"/>
  <sub><x TYPE="integer"/></sub>
  <wv><Value TYPE="string"/></wv>
  <id TYPE="string"/>
</person></QARSO-FORM>)";

class XmElemScriptTest : public ElemXmlTest {
 protected:
  static void SetUpTestSuite() {
    ElemXmlTest::SetUpTestSuite();
    RegisterXmElemMembers();
    RegisterXmMultiElemMembers();
  }
  void SetUp() override {
    ElemXmlTest::SetUp();
    form = LoadForm(kPersonForm);
    doc = NewDoc(form.get());
    person = doc->TopElem();
  }
  void TearDown() override {
    GetElemScriptHooks() = ElemScriptHooks();
    GetObjectModelHooks() = ObjectModelHooks();
    ObjectModel = false;
    ElemXmlTest::TearDown();
  }
  // The value of code run with element as this (and "doc" bound to the
  // document), as text; "ERR <status>: <message>" on failure.
  // The statements before the last "; " run first; the last part is the
  // expression whose value is answered.
  std::string Eval(XmElem* element, const std::string& code) {
    const size_t split = code.rfind("; ");
    const std::string statements = split == std::string::npos ? "" : code.substr(0, split + 1);
    const std::string expression = split == std::string::npos ? code : code.substr(split + 2);
    JsEnvironment env;
    BmVariant result;
    int status = MakeDocScopeChain(&env, element);
    env.restricted = restricted ? 1 : 0;
    if (status == 0) {
      BmVariant d;
      d.SetObject(doc.get());
      status = env.AddVariable(Atom("doc"), d, 0);
    }
    if (status == 0 && !statements.empty()) {
      FormExprRef program = TestForm::Compile(statements.c_str(), script_pos);
      status = program->Tree()->ExecStatement(&env);
    }
    if (status == 0) status = TestForm::Compile(expression.c_str(), script_pos)->Run(&env, &result);
    std::string text = status == 0
                           ? Text(result.ToStr())
                           : "ERR " + std::to_string(status) + ": " + GetLastRaisedMessageForTest();
    ReleaseValueObject(result);
    env.Free();
    return text;
  }

  struct Case {
    const char* code;
    const char* expected;
  };
  // Runs each case against element; an expected text that ends right
  // after "ERR <status>: " compares the status only.
  template <size_t N>
  void RunCases(XmElem* element, const Case (&cases)[N]) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.code);
      std::string got = Eval(element, c.code);
      const std::string expected = c.expected;
      if (expected.rfind("ERR ", 0) == 0 && expected.size() == 7) got = got.substr(0, 7);
      EXPECT_EQ(got, expected);
    }
  }

  Ref<XmForm> form;
  Ref<FakeDoc> doc;
  XmElem* person = nullptr;
  bool restricted = false;  // Eval runs as the Safe environment would
  JsSourcePos script_pos;   // where the code Eval runs was written
};
