// XmHookSeq: items from the hook's XML, walks of the fixture hook's
// script result sources, and CallStoreHookXQuery.
#include <cstdlib>

#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"
#include "storage/catalog_rebuild.h"
#include "storage/xm_hook_seq.h"
#include "store_hook_fixture.h"
#include "support/variant_values.h"

namespace {

// Checks the sequence that wraps a hook's query result: how item XML becomes values, how a walk
// turns into calls on the script source, and when a query is refused. Tests either build an
// XmHookSeq directly and feed it XML, or bind a hook and go through CallStoreHookXQuery. On the
// second path the hook must be bound before Query is called, and events then holds the source's
// calls in order.
class HookSeqTest : public StoreHookTest {
 protected:
  static void SetUpTestSuite() {
    StoreHookTest::SetUpTestSuite();
    RegisterXmElemMembers();
  }
  void SetUp() override {
    StoreHookTest::SetUp();
    WriteForm("forms/list.xmd",
              "<QARSO-FORM><list><rec MULTIPLE=\"1\"><id TYPE=\"integer\"/>"
              "<name TYPE=\"string\"/></rec></list></QARSO-FORM>");
    form_url_ = TextOfStr(FileUrl("forms/list.xmd").ToText());
  }
  void TearDown() override {
    // One test here installs a stop request that answers true. Left in place, it would make later
    // hook queries refuse with 2.
    GetCatalogRebuildHooks() = CatalogRebuildHooks();
    StoreHookTest::TearDown();
  }
  void BindQueryHook() {
    const char* fixtures = std::getenv("TARVO_FIXTURES");
    ASSERT_NE(fixtures, nullptr);
    const std::string form_url = TextOfStr(
        FilePathToFileUrl((std::string(fixtures) + "/store_hook/query_hook.xmd").c_str()).ToText());
    dir_.WriteFile("query.xml", "<query_hook QARSO-FORM=\"" + form_url + "\"/>");
    ASSERT_OK(BindDbStoreHook(Spec("data"), FileUrl("query.xml")));
  }
  // Names the form by URL and the element by its path list.rec; ItemFromXml needs both to type the
  // record. The name is pasted in without escaping, so it has to be plain text.
  std::string Rec(int id, const char* name) {
    return "<rec QARSO-FORM=\"" + form_url_ + "\" QARSO-FORM-ELEM=\"list.rec\"><id>" +
           std::to_string(id) + "</id><name>" + name + "</name></rec>";
  }
  // A sequence over the fixture hook's source of items.
  Ref<BmObject> Query(const std::string& items) {
    EXPECT_EQ(store_->SetProperty(Atom("items"), StrValue(items.c_str())), 0);
    BmVariant seq;
    EXPECT_EQ(CallStoreHookXQuery(BmStr::FromText("list"), XqQueryOptions(), &seq), 0)
        << LastError();
    return Ref<BmObject>::Adopt(seq.kind == kKindObject ? seq.object : nullptr);
  }
  // Runs text with the variable seq bound to the sequence and returns the parse or run status. out
  // is filled on success alone, and may be null when the result doesn't matter.
  int Run(BmObject* seq, const std::string& text, std::string* out) {
    JsEnvironment env;
    EXPECT_EQ(env.Init(&GlobalEnvironment()), 0);
    BmVariant value;
    value.SetObject(seq);
    EXPECT_EQ(env.AddVariable(Atom("seq"), value, 0), 0);
    BmStr script;
    EXPECT_EQ(script.AssignBytes(text.data(), text.size()), 0);
    JsSyntaxNode* tree = nullptr;
    int status = ParseScript(script, JsSourcePos(), &tree);
    BmVariant result;
    if (status == 0) status = tree->Run(&env, &result);
    JsSyntaxNode::Delete(tree);
    if (status == 0 && out != nullptr) *out = TextOfStr(result.ToStr());
    // Released last, because the text is taken from the value before the object it may refer to is
    // let go.
    ReleaseValueObject(result);
    return status;
  }

  // URL of forms/list.xmd, set in SetUp once the form is written, for Rec to put in its records.
  std::string form_url_;
};

TEST_F(HookSeqTest, PlainValuesByTheirType) {
  auto* seq = new XmHookSeq(store_, BmStr::FromText("q"));
  struct Case {
    const char* xml;
    int kind;
    const char* text;
  };
  // Integers are digits alone: a minus sign, a leading space or empty content gives undefined,
  // still with status 0. Line breaks and a tab around 42 are dropped, but a line break followed by
  // two spaces is not. Without a TYPE the value is a string. Plain text loses its trailing space,
  // while CDATA keeps its spaces.
  const Case cases[] = {
      {"<__VALUE TYPE=\"integer\">42</__VALUE>", kKindInteger, "42"},
      {"<__VALUE TYPE=\"integer\">-42</__VALUE>", kKindUndefined, ""},
      {"<__VALUE TYPE=\"integer\"> 42</__VALUE>", kKindUndefined, ""},
      {"<__VALUE TYPE=\"integer\">\r\n  42</__VALUE>", kKindUndefined, ""},
      {"<__VALUE TYPE=\"integer\">\r\n\t42\r\n</__VALUE>", kKindInteger, "42"},
      {"<__VALUE TYPE=\"integer\"></__VALUE>", kKindUndefined, ""},
      {"<__VALUE>42</__VALUE>", kKindString, "42"},
      {"<__VALUE TYPE=\"string\">a &amp; b </__VALUE>", kKindString, "a & b"},
      {"<__VALUE><![CDATA[ a<b ]]></__VALUE>", kKindString, " a<b "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    BmVariant value;
    ASSERT_OK(seq->ItemFromXml(BmStr::FromText(c.xml), &value));
    EXPECT_EQ(value.kind, c.kind);
    if (c.kind != kKindUndefined) {
      EXPECT_EQ(TextOfStr(value.ToStr()), c.text);
    }
  }
  seq->Release();
}

TEST_F(HookSeqTest, ElementsOfFormsAndFreeFormElements) {
  auto* seq = new XmHookSeq(store_, BmStr::FromText("q"));
  BmVariant first, second, free_form;
  ASSERT_OK(seq->ItemFromXml(BmStr::FromText(Rec(1, "one").c_str()), &first));
  ASSERT_OK(seq->ItemFromXml(BmStr::FromText(Rec(2, "two").c_str()), &second));
  auto* a = static_cast<XmElem*>(first.object);
  auto* b = static_cast<XmElem*>(second.object);
  // Both items point to the same form element, so a path met twice resolves to one shared object
  // and is not rebuilt per item.
  EXPECT_EQ(a->FormElem, b->FormElem);
  BmVariant name;
  ASSERT_OK(b->FindChildByName(Atom("name"))->GetValue(&name));
  EXPECT_EQ(TextOfStr(name.ToStr()), "two");
  ASSERT_OK(seq->ItemFromXml(BmStr::FromText("<note><t>x</t></note>"), &free_form));
  EXPECT_TRUE(static_cast<XmElem*>(free_form.object)->FormElem->dynamic);
  a->Release();
  b->Release();
  free_form.object->Release();

  BmVariant none;
  const std::string unknown =
      "<rec QARSO-FORM=\"" + form_url_ + "\" QARSO-FORM-ELEM=\"list.nothing\"/>";
  // A path that the form lacks gives 8 and is named in the error; a form URL with no path gives 3.
  EXPECT_EQ(seq->ItemFromXml(BmStr::FromText(unknown.c_str()), &none), 8);
  EXPECT_EQ(LastError(), "list.nothing element not found");
  const std::string no_path = "<rec QARSO-FORM=\"" + form_url_ + "\"/>";
  EXPECT_EQ(seq->ItemFromXml(BmStr::FromText(no_path.c_str()), &none), 3);
  seq->Release();
}

TEST_F(HookSeqTest, ScriptsWalkTheSourceThroughTheSequence) {
  BindQueryHook();
  Ref<BmObject> seq = Query(Rec(1, "one") + "~~" + Rec(2, "two") + "~~" + Rec(3, "three"));
  ASSERT_NE(seq.get(), nullptr);
  EXPECT_EQ(TextOfStr(seq->GetClassName()), "XmHookSeq");
  EXPECT_TRUE(seq->IsArray());
  std::string out;
  ASSERT_OK(
      Run(seq.get(), "var s = ''; for (item in seq) { s = s + item.name + ';'; } return s;", &out));
  EXPECT_EQ(out, "one;two;three;");
  // The query itself doesn't touch the source's items. The loop then makes one GetFirst and three
  // GetNext calls for three records: the last GetNext is the one that finds the end.
  EXPECT_EQ(events,
            (std::vector<std::string>{"query list", "GetFirst", "GetNext", "GetNext", "GetNext"}));
  BmVariant source;
  ASSERT_OK(seq->GetProperty(Atom("Object"), &source));
  EXPECT_EQ(source.object, static_cast<XmHookSeq*>(seq.get())->Source());
  // GetProperty gave out a reference of its own, apart from the one the sequence holds.
  source.object->Release();

  events.clear();
  uint64_t next = 0;
  // Skipping nothing makes no call. From position 0 a skip of 2 becomes the absolute "SkipTo 2"
  // and moves next to 2; from position 2 a skip of 1 becomes the relative "Skip 1".
  ASSERT_OK(seq->Skip(0, 0, &next));
  EXPECT_TRUE(events.empty());
  ASSERT_OK(seq->Skip(0, 2, &next));
  EXPECT_EQ(next, 2u);
  ASSERT_OK(seq->Skip(2, 1, &next));
  EXPECT_EQ(events, (std::vector<std::string>{"SkipTo 2", "Skip 1"}));

  events.clear();
  ASSERT_OK(Run(seq.get(), "seq.Terminate()", nullptr));
  // Dropping the last reference terminates the source again, even after the script's own
  // Terminate. A hook's Terminate must therefore bear being called twice.
  seq = Ref<BmObject>();
  EXPECT_EQ(events, (std::vector<std::string>{"Terminate", "Terminate"}));
}

TEST_F(HookSeqTest, ValueTextMarksRepeatedFormElements) {
  BindQueryHook();
  Ref<BmObject> seq = Query(Rec(1, "one") + "~~" + Rec(2, "two"));
  BmVariant text;
  ASSERT_OK(seq->GetValue(&text));
  const std::string value = TextOfStr(text.ToStr());
  const std::string first_tag =
      "<rec QARSO-FORM=\"" + form_url_ + "\" QARSO-FORM-ELEM=\"list.rec\">\r\n";
  EXPECT_EQ(value.find(first_tag), 0u) << value << ::testing::PrintToString(events);
  // The second record has the same form element as the first, so its tag carries a short marker in
  // place of the form URL and path. A reader of this text has to take the records in order.
  const size_t second = value.find("<rec QARSO-PREV-FORM-ELEM=\"1\">\r\n");
  ASSERT_NE(second, std::string::npos) << value;
  EXPECT_EQ(value.find("QARSO-FORM=", second), std::string::npos);
  EXPECT_NE(value.find("two", second), std::string::npos);

  // A source that fails on the way answers its failure, not a short text.
  ASSERT_EQ(store_->SetProperty(Atom("badxml"), StrValue("1")), 0);
  Ref<BmObject> failing = Query(Rec(1, "one"));
  EXPECT_EQ(failing->GetValue(&text), 8);
}

TEST_F(HookSeqTest, NonBooleanAnswersAndRefusals) {
  BindQueryHook();
  Ref<BmObject> seq = Query(Rec(1, "one") + "~~" + Rec(2, "two"));
  // Set after the query, so the sequence already exists. The first item still comes through; the
  // step from position 1 fails, because the source's answer there must be a real boolean.
  ASSERT_EQ(store_->SetProperty(Atom("nonbool"), StrValue("1")), 0);
  BmVariant item;
  uint64_t next = 0;
  ASSERT_OK(seq->GetNext(0, &item, &next));
  static_cast<BmObject*>(item.object)->Release();
  EXPECT_EQ(seq->GetNext(1, &item, &next), 8);
  EXPECT_EQ(LastError(), "Value is not boolean");

  // A requested stop is checked before the hook is called, which is why events stays empty.
  GetCatalogRebuildHooks().stop_requested = [] { return true; };
  events.clear();
  BmVariant refused;
  EXPECT_EQ(CallStoreHookXQuery(BmStr::FromText("list"), XqQueryOptions(), &refused), 2);
  EXPECT_TRUE(events.empty());
}

TEST_F(HookSeqTest, HookQueriesMustAnswerAnObjectAndABoundHook) {
  ASSERT_OK(Bind("data", {{"XQuery", {"query"}, "'just text'"}}));
  BmVariant out;
  EXPECT_EQ(CallStoreHookXQuery(BmStr::FromText("list"), XqQueryOptions(), &out), 8);
  EXPECT_EQ(LastError(), "Code does not return an object");

  // Declared but without a bound hook document. The query goes to the default database, here
  // "other", so it is refused with 2 and two log lines.
  Spec("other")->hookDeclared = true;
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetStorageAppHooks().default_db_name = [] { return BmStr::FromText("other"); };
  ScopedLogCapture log;
  EXPECT_EQ(CallStoreHookXQuery(BmStr::FromText("list"), XqQueryOptions(), &out), 2);
  EXPECT_EQ(log.TextsOf("").size(), 2u);
}

}  // namespace
