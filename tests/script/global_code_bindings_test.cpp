// The Global environment's bindings carry their access class to the call:
// a class beyond the Global environment's is asked before the handler
// runs, and a native function bound another way is reported undeclared
// and refused at start-up with its name.
#include "script/global_code_bindings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "script_harness.h"

namespace {

int Answer42(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  result->SetInteger(42);
  return 0;
}

std::map<std::string, CodeAccessClass> BoundClasses() {
  std::map<std::string, CodeAccessClass> bound;
  ForEachGlobalBinding(
      [](uint64_t name, CodeAccessClass access, void* context) {
        (*static_cast<std::map<std::string, CodeAccessClass>*>(context))
            [MemberNameTable().GetName(name).Text()] = access;
      },
      &bound);
  return bound;
}

TEST(GlobalCodeBindingsTest, TheClassIsAskedBeforeTheHandlerAndUndeclaredBindingsAreNamed) {
  ASSERT_EQ(BindGlobalFunction("BindingProbeOpen", CodeAccessClass::kApplication, &Answer42), 0);
  ASSERT_EQ(BindGlobalFunction("BindingProbeFiles", CodeAccessClass::kFiles, &Answer42), 0);
  ASSERT_EQ(BindGlobalFunction("BindingProbeNone", CodeAccessClass::kUndeclared, &Answer42), 0);
  // Binding a name again keeps its first binding and class.
  ASSERT_EQ(BindGlobalFunction("BindingProbeFiles", CodeAccessClass::kSafe, &Answer42), 0);
  const struct {
    const char* call;
    bool restricted;
    const char* answer;
  } cases[] = {
      {"BindingProbeOpen()", false, "=> 42"},  {"BindingProbeOpen()", true, "=> 42"},
      {"BindingProbeFiles()", false, "=> 42"}, {"BindingProbeFiles()", true, "!! status 21"},
      {"BindingProbeNone()", false, "!! status 21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + (c.restricted ? " restricted" : ""));
    ScriptHarness harness;
    harness.env.restricted = c.restricted ? 1 : 0;
    EXPECT_EQ(harness.Run(c.call).substr(0, std::string(c.answer).size()), c.answer);
  }
  ASSERT_EQ(GlobalEnvironment().AddNativeFunctionByName("BindingProbeAround", &Answer42), 0);
  std::map<std::string, CodeAccessClass> bound = BoundClasses();
  EXPECT_EQ(bound["BindingProbeFiles"], CodeAccessClass::kFiles);
  EXPECT_EQ(bound["BindingProbeAround"], CodeAccessClass::kUndeclared);
  EXPECT_EQ(GlobalBindingAccess(MemberNameTable().InternText("BindingProbeAround")),
            CodeAccessClass::kUndeclared);
  const int status = CheckGlobalBindingsDeclared();
  ASSERT_NE(status, 0);
  const BmStr text = GetFailureText(status);
  EXPECT_NE(std::string(text.Text()).find("declares no access class"), std::string::npos)
      << text.Text();
}

}  // namespace
