// The store hook: binding, calls of its functions and of the hook object,
// Init, object-type registration and the SetDbStorageHook script function.
#include "documents/document_hooks.h"
#include "storage/set_db_storage_hook.h"
#include "store_hook_fixture.h"
#include "support/variant_values.h"

namespace {

using StoreHookBindTest = StoreHookTest;

// The tests bind generated hook documents to database specs and watch what reaches their scripts:
// binding itself, then Init, object-type registration and binding by SetDbStorageHook. Bind fills
// each hook function that a case does not override with a harmless body, so a refused case differs
// from an accepted hook only in the function it names. Scripts report through note, and the tests
// compare the collected events in order. A hook must be bound before RunStoreHookInit or
// AddObjectType is called, because both work from what the spec holds by then.
TEST_F(StoreHookBindTest, ChecksNamesAndParamCountsOfTheModelsGroup) {
  struct Case {
    const char* label;
    bool object_model;
    std::vector<HookFn> overrides;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"Init with two",
       false,
       {{"Init", {"a", "b"}, "0"}},
       8,
       "Wrong number of arguments in 'Init' property."},
      {"PutDoc with two",
       false,
       {{"PutDoc", {"a", "b"}, "0"}},
       8,
       "Wrong number of arguments in 'PutDoc' method."},
      {"no PutLargeField, model on",
       true,
       {{"PutLargeField", {}, "-"}},
       8,
       "No 'PutLargeField' property defined."},
      {"no RegisterCatalog, model on", true, {{"RegisterCatalog", {}, "-"}}, 0, ""},
      {"no LoadDoc, model off", false, {{"LoadDoc", {}, "-"}}, 0, ""},
      {"RegisterObjectType with one", false, {{"RegisterObjectType", {"f"}, "0"}}, 0, ""},
      {"RegisterObjectType with three",
       false,
       {{"RegisterObjectType", {"a", "b", "c"}, "0"}},
       8,
       "Wrong number of arguments in 'RegisterObjectType' property."},
      {"LoadUrl and DeleteUrl with any count",
       false,
       {{"LoadUrl", {}, "0"}, {"DeleteUrl", {"a", "b", "c"}, "0"}},
       0,
       ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The required functions depend on this setting, so it is set before Bind: a hook without
    // PutLargeField fails with the model on, while one without LoadDoc passes with it off.
    ObjectModel = c.object_model;
    // Each case gets a database of its own (db1, db2, ...), so hookDeclared left by an accepted
    // case cannot show up in a refused one.
    const std::string db = "db" + std::to_string(++n);
    EXPECT_EQ(Bind(db.c_str(), c.overrides), c.status) << LastError();
    if (c.status != 0) {
      EXPECT_EQ(LastError(), c.message);
    }
    EXPECT_EQ(Spec(db.c_str())->hookDeclared, c.status == 0);
  }
}

TEST_F(StoreHookBindTest, InitAnswersTheHookObject) {
  // Binding accepts this Init, since only names and PARAM counts are checked there. The string
  // result fails when Init runs, and hookObject stays null.
  ASSERT_OK(Bind("text", {{"Init", {"name"}, "'not an object'"}}));
  EXPECT_EQ(RunStoreHookInit(Spec("text"), BmStr::FromText("text")), 8);
  EXPECT_EQ(LastError(), "Code does not return an object");
  EXPECT_EQ(Spec("text")->hookObject, nullptr);

  // An Init that only records its call passes without a hook object. The event shows that it ran
  // with the database name as its argument.
  ASSERT_OK(Bind("none", {{"Init", {"name"}, "note('init ' + name)"}}));
  ASSERT_OK(RunStoreHookInit(Spec("none"), BmStr::FromText("none")));
  EXPECT_EQ(Spec("none")->hookObject, nullptr);
  EXPECT_EQ(events, std::vector<std::string>{"init none"});

  ASSERT_OK(Bind("obj", {{"Init", {"name"}, "var o = {}; o.db = name; return o;"}}));
  ASSERT_OK(RunStoreHookInit(Spec("obj"), BmStr::FromText("obj")));
  ASSERT_NE(Spec("obj")->hookObject, nullptr);
  BmVariant db;
  ASSERT_OK(Spec("obj")->hookObject->GetProperty(Atom("db"), &db));
  EXPECT_EQ(TextOfStr(db.ToStr()), "obj");
}

TEST_F(StoreHookBindTest, ObjectTypesReachRegisterObjectTypeByItsParamCount) {
  WriteForm("forms/person.xmd", "<QARSO-FORM><person><id TYPE=\"integer\"/></person></QARSO-FORM>");
  ASSERT_OK(
      Bind("two", {{"RegisterObjectType", {"db", "form"}, "note(db + ' ' + form.TopElem.Name)"}}));
  // With one PARAM the form is passed alone; with two the database name comes first. Were the name
  // passed here, form.TopElem.Name could not yield person.
  ASSERT_OK(Bind("one", {{"RegisterObjectType", {"form"}, "note('form ' + form.TopElem.Name)"}}));
  ASSERT_OK(Bind("bad", {{"RegisterObjectType", {"form"}, "noSuchFunction()"}}));
  ASSERT_OK(Db("two")->AddObjectType(Form("forms/person.xmd")));
  ASSERT_OK(Db("one")->AddObjectType(Form("forms/person.xmd")));
  // The unknown function is met only when the body runs, and the script's failure becomes the
  // status of AddObjectType.
  EXPECT_NE(Db("bad")->AddObjectType(Form("forms/person.xmd")), 0);
  ASSERT_OK(Db("plain")->AddObjectType(Form("forms/person.xmd")));  // no hook: nothing heard
  EXPECT_EQ(events, (std::vector<std::string>{"two person", "form person"}));
}

TEST_F(StoreHookBindTest, SetDbStorageHookBindsADeclaredHookAndRunsInit) {
  ASSERT_OK(RegisterStoreHookScriptFunctions());
  WriteForm("hooks/late.xmd", HookFormXml({{"Init", {"name"}, "note('init ' + name)"}}));
  dir_.WriteFile("hooks/late.xml",
                 "<hook QARSO-FORM=\"" + TextOfStr(FileUrl("hooks/late.xmd").ToText()) + "\"/>");
  const std::string url = TextOfStr(FileUrl("hooks/late.xml").ToText());
  Spec("declared")->hookDeclared = true;
  Spec("declared")->fullText = true;
  // Starts as true so that the false below proves the call wrote it. A database without a declared
  // hook is reported this way, with status 0, not as an error.
  bool bound = true;
  ASSERT_OK(SetDbStorageHook(BmStr::FromText("undeclared"), BmStr::FromText(url.c_str()), &bound));
  EXPECT_FALSE(bound);
  EXPECT_EQ(Spec("undeclared")->hookDoc, nullptr);
  ASSERT_OK(SetDbStorageHook(BmStr::FromText("declared"), BmStr::FromText(url.c_str()), &bound));
  EXPECT_TRUE(bound);
  EXPECT_NE(Spec("declared")->hookDoc, nullptr);
  // Binding clears the fullText flag that was set above.
  EXPECT_FALSE(Spec("declared")->fullText);
  EXPECT_EQ(events, std::vector<std::string>{"init declared"});
}

}  // namespace
