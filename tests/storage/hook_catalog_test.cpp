// Hook catalogs and hook query results over the fixture hook
// store_hook/query_hook.xmd, whose result sources are script objects.
#include <cstdlib>

#include "base/runtime_hooks.h"
#include "documents/doc_load_options.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"
#include "storage/catalog_rebuild.h"
#include "storage/object_doc_url.h"
#include "storage/xm_hook_catalog.h"
#include "storage/xm_hook_seq.h"
#include "store_hook_fixture.h"
#include "support/variant_values.h"

namespace {

// Drives a script-written store hook bound to database "data" and checks the catalogs built over
// it. Tests leave settings for the hook's scripts in store_, call the catalog or the database,
// then compare the lines the hook noted in events. SetUp registers the hook catalog kind first; a
// test has to bind the hook before it calls RegisterList, because registering a catalog asks the
// hook.
class HookCatalogTest : public StoreHookTest {
 protected:
  static void SetUpTestSuite() {
    StoreHookTest::SetUpTestSuite();
    RegisterXmElemMembers();
  }
  void SetUp() override {
    StoreHookTest::SetUp();
    ASSERT_TRUE(RegisterHookCatalogKind());
  }
  void TearDown() override {
    // The getter returns one shared object, so assigning a default one drops whatever a test
    // installed before the next test runs.
    GetCatalogRebuildHooks() = CatalogRebuildHooks();
    StoreHookTest::TearDown();
  }
  // Binds the fixture hook to db (the default database "data" unless said).
  void BindQueryHook(const char* db = "data") {
    const char* fixtures = std::getenv("TARVO_FIXTURES");
    ASSERT_NE(fixtures, nullptr);
    const std::string form_url = TextOfStr(
        FilePathToFileUrl((std::string(fixtures) + "/store_hook/query_hook.xmd").c_str()).ToText());
    // The database name is part of the file name: "data" gives query_data.xml, and a second
    // database would get its own document. The document is one empty element; its behaviour comes
    // from the form that the attribute points to.
    const std::string name = std::string("query_") + db + ".xml";
    dir_.WriteFile(name, "<query_hook QARSO-FORM=\"" + form_url + "\"/>");
    XmDbSpec* spec = Spec(db);
    spec->data = true;
    ASSERT_OK(BindDbStoreHook(spec, FileUrl(name)));
  }
  void Set(const char* key, const BmVariant& value) {
    ASSERT_EQ(store_->SetProperty(Atom(key), value), 0);
  }
  // Writes a form whose top element is name, holding a repeated rec with an integer id and a
  // string name, and registers it on "data". For "list" the form is forms/list.xmd. expected is
  // the status the registration must give, such as 8 when the hook's answer is refused.
  XmHookCatalog* RegisterList(const char* name, int expected = 0) {
    const std::string form = std::string("forms/") + name + ".xmd";
    WriteForm(form, "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"1\"/><" +
                        std::string(name) +
                        "><rec MULTIPLE=\"1\"><id TYPE=\"integer\"/><name TYPE=\"string\"/>"
                        "<METHOD NAME=\"OnBuild\" EXPR=\"1\"/></rec></" +
                        name + "></QARSO-FORM>");
    XmCatalog* catalog = nullptr;
    // EXPECT and not ASSERT, since gtest's fatal assertions can't be used in a function that
    // returns a value. After a mismatch the function still returns, so the result can be null.
    EXPECT_EQ(Db("data")->RegisterCatalog(Form(form), BmUrl(), &catalog), expected)
        << LastError() << LastInnerError();
    return static_cast<XmHookCatalog*>(catalog);
  }
  // A query sequence of the default database's hook over items.
  BmObject* Query(const std::string& items, const char* query = "list") {
    Set("items", StrValue(items.c_str()));
    BmVariant seq;
    EXPECT_EQ(CallStoreHookXQuery(BmStr::FromText(query), XqQueryOptions(), &seq), 0) << LastError();
    return seq.kind == kKindObject ? seq.object : nullptr;
  }
  // Runs script text with seq bound to the sequence.
  int RunWithSeq(BmObject* seq, const std::string& text, std::string* out) {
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
    if (status == 0) *out = TextOfStr(result.ToStr());
    ReleaseValueObject(result);
    return status;
  }
  int Count(const std::string& event) {
    int n = 0;
    for (const std::string& e : events) n += e == event;
    return n;
  }
};

TEST_F(HookCatalogTest, RegistrationFlagsTheCatalogWhenTheHookAnswersOne) {
  BindQueryHook();
  struct Case {
    const char* name;
    BmVariant answer;
    bool flagged;
  };
  BmVariant real_one;
  real_one.SetReal(1.0);
  // 0 and 2 show that the flag needs exactly one; a plain nonzero test would flag 2 as well. The
  // real 1.0 counts as one despite its kind.
  BmVariant zero, two;
  zero.SetInteger(0);
  two.SetInteger(2);
  BmVariant one;
  one.SetInteger(1);
  const Case cases[] = {
      {"one", one, true}, {"realone", real_one, true}, {"zero", zero, false}, {"two", two, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("answer", c.answer);
    // Each case uses its own catalog name, since registering a known name again returns the
    // existing catalog without asking the hook, as the end of this test shows.
    XmHookCatalog* catalog = RegisterList(c.name);
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->needsRebuild, c.flagged);
  }
  // The text "1" is not converted to a number: registration fails with 8 and leaves no catalog of
  // that name behind.
  Set("answer", StrValue("1"));
  RegisterList("text", 8);
  EXPECT_EQ(LastError(), "Value is not integer");
  EXPECT_EQ(Db("data")->FindCatalog(Atom("text")), nullptr);
  Set("answer", one);
  EXPECT_EQ(RegisterList("one"), Db("data")->FindCatalog(Atom("one")));
  EXPECT_EQ(Count("register one"), 1);
}

TEST_F(HookCatalogTest, ObjectTypesGetAnUnflaggedHookCatalogWithoutAsking) {
  ObjectModel = true;
  BindQueryHook();
  WriteForm("forms/person.xmd",
            "<QARSO-FORM><person><id TYPE=\"integer\"/><name TYPE=\"string\"/></person>"
            "</QARSO-FORM>");
  WriteForm("forms/tag.xmd",
            "<QARSO-FORM OWN-ID-SPACE=\"1\" STORAGE-TYPE=\"xdb\"><tag><id TYPE=\"string\"/>"
            "</tag></QARSO-FORM>");
  ASSERT_OK(Db("data")->AddObjectType(Form("forms/person.xmd")));
  ASSERT_OK(Db("data")->AddObjectType(Form("forms/tag.xmd")));
  ObjectTypeEntry* person = Db("data")->FindObjectType(Atom("person"));
  ASSERT_NE(person, nullptr);
  EXPECT_NE(dynamic_cast<XmHookCatalog*>(person->catalog), nullptr);
  EXPECT_FALSE(person->catalog->needsRebuild);
  // No "answer" was set for this hook and none is needed: the catalog of type person is named
  // persons, and it is created without a register call.
  EXPECT_EQ(Count("register persons"), 0);
}

TEST_F(HookCatalogTest, RebuildWalksTheHooksObjects) {
  BindQueryHook();
  BmVariant one;
  one.SetInteger(1);
  Set("answer", one);
  XmHookCatalog* catalog = RegisterList("list");
  ASSERT_TRUE(catalog->needsRebuild);
  int starts = 0;
  // The lambda has no captures, so it can't see the local counter. A static pointer, set anew on
  // each run, lets it reach starts.
  static int* starts_seen = nullptr;
  starts_seen = &starts;
  // Stands in for the web server (src/web), which sets the real hook in the program.
  GetTaskProgressHooks().start = [](const BmStr&) { ++*starts_seen; };
  ScopedLogCapture log;
  events.clear();
  ASSERT_OK(Db("data")->RebuildCatalogs(3, 4));
  // The two arguments reach the hook's start call as 3 and 4. No ids are set yet, so the walk
  // meets no object and progress reporting doesn't start, but the rebuild still finishes and
  // clears the flag.
  EXPECT_EQ(events, (std::vector<std::string>{"start data 3 4", "objects data", "finish data"}));
  EXPECT_EQ(starts, 0);
  ASSERT_EQ(log.TextsOf("qarso").size(), 1u);
  EXPECT_EQ(log.TextsOf("qarso")[0].rfind("Finished rebuilding catalogs: ", 0), 0u);
  EXPECT_FALSE(catalog->needsRebuild);

  catalog->needsRebuild = true;
  BmVariant n;
  n.SetInteger(2);
  Set("idcount", n);
  n.SetInteger(5);
  Set("id0", n);
  n.SetInteger(6);
  Set("id1", n);
  events.clear();
  ASSERT_OK(Db("data")->RebuildCatalogs(0, 0));
  EXPECT_EQ(starts, 1);
  BmUrl five, six;
  MakeOldStyleObjectUrl(&five, BmStr::FromText("data"), 5);
  MakeOldStyleObjectUrl(&six, BmStr::FromText("data"), 6);
  // The log names the objects in the hook's order, 5 before 6. This test saved no documents for
  // them, and the rebuild still succeeds.
  EXPECT_EQ(log.TextsOf("rctg"),
            (std::vector<std::string>{TextOfStr(five.ToText()), TextOfStr(six.ToText())}));

  catalog->needsRebuild = true;
  // A failure at the start ends the rebuild with 8. The flag has to stay set, or the catalog would
  // pass for rebuilt and the work would not be tried again.
  Set("failstart", StrValue("1"));
  EXPECT_EQ(Db("data")->RebuildCatalogs(0, 0), 8);
  EXPECT_TRUE(catalog->needsRebuild);
  // The installed lambda writes through starts_seen to a local of this test, so it must be gone
  // before the function returns.
  GetTaskProgressHooks() = TaskProgressHooks();
}

TEST_F(HookCatalogTest, FindByKeyRunsOneLiteralQuery) {
  BindQueryHook();
  XmHookCatalog* catalog = RegisterList("list");
  BmVariant key;
  key.SetInteger(42);
  // A name of 0 makes the key id. Integers go in bare, while text is put in single quotes with
  // inner single quotes doubled and double quotes kept. Without the doubling, the quote in the key
  // would end the literal early.
  EXPECT_EQ(TextOfStr(catalog->KeyQuery(key, 0)),
            "for $elem in list where $elem/id = 42 return $elem");
  EXPECT_EQ(TextOfStr(catalog->KeyQuery(StrValue("a'b\"c"), Atom("name"))),
            "for $elem in list where $elem/name = 'a''b\"c' return $elem");
  // A non-null marker that is not dereferenced. The not-found status 4 must leave it as it was, so
  // a caller can't take a changed pointer as its sign of failure.
  BmObject* out = reinterpret_cast<BmObject*>(this);
  EXPECT_EQ(catalog->FindByKey(key, 0, &out), 4);
  EXPECT_EQ(out, reinterpret_cast<BmObject*>(this));
  EXPECT_EQ(Count("query for $elem in list where $elem/id = 42 return $elem"), 1);

  events.clear();
  ASSERT_OK(catalog->Invalidate(true));
  EXPECT_TRUE(events.empty());
  ASSERT_OK(catalog->Invalidate(false));
  EXPECT_EQ(events, std::vector<std::string>{"invalidate list"});
  XmElem* record = nullptr;
  EXPECT_EQ(catalog->GetRecordById(key, &record), 3);
  EXPECT_EQ(catalog->FindRecords(key, 0, nullptr), 3);
}

TEST_F(HookCatalogTest, HookObjectGetsRecordsWithDecimalIntegers) {
  Set("useobject", StrValue("1"));
  BindQueryHook();
  ASSERT_OK(RunStoreHookInit(Spec("data"), BmStr::FromText("data")));
  XmHookCatalog* catalog = RegisterList("list");
  XmElem* record = Instantiate(catalog->recordElem, nullptr, 0);
  ASSERT_NE(record, nullptr);
  BmVariant id;
  // 2 to the power of 36 is 68719476736, too large for 32 bits, so a narrowed id would show. The
  // hook must get it as decimal digits.
  id.SetInteger(1LL << 36);
  ASSERT_OK(record->FindChildByName(Atom("id"))->SetValue(id));
  ASSERT_OK(catalog->ProcessRecord(record, false));  // takes the record over
  ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0], "register list");
  EXPECT_EQ(events[1].rfind("data list <rec>", 0), 0u) << events[1];
  EXPECT_NE(events[1].find("<id>68719476736</id>"), std::string::npos) << events[1];
}

TEST_F(HookCatalogTest, ObjectDocumentsLiveInTheHookAndAreFoundByKey) {
  ObjectModel = true;
  BindQueryHook();
  WriteForm("forms/person.xmd",
            "<QARSO-FORM><person><id TYPE=\"integer\"/><name TYPE=\"string\"/></person>"
            "</QARSO-FORM>");
  ASSERT_OK(Db("data")->AddObjectType(Form("forms/person.xmd")));
  ObjectTypeEntry* type = Db("data")->FindObjectType(Atom("person"));
  ASSERT_NE(type, nullptr);
  auto* catalog = dynamic_cast<XmHookCatalog*>(type->catalog);
  ASSERT_NE(catalog, nullptr);

  // The URL carries the id as 16 hex digits, and the id field gets the same number. Both matter:
  // Fetch goes by the URL, while FindByKey compares the field.
  const char* url = "x-db-obj://data/person/0x0000000000000005.xml";
  DocRef doc = NewDoc("forms/person.xmd", url);
  BmVariant id;
  id.SetInteger(5);
  SetField(doc.get(), "id", id);
  SetField(doc.get(), "name", StrValue("anna"));
  ASSERT_OK(SaveDoc(doc.get()));

  XmDoc* loaded = nullptr;
  ASSERT_OK(Fetch(Url(url), &loaded));
  DocRef held = DocRef::Adopt(loaded);
  BmVariant name;
  ASSERT_OK(loaded->TopElem()->FindChildByName(Atom("name"))->GetValue(&name));
  EXPECT_EQ(TextOfStr(name.ToStr()), "anna");

  BmObject* found = nullptr;
  ASSERT_OK(catalog->FindByKey(id, 0, &found)) << ::testing::PrintToString(events);
  auto* record = static_cast<XmElem*>(found);
  BmVariant found_name;
  ASSERT_OK(record->FindChildByName(Atom("name"))->GetValue(&found_name));
  EXPECT_EQ(TextOfStr(found_name.ToStr()), "anna");
  // FindByKey hands the caller a reference. It is dropped here, after the last use of record,
  // which points to the same object.
  found->Release();
  EXPECT_EQ(Count("query for $elem in persons where $elem/id = 5 return $elem"), 1);
}

}  // namespace
