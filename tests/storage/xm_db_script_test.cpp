// The script face of databases, driven by scripts in the real engine over
// real forms, documents and storage folders.
#include "storage/xm_db_script.h"

#include <filesystem>

#include "catalog_fixture.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "storage/db_url_schemes.h"
#include "storage/lds_client_hooks.h"
#include "storage/object_doc_url.h"
#include "support/log_capture.h"
#include "support/variant_values.h"

namespace fs = std::filesystem;

namespace {

// The tests run short scripts in the real engine with a database bound as db, and compare result
// texts, statuses and error messages. Run parses, executes and cleans up one script; Eval wraps it
// for scripts that must succeed. SetUp switches the object model on and writes the person and tag
// forms, but a test has to register a type before it can open objects of it. For client mode, a
// fake stands in for the server call that creates documents.
class XmDbScriptTest : public CatalogTest {
 protected:
  static void SetUpTestSuite() {
    CatalogTest::SetUpTestSuite();
    RegisterXmDbMembers();
  }
  void SetUp() override {
    CatalogTest::SetUp();
    // Storage folders are built below this path: for db the script sees data/db as its
    // StorageDirectory.
    registry_->dataDir = BmStr::FromText((dir_.path() / "data").c_str());
    RegisterUrlSchemes();
    registry_->ObtainDbSpec(BmStr::FromText("db"))->data = true;
    ObjectModel = true;
    WriteForm("forms/person.xmd",
              R"(<QARSO-FORM STORAGE-TYPE="xml-files"><person><id TYPE="integer"/>)"
              R"(<name TYPE="string"/></person></QARSO-FORM>)");
    // This type has string ids in a space of its own, so no counter can supply one and a new
    // object needs an explicit id.
    WriteForm("forms/tag.xmd",
              R"(<QARSO-FORM STORAGE-TYPE="xml-files" OWN-ID-SPACE="1"><tag><id TYPE="string"/>)"
              R"(</tag></QARSO-FORM>)");
  }
  // Runs text with "db" bound; the value's text in *out.
  int Run(const std::string& text, std::string* out = nullptr, bool safe = false) {
    JsEnvironment env;
    // The environment decides what a script may touch: the same RunSql call ends with 8 in the
    // global one and with 21 in the safe one.
    EXPECT_EQ(env.Init(safe ? &SafeEnvironment() : &GlobalEnvironment()), 0);
    BmVariant db;
    db.SetObject(Db("db"));
    EXPECT_EQ(env.AddVariable(Atom("db"), db, 0), 0);
    BmStr script;
    EXPECT_EQ(script.AssignBytes(text.data(), text.size()), 0);
    JsSyntaxNode* tree = nullptr;
    JsSourcePos position;
    // Relative names in a script are resolved against this source, so 'person.xmd' means
    // forms/person.xmd.
    position.source = FileUrl("forms/x.js").ToAtom();
    int status = ParseScript(script, position, &tree);
    BmVariant result;
    if (status == 0) status = tree->Run(&env, &result);
    // Reached after a failed parse as well, so the tree is released on each path.
    JsSyntaxNode::Delete(tree);
    // The text is taken before the result is released, because an object result may not outlive
    // the next line.
    if (status == 0 && out != nullptr) *out = TextOfStr(result.ToStr());
    ReleaseValueObject(result);
    return status;
  }
  std::string Eval(const std::string& text) {
    std::string out;
    EXPECT_EQ(Run(text, &out), 0) << text << ": " << LastError();
    return out;
  }

  // Stands for the remote data client (src/lds): the server's CreateDoc
  // answers a person with the id 77, or fails.
  static inline bool create_fails_ = false;
  // Static, because run_create_doc takes a plain function pointer, which cannot reach the fixture
  // object. A test has to set it before the fake is called.
  static inline BmUrl person_form_;
  static int FakeRunCreateDoc(const BmStr& type, bool assign_id, XmDoc* doc) {
    if (create_fails_) return RaiseError("server down");
    EXPECT_STREQ("person", type.Text());
    EXPECT_TRUE(assign_id);
    XmForm* form = nullptr;
    if (int status = FetchFormByUrl(person_form_, nullptr, &form)) return status;
    // The form is bound before the id is set, since the form declares that field.
    if (int status = doc->BindForm(form, 1)) return status;
    SetField(doc, "id", IntValue(77));
    return 0;
  }
};

TEST_F(XmDbScriptTest, RegistersOpensCreatesAndDeletesObjects) {
  EXPECT_EQ(Eval("db.RegisterObjectType('person.xmd') === undefined"), "true");
  EXPECT_EQ(Eval("db.Name"), "db");
  EXPECT_EQ(Eval("db.ObjectForms.length"), "1");
  EXPECT_EQ(Eval("db.UseObjectTypes"), "true");
  EXPECT_EQ(Eval("db.StorageDirectory"), (dir_.path() / "data/db").string());

  // A new document takes a counter id and is not saved until asked.
  EXPECT_EQ(Eval("db.OpenNewObjectDoc('person').person.id % 256"), "0");
  EXPECT_FALSE(fs::exists(dir_.path() / "data/db/obj/persons"));
  // A given id is used as it is, in place of the counter.
  EXPECT_EQ(Eval("db.OpenNewObjectDoc('person', 7).person.id"), "7");
  // The id in the URL and the id field have to agree: OpenObjectDoc with 7 looks for the name
  // 0x0000000000000007.xml.
  DocRef doc = NewDoc("forms/person.xmd", "x-db-obj://db/person/0x0000000000000007.xml");
  SetField(doc.get(), "id", IntValue(7));
  SetField(doc.get(), "name", StrValue("anna"));
  ASSERT_OK(SaveDoc(doc.get()));
  EXPECT_EQ(Eval("db.OpenObjectDoc('person', 7).person.name"), "anna");
  // Opening an existing object needs an id; leaving it out gives 16, apart from the 8 of an
  // unregistered type.
  EXPECT_EQ(Run("db.OpenObjectDoc('person')"), 16);
  EXPECT_EQ(Run("db.OpenNewObjectDoc('nobody')"), 8);
  EXPECT_EQ(LastError(), "Unregistered object type: 'nobody'");
  Eval("db.RegisterObjectType('tag.xmd'); 1");
  EXPECT_EQ(Run("db.OpenNewObjectDoc('tag')"), 8);
  EXPECT_EQ(LastError(), "Object ID is not specified.");

  // The third argument takes '1' but not 'yes'. The refused call comes first, while the document
  // still exists, so the 3 is due to the argument.
  EXPECT_EQ(Run("db.DeleteObjectDoc('person', 7, 'yes')"), 3);
  EXPECT_EQ(Run("db.DeleteObjectDoc('person', 7, '1')"), 0) << LastError();
  EXPECT_NE(Run("db.OpenObjectDoc('person', 7)"), 0);
}

TEST_F(XmDbScriptTest, SharedDatabasesInClientModeCreateObjectsOnTheServer) {
  Eval("db.RegisterObjectType('person.xmd'); 1");
  // These hooks outlive the test, so they are saved here and put back at the end; otherwise later
  // tests would run in client mode.
  const DocumentAppHooks saved = GetDocumentAppHooks();
  GetDocumentAppHooks().lds_client_mode = [] { return true; };
  person_form_ = FileUrl("forms/person.xmd");
  GetLdsClientHooks().run_create_doc = &FakeRunCreateDoc;
  // Both conditions are needed: client mode and a shared database. The 77 below can only come from
  // the fake.
  registry_->ObtainDbSpec(BmStr::FromText("db"))->shared = true;
  EXPECT_EQ(Eval("db.OpenNewObjectDoc('person').person.id"), "77");
  // With an id given and no OnCreate the object is made here.
  EXPECT_EQ(Eval("db.OpenNewObjectDoc('person', 5).person.id"), "5");
  create_fails_ = true;
  {
    // The log is captured for the failing call only. The server's error has to appear there once,
    // besides the status the script gets.
    ScopedLogCapture log;
    EXPECT_EQ(Run("db.OpenNewObjectDoc('person')"), 8);
    ASSERT_EQ(1u, log.TextsOf("lds").size());
    EXPECT_EQ("RunCreateDoc() failed:   server down", log.TextsOf("lds")[0]);
  }
  create_fails_ = false;
  GetLdsClientHooks().run_create_doc = nullptr;
  GetDocumentAppHooks() = saved;
}

TEST_F(XmDbScriptTest, SmallMembersAndRefusals) {
  Eval("db.RegisterObjectType('person.xmd'); 1");
  // An unknown catalog gives undefined instead of an error. Registering person is enough for the
  // catalog persons to exist.
  EXPECT_EQ(Eval("db.GetOptCatalog('nothing') === undefined"), "true");
  EXPECT_EQ(Eval("db.GetOptCatalog('persons').Name"), "persons");
  EXPECT_EQ(Eval("db.GetObjectFormUrl('person')"), TextOfStr(FileUrl("forms/person.xmd").ToText()));
  EXPECT_EQ(Run("db.GetObjectFormUrl('nobody')"), 4);
  EXPECT_EQ(Run("db.ChangeObjectFields('person', 1, 5)"), 8);
  // Neither null nor the id of an object that was never saved is an error here.
  EXPECT_EQ(Eval("db.UpdateObjectSecondaryData('person', null) === undefined"), "true");
  EXPECT_EQ(Eval("db.UpdateObjectSecondaryData('person', 99) === undefined"), "true");
  EXPECT_EQ(Run("db.RegisterCatalog('c.xmd')"), 8);
  EXPECT_EQ(LastError(), "Method is not supported with object model");
  EXPECT_EQ(Run("db.GetRegisteredCatalogs()"), 8);
  EXPECT_EQ(Run("db.SqlConnection"), 8);
  EXPECT_EQ(LastError(), "Database is not SQL");
  EXPECT_EQ(Run("db.RunSql('select 1')"), 8);
  EXPECT_EQ(LastError(), "Databse does not use SQL storage");
  // Unsafe members refuse restricted callers.
  std::string out;
  // The restriction is checked before the database kind: a restricted caller gets 21, not the 8
  // about missing SQL storage. Assigning HostDir is refused in the same way.
  EXPECT_EQ(Run("db.RunSql('select 1')", &out, true), 21);
  EXPECT_EQ(Run("db.SqlConnection", &out, true), 21);
  EXPECT_EQ(Run("db.HostDir = 'file:///etc'", &out, true), 21);
  // Switched off last, because the refusals above depend on it. SetUp turns it on again for the
  // next test.
  ObjectModel = false;
  EXPECT_EQ(Run("db.GetObjectForm('person')"), 3);
}

}  // namespace
