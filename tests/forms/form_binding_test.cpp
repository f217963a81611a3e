// Code libraries bound to forms, form events and catalog checks.
#include "forms/form_binding.h"

#include "forms/form_files.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"

namespace {

class FormBindingTest : public FormFilesTest {
 protected:
  // Writes the library and the form with CODE-LIB="1" ("file" URLs, so the
  // library file's time can be read).
  int LoadWithLibrary(const std::string& form_body, const std::string& library, XmForm** out) {
    Write("lib.js", library);
    // The form text only sets the flag and does not name the library; the two files share the base
    // name "lib". Both are written before the fetch, which needs them together.
    Write("lib.xmd", "<QARSO-FORM CODE-LIB=\"1\"><doc>" + form_body + "</doc></QARSO-FORM>");
    return FetchFormByUrl(Url("lib.xmd", "file"), nullptr, out);
  }
  // Runs the method's compiled code in a new environment set up over the global one, so variables
  // of one run do not reach the next. The result must convert to an integer.
  int64_t RunMethod(const XmFormElem* method) {
    JsEnvironment env;
    EXPECT_EQ(env.Init(&GlobalEnvironment()), 0);
    BmVariant value;
    EXPECT_EQ(method->expr->Run(&env, &value), 0) << LastError();
    int64_t out = 0;
    EXPECT_EQ(value.GetInt64(&out), 0);
    return out;
  }
  // Expects the load to fail with 8 and returns the inner message. Each call reuses the same two
  // file names, so the cached forms are dropped before the next library is tried.
  std::string Fail(const std::string& form_body, const std::string& library) {
    XmForm* form = nullptr;
    EXPECT_EQ(LoadWithLibrary(form_body, library, &form), 8);
    DropCachedForms("*");
    return InnerError();
  }
};

// A library function fills a method the form already declares, or adds a new one. Here f is
// filled, g and h are added, and with x that makes four children. A META string applies only to
// the function right after it, so g does not get the options of f, and h does not get those of g.
TEST_F(FormBindingTest, FunctionsBecomeMethods) {
  XmForm* form = nullptr;
  ASSERT_EQ(LoadWithLibrary(R"(<METHOD NAME="f" ALLOW-CALL-FROM-CLIENT="1"/><x/>)",
                            "\"META:\\nALLOW-CALL-FROM-CLIENT: 1\\nCRITICAL-SECTION: yes\";\n"
                            "function f() { return 1; }\n"
                            "\"META:\\nALLOW-IN-RESTRICTED-ZONE:\";\n"
                            "function g(a, b) { return 42; }\n"
                            "function h() { return 3; }\n",
                            &form),
            0)
      << LastError();
  XmFormElem* doc = form->topElem;
  EXPECT_EQ(doc->children.count, 4u);
  XmFormElem* f = doc->ChildByName("f");
  EXPECT_TRUE(f->settings.method.inlineCode);  // declared in the form
  EXPECT_TRUE(f->settings.method.allowCallFromClient);
  // The form gave f no expression, so the 1 can only come from the library's function body.
  EXPECT_EQ(RunMethod(f), 1);
  XmFormElem* g = doc->ChildByName("g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(RunMethod(g), 42);
  EXPECT_FALSE(g->settings.method.inlineCode);
  EXPECT_FALSE(g->settings.method.oldStyle);
  EXPECT_FALSE(g->settings.method.allowCallFromClient);
  // The option is given with nothing after the colon, which counts as on.
  EXPECT_TRUE(g->settings.method.allowedInRestrictedZone);
  EXPECT_FALSE(g->settings.method.criticalSection);
  EXPECT_EQ(g->settings.method.progressUiDepth, 1u);
  // The function's parameters become method parameters in their written order, each with type
  // record.
  ASSERT_EQ(g->methodParams.Count(), 2u);
  EXPECT_EQ(g->methodParams[1]->name, Atom("b"));
  EXPECT_EQ(g->methodParams[1]->type, kFormElemRecord);
  EXPECT_FALSE(doc->ChildByName("h")->settings.method.allowedInRestrictedZone);
  // Watching relies on the library's file time, which is why the fixture loads through "file"
  // URLs.
  EXPECT_TRUE(form->codeLibWatched);
}

TEST_F(FormBindingTest, MetaOptionValues) {
  XmForm* form = nullptr;
  ASSERT_EQ(
      LoadWithLibrary("",
                      "\"META:\\nALLOW-CALL-FROM-CLIENT: 1\";\nfunction a() {}\nfunction b() {}\n"
                      "\"META:\\nALLOW-CALL-FROM-CLIENT: yes\";\nfunction c() {}\n"
                      "\"META:\\nallow-call-from-client:\";\nfunction d() {}\n",
                      &form),
      0)
      << LastError();
  // On for a, with the value 1, and for d, where the name is in lower case and the value is empty.
  // The value "yes" leaves c off, and b, which has no META of its own, does not inherit from a.
  const char* expected[] = {"a", "d"};
  for (const char* name : {"a", "b", "c", "d"}) {
    SCOPED_TRACE(name);
    const bool on = std::string(name) == expected[0] || std::string(name) == expected[1];
    EXPECT_EQ(form->topElem->ChildByName(name)->settings.method.allowCallFromClient, on);
  }
}

// Comparing rfind(text, 0) with 0 tests for a prefix, because the message goes on with further
// lines such as the file and line of the fault.
TEST_F(FormBindingTest, LibraryFailures) {
  std::string message = Fail("", "function a() {}\nvar x = 1;\n");
  EXPECT_EQ(message.rfind("Code library may contain only function declarations\n", 0), 0u)
      << message;
  EXPECT_NE(message.find("lib.js,   line 2"), std::string::npos) << message;
  message = Fail("", "function f() {}\nfunction f() {}\n");
  EXPECT_EQ(message.rfind("'f' already declared\n", 0), 0u) << message;
  // A method declared without an expression needs a function of its own name in the library; other
  // functions there do not make up for it.
  EXPECT_EQ(Fail(R"(<METHOD NAME="m"/>)", "function f() {}\n"),
            "No matching function for 'm' property");
  message = Fail("", "function f( {");
  EXPECT_EQ(message.rfind("JavaScript syntax error.\n", 0), 0u) << message;
}

TEST_F(FormBindingTest, FormEvents) {
  XmForm* form = nullptr;
  ASSERT_EQ(
      Load(
          "a.xmd",
          R"(<QARSO-FORM><METHOD NAME="OnInit" EXPR="1"/><doc><METHOD NAME="OnSave" EXPR="1"/></doc></QARSO-FORM>)",
          &form),
      0)
      << LastError();
  // Handlers are collected from two places, the form root and its top element, and an event that
  // neither defines stays null.
  EXPECT_EQ(form->eventHandlers[kEventOnInit], form->ChildByName("OnInit"));
  EXPECT_EQ(form->eventHandlers[kEventOnSave], form->topElem->ChildByName("OnSave"));
  EXPECT_EQ(form->eventHandlers[kEventOnLoad], nullptr);
  // The same event in both places is an error, with no precedence between them. Each load uses a
  // new file name, so it cannot be answered by the form loaded before.
  EXPECT_EQ(
      Load(
          "b.xmd",
          R"(<QARSO-FORM><METHOD NAME="OnInit" EXPR="1"/><doc><METHOD NAME="OnInit" EXPR="1"/></doc></QARSO-FORM>)",
          &form),
      8);
  EXPECT_EQ(InnerError(), "'OnInit' property duplicated.");
  // An element without a TYPE is a record, so the reserved name alone does not make it a handler.
  EXPECT_EQ(Load("c.xmd", R"(<QARSO-FORM><doc><OnLoad/></doc></QARSO-FORM>)", &form), 8);
  EXPECT_EQ(InnerError(), "'OnLoad' must be a method.");
}

// Builds a catalog whose list holds one repeated record with an integer id. The arguments fill the
// three places the checks look at: attributes of the form, methods beside the list, and members of
// the record. A caller can thus break one rule and keep the rest intact.
std::string CatalogForm(const std::string& root_attrs, const std::string& root_children,
                        const std::string& record_children) {
  return "<QARSO-FORM CATALOG=\"1\" " + root_attrs + ">" + root_children +
         "<list><rec MULTIPLE=\"1\"><id TYPE=\"integer\"/>" + record_children +
         "</rec></list></QARSO-FORM>";
}

TEST_F(FormBindingTest, CatalogChecks) {
  const std::string match = R"(<METHOD NAME="MatchDoc" EXPR="1"/>)";
  const std::string build = R"(<METHOD NAME="OnBuild" EXPR="1"/>)";
  // A plain catalog needs a matching method at the root and OnBuild in the record. With
  // OBJECT-NAME the matching method may be absent: that row is faulted only for OnBuild. The Ext
  // names form a chain, where MatchDocTypeExt calls for OnBuildExt and OnBuildExt in turn calls
  // for OnDeleteExt. HIER calls for an integer parent_id.
  const struct {
    std::string text;
    const char* message;  // null: loads
  } cases[] = {
      {CatalogForm("", match, build), nullptr},
      {CatalogForm("", match, ""), "No 'OnBuild' property defined."},
      {CatalogForm("", "", build), "No matching criteria defined."},
      {CatalogForm(R"(OBJECT-NAME="person")", R"(<METHOD NAME="MatchDocType" EXPR="1"/>)", build),
       "'MatchDocType' cannot be used with single object catalog."},
      {CatalogForm(R"(OBJECT-NAME="person")", "", "<OnBuild/>"), "'OnBuild' must be a method."},
      {CatalogForm("", R"(<METHOD NAME="MatchDocTypeExt" EXPR="1"/>)", ""),
       "No 'OnBuildExt' property defined."},
      {CatalogForm("", match + R"(<METHOD NAME="OnBuildExt" EXPR="1"/>)", ""),
       "No 'OnDeleteExt' property defined."},
      {CatalogForm(R"(HIER="1")", match, build + R"(<parent_id TYPE="string"/>)"),
       "Parent ID element must be integer."},
      {CatalogForm(R"(HIER="1")", match, build),
       "Parent ID element is not defined for hierarchical catalog."},
      {"<QARSO-FORM CATALOG=\"1\"><list><a/><b/></list></QARSO-FORM>",
       "Top-level element for documents catalog must be simple array."},
      {"<QARSO-FORM CATALOG=\"1\"><list><rec MULTIPLE=\"1\"><id "
       "TYPE=\"date\"/></rec></list></QARSO-FORM>",
       "'id' element must be integer in a catalog."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    XmForm* form = nullptr;
    // The counter gives each row its own file name, cat1.xmd, cat2.xmd and so on, so no row can be
    // served a form cached for another.
    const int status = Load("cat" + std::to_string(++n) + ".xmd", c.text, &form);
    if (c.message == nullptr) {
      EXPECT_EQ(status, 0) << LastError();
      EXPECT_NE(form->catalogHandlers[kCatalogMatchDoc], nullptr);
      EXPECT_NE(form->catalogHandlers[kCatalogOnBuild], nullptr);
      // The form text never asks for an index on id; loading it as a catalog sets the mark.
      EXPECT_TRUE(form->topElem->children[0]->ChildByName("id")->indexed);
    } else {
      EXPECT_EQ(status, 8);
      EXPECT_EQ(InnerError(), c.message);
    }
  }
}

TEST_F(FormBindingTest, HierarchicalCatalogFields) {
  XmForm* form = nullptr;
  const std::string text =
      CatalogForm(R"(HIER="1")", R"(<METHOD NAME="MatchDoc" EXPR="1"/>)",
                  R"(<METHOD NAME="OnBuild" EXPR="1"/><parent_id TYPE="integer"/>)");
  ASSERT_EQ(Load("h.xmd", text, &form), 0) << LastError();
  XmFormElem* rec = form->topElem->children[0];
  EXPECT_TRUE(rec->ChildByName("parent_id")->indexed);
  // Loading appends two fields after the declared ones, so they are addressed from the end,
  // whatever number the form declares.
  const uint64_t n = rec->children.count;
  EXPECT_EQ(rec->children[n - 2]->name, Atom("__hcc"));
  EXPECT_EQ(rec->children[n - 1]->name, Atom("__hlevel"));
  EXPECT_EQ(rec->children[n - 1]->type, kFormElemInteger);

  // This form has neither a matching method nor OnBuild and would fail the checks above under an
  // ordinary address. It loads because of its URL, which therefore has to be set before LoadText.
  Ref<XmForm> deleted = Ref<XmForm>::Adopt(XmForm::New());
  ASSERT_EQ(deleted->url.Parse("x-app://app/qa_db_del_docs.xmd", BmUrl::Empty()), 0);
  ASSERT_EQ(deleted->LoadText(BmStr::FromText(CatalogForm("", "", "").c_str()), deleted->url), 0)
      << LastError();
  EXPECT_TRUE(deleted->deletedDocsCatalog);
}

}  // namespace
