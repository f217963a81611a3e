// An object type kept in its catalog file, end to end: registered with the
// object model on, its documents saved and fetched through the real
// SaveDoc and FetchDoc, committed at stop, reopened, found by key, walked
// by a script and deleted.
#include <filesystem>

#include "documents/xm_doc.h"
#include "elements/elem_factory.h"
#include "elements/elem_tree_ops.h"
#include "hostile_texts.h"
#include "script/js_environment.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "storage/catalog_commit.h"
#include "storage/catalog_fixture.h"
#include "storage/object_doc_url.h"
#include "storage/storage_provider_lookup.h"
#include "util/file_path.h"
#include "x_local_files.h"
#include "xdb/xdb_storage.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPersonForm =
    R"(<QARSO-FORM STORAGE-TYPE="xdb"><person>)"
    R"(<id TYPE="integer"/><name TYPE="string" INDEXED="1"/><age TYPE="integer"/>)"
    R"(<notes TYPE="string" DOC-ONLY="1" MAX-LEN="10000"/><tag TYPE="string" DOC-ONLY="1" MULTIPLE="1"/>)"
    R"(<draft TYPE="string" DOC-ONLY="1" TEMP="1"/>)"
    R"(</person></QARSO-FORM>)";

class XdbObjectStoreTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    ASSERT_TRUE(RegisterCatalogKind("xdb", &OpenXdbCatalog));
    LocalRoot() = dir_.path() / "data";
    ASSERT_EQ(RegisterUrlScheme("x-local", &NoLoad, &LocalToFilePath, nullptr, nullptr, nullptr),
              0);
    WriteForm("forms/person.xmd", kPersonForm);
    ObjectModel = true;
    ASSERT_OK(Db("db")->AddObjectType(Form("forms/person.xmd")));
  }

  XdbStorage* Catalog(const char* db = "db") {
    ObjectTypeEntry* type = Db(db)->FindObjectType(Atom("person"));
    return type != nullptr ? static_cast<XdbStorage*>(type->catalog) : nullptr;
  }
  static BmUrl PersonUrl(int64_t id) {
    BmUrl url;
    MakeObjectDocUrl(&url, BmStr::FromText("db"), BmStr::FromText("person"), IntValue(id));
    return url;
  }
  // Saves a new person through the document road.
  void SavePerson(int64_t id, const char* name, const std::string& notes,
                  std::initializer_list<const char*> tags = {}) {
    DocRef doc = NewDoc("forms/person.xmd", TextOfStr(PersonUrl(id).ToText()).c_str());
    SetField(doc.get(), "id", IntValue(id));
    SetField(doc.get(), "name", StrValue(name));
    SetField(doc.get(), "age", IntValue(40 + id));
    SetField(doc.get(), "notes", StrValue(notes.c_str()));
    SetField(doc.get(), "draft", StrValue("not kept"));
    XmElem* top = doc->TopElem();
    for (const char* tag : tags) {
      XmElem* item = Instantiate(top->FormElem->ChildByName("tag"), top, 1);
      ASSERT_OK(item->SetValue(StrValue(tag)));
      ASSERT_OK(top->AppendChild(item));
    }
    ASSERT_OK(SaveDoc(doc.get()));
  }
  // Commits every catalog (unless the process "dies") and opens the
  // database anew in a fresh registry.
  void RestartDatabase(bool commit = true) {
    if (commit) {
      ASSERT_OK(CommitAllCatalogs(*registry_));
    }
    for (uint64_t i = 0; i < registry_->DbCount(); ++i) {
      XmDb* db = registry_->DbAt(i);
      for (uint64_t j = 0; j < db->catalogs.Count(); ++j) db->catalogs.At(j)->Release();
    }
    CurrentDocList().Clear();
    delete registry_;
    registry_ = new XmDbRegistry();
    current_ = registry_;
    ASSERT_OK(Db("db")->AddObjectType(Form("forms/person.xmd")));
  }
  // Blocks of the file not listed as free.
  uint64_t UsedBlocks() {
    uint64_t free = 0;
    for (const XdbFreeRange& range : Catalog()->free_list) free += range.count;
    return Catalog()->block_table.count - free;
  }
  std::string Field(XmDoc* doc, const char* name) {
    XmElem* child = doc->TopElem()->FindChildByName(Atom(name));
    BmStr text;
    if (child != nullptr) child->GetValueText(&text);
    return TextOfStr(text);
  }
  // The script's value text; the catalog is the variable "persons".
  std::string RunScript(const std::string& text) {
    JsEnvironment env;
    EXPECT_EQ(env.Init(&GlobalEnvironment()), 0);
    BmVariant catalog;
    catalog.SetObject(Catalog());
    EXPECT_EQ(env.AddVariable(Atom("persons"), catalog, 0), 0);
    BmStr script;
    EXPECT_EQ(script.AssignBytes(text.data(), text.size()), 0);
    JsSyntaxNode* tree = nullptr;
    int status = ParseScript(script, JsSourcePos{}, &tree);
    BmVariant result;
    if (status == 0) status = tree->Run(&env, &result);
    JsSyntaxNode::Delete(tree);
    EXPECT_EQ(status, 0) << LastError();
    std::string out = TextOfStr(result.ToStr());
    ReleaseValueObject(result);
    return out;
  }
};

TEST_F(XdbObjectStoreTest, TheTypeGetsItsCatalogFormAndFile) {
  XdbStorage* catalog = Catalog();
  ASSERT_NE(catalog, nullptr);
  EXPECT_EQ(TextOfStr(catalog->form->url.path).find("/forms/persons.xmd") != std::string::npos,
            true);
  EXPECT_EQ(TextOfStr(catalog->recordElem->GetName()), "person");
  EXPECT_EQ(catalog->recordElem->ChildByName("notes"), nullptr);  // DOC-ONLY
  EXPECT_NE(catalog->recordElem->ChildByName("name"), nullptr);
  EXPECT_TRUE(fs::exists(LocalRoot() / "db" / "obj" / "persons.xdb"));
  EXPECT_EQ(GetUrlStorageProvider(PersonUrl(1)), static_cast<XmStorageProvider*>(catalog));
  EXPECT_EQ(catalog->active, 1);
}

TEST_F(XdbObjectStoreTest, SavedDocumentsComeBackAfterCommitAndReopen) {
  SavePerson(1, "Ann", "short note", {"red", "blue"});
  SavePerson(2, "Bob", std::string(5000, 'n'));  // its DOC-ONLY data is chained
  SavePerson(3, "Cid", "");
  EXPECT_EQ(Catalog()->record_count, 3u);
  RestartDatabase();

  XmDoc* raw = nullptr;
  ASSERT_OK(Fetch(PersonUrl(1), &raw));
  DocRef ann = DocRef::Adopt(raw);
  EXPECT_EQ(Field(ann.get(), "name"), "Ann");
  EXPECT_EQ(Field(ann.get(), "age"), "41");
  EXPECT_EQ(Field(ann.get(), "notes"), "short note");
  EXPECT_EQ(Field(ann.get(), "draft"), "");  // TEMP is never stored
  uint64_t tags = 0;
  for (XmElem* child : ann->TopElem()->Children) tags += child->NameAtom() == Atom("tag");
  EXPECT_EQ(tags, 2u);
  ASSERT_OK(Fetch(PersonUrl(2), &raw));
  DocRef bob = DocRef::Adopt(raw);
  EXPECT_TRUE(Field(bob.get(), "notes") == std::string(5000, 'n'));

  // The catalog side: the record holds the catalog fields only.
  BmObject* found = nullptr;
  ASSERT_OK(Catalog()->FindByKey(StrValue("Bob"), Atom("name"), &found));
  auto* record = static_cast<XmElem*>(found);
  EXPECT_EQ(GetRecordId(record), 2);
  EXPECT_EQ(record->FindChildByName(Atom("notes")), nullptr);
  record->Release();
  EXPECT_EQ(RunScript("var s = ''; for (p in persons) { s += p.name + ';'; } return s;"),
            "Ann;Bob;Cid;");
  for (const char* index : {"id", "name"}) EXPECT_OK(Catalog()->CheckNamedIndex(Atom(index)));

  // Saving again replaces the record; deleting removes it and its chain.
  const uint64_t used = UsedBlocks();
  ASSERT_OK(bob->TopElem()->FindChildByName(Atom("notes"))->SetValue(StrValue("now short")));
  ASSERT_OK(SaveDoc(bob.get()));
  EXPECT_EQ(Catalog()->record_count, 3u);
  EXPECT_LT(UsedBlocks(), used);  // the chain's blocks came back
  XmStorageProvider* provider = GetUrlStorageProvider(PersonUrl(2));
  ASSERT_OK(provider->DeleteDoc(PersonUrl(2), nullptr, 0));
  EXPECT_EQ(Catalog()->record_count, 2u);
  ASSERT_OK(provider->DeleteDoc(PersonUrl(2), nullptr, 0));  // nothing left: 0
  DocLoadOptions options;
  DocRef gone = DocRef::Adopt(XmDoc::New());
  gone->Url = PersonUrl(2);
  EXPECT_EQ(provider->LoadDoc(gone.get(), options), 4);
}

TEST_F(XdbObjectStoreTest, DocumentsSavedBeforeACrashComeBackFromTheLog) {
  SavePerson(1, "Ann", "kept in the log", {"red"});
  SavePerson(2, "Bob", std::string(5000, 'n'));
  XmStorageProvider* provider = GetUrlStorageProvider(PersonUrl(2));
  ASSERT_OK(provider->DeleteDoc(PersonUrl(2), nullptr, 0));
  RestartDatabase(false);  // nothing flushed: the log holds it all
  XmDoc* raw = nullptr;
  ASSERT_OK(Fetch(PersonUrl(1), &raw));
  DocRef ann = DocRef::Adopt(raw);
  EXPECT_EQ(Field(ann.get(), "name"), "Ann");
  EXPECT_EQ(Field(ann.get(), "notes"), "kept in the log");
  EXPECT_EQ(Catalog()->record_count, 1u);
  EXPECT_FALSE(fs::exists(LocalRoot() / "db" / "obj" / "persons.tlog"));
  for (const char* index : {"id", "name"}) EXPECT_OK(Catalog()->CheckNamedIndex(Atom(index)));
}

// What a save acknowledged comes back byte for byte after a crash, in the
// document and in its catalog record, and the replayed rows are the ones
// a flush of the same saves writes.
TEST_F(XdbObjectStoreTest, ACrashGivesBackEverySavedByte) {
  const std::vector<std::string> texts = HostileTexts();
  // Per document: name, notes, tag, the record's name and its row.
  auto state_of = [&](int64_t id) {
    std::vector<std::string> out;
    XmDoc* raw = nullptr;
    EXPECT_OK(Fetch(PersonUrl(id), &raw));
    if (raw == nullptr) return out;
    DocRef doc = DocRef::Adopt(raw);
    for (const char* name : {"name", "notes", "tag"}) out.push_back(Field(doc.get(), name));
    XmElem* record = nullptr;
    EXPECT_OK(Catalog()->GetRecordById(IntValue(id), &record));
    if (record == nullptr) return out;
    BmStr name;
    record->FindChildByName(Atom("name"))->GetValueText(&name);
    out.push_back(TextOfStr(name));
    BmBlock row;
    EXPECT_OK(Catalog()->WriteRowFields(&row, record, nullptr));
    out.emplace_back(reinterpret_cast<const char*>(row.data), row.size);
    record->Release();
    return out;
  };
  std::vector<std::vector<std::string>> saved;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int64_t id = static_cast<int64_t>(i) + 1;
    const std::string& tag = texts[texts.size() - 1 - i];
    SavePerson(id, texts[i].c_str(), texts[i].substr(0, 10000), {tag.c_str()});
    saved.push_back(state_of(id));
    ASSERT_EQ(saved.back().size(), 5u);
    // Strings of the object model keep 255 bytes unless their form says
    // more: the long text is cut by the element, before any storage.
    if (texts[i].size() <= 255) {
      EXPECT_TRUE(saved.back()[0] == texts[i]) << i;
    }
    if (tag.size() <= 255) {
      EXPECT_TRUE(saved.back()[2] == tag) << i;
    }
  }
  auto check = [&](const char* how) {
    SCOPED_TRACE(how);
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_TRUE(state_of(static_cast<int64_t>(i) + 1) == saved[i]) << i;
    }
  };
  RestartDatabase(false);  // killed before any flush: the log holds every save
  check("replayed");
  RestartDatabase(true);
  check("flushed");
}

// A document made as new with the id of a stored one replaces it on save,
// as a save of the stored document would: one record, the new data, the
// old chain given back; the log replays the same.
TEST_F(XdbObjectStoreTest, ANewDocumentWithAStoredIdReplacesIt) {
  SavePerson(5, "first", std::string(5000, 'f'), {"red"});
  const uint64_t used = UsedBlocks();
  SavePerson(5, "second", "short");
  EXPECT_EQ(Catalog()->record_count, 1u);
  EXPECT_LT(UsedBlocks(), used);
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "replayed from the log");
    RestartDatabase(commit);
    EXPECT_EQ(Catalog()->record_count, 1u);
    XmDoc* raw = nullptr;
    ASSERT_OK(Fetch(PersonUrl(5), &raw));
    DocRef doc = DocRef::Adopt(raw);
    EXPECT_EQ(Field(doc.get(), "name"), "second");
    EXPECT_EQ(Field(doc.get(), "notes"), "short");
    EXPECT_EQ(Field(doc.get(), "tag"), "");
    EXPECT_EQ(
        RunScript("var s = ''; for (p in persons) { s += p.id + '=' + p.name + ';'; } return s;"),
        "5=second;");
    BmObject* found = nullptr;
    EXPECT_EQ(Catalog()->FindByKey(StrValue("first"), Atom("name"), &found), 4);
    ClearThreadError();
    for (const char* index : {"id", "name"}) EXPECT_OK(Catalog()->CheckNamedIndex(Atom(index)));
  }
}

TEST_F(XdbObjectStoreTest, LoadWithoutTheTypeOrWithABadUrlFails) {
  XdbStorage* catalog = Catalog();
  DocLoadOptions options;
  DocRef doc = DocRef::Adopt(XmDoc::New());
  doc->Url = Url("x-db-obj://db/person/abc.xml");  // a string id
  EXPECT_NE(catalog->LoadDoc(doc.get(), options), 0);
  doc->Url = PersonUrl(9);
  EXPECT_EQ(catalog->LoadDoc(doc.get(), options), 4);
  DocRef other = DocRef::Adopt(XmDoc::New());
  other->Url = PersonUrl(9);
  const uint64_t named = catalog->form->objectName;
  catalog->form->objectName = Atom("no_such_type");
  void* type = catalog->object_type;
  catalog->object_type = nullptr;
  EXPECT_EQ(catalog->LoadDoc(other.get(), options), 3);
  catalog->form->objectName = named;
  catalog->object_type = type;
}

TEST_F(XdbObjectStoreTest, TheRecordLimitStopsNewRecordsOnly) {
  SavePerson(1, "Ann", "");
  Catalog()->maxRecords = 1;
  DocRef doc = NewDoc("forms/person.xmd", TextOfStr(PersonUrl(2).ToText()).c_str());
  SetField(doc.get(), "id", IntValue(2));
  EXPECT_NE(SaveDoc(doc.get()), 0);
  EXPECT_EQ(Catalog()->record_count, 1u);
  XmElem* record = Instantiate(Catalog()->recordElem, nullptr, 1);
  ASSERT_OK(record->FindChildByName(Atom("id"))->SetValue(IntValue(3)));
  EXPECT_EQ(Catalog()->ProcessRecord(record, false), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "errors.max_object_num_xxx_reached");
  record->Release();  // refused: still the caller's
  // Replacing a stored record is no new one.
  XmDoc* raw = nullptr;
  ASSERT_OK(Fetch(PersonUrl(1), &raw));
  DocRef ann = DocRef::Adopt(raw);
  SetField(ann.get(), "name", StrValue("Anna"));
  EXPECT_OK(SaveDoc(ann.get()));
}

TEST(XdbAuxPlacementTest, ChainedWhenTheRowWouldCrowdItsBlock) {
  struct Case {
    uint64_t aux, row;
    bool chained;
  };
  const Case cases[] = {
      {4089, 10, true},                        // more than a block can hold beside a header
      {100, 3990, true},                       // 4090 is above B - 24
      {100, 3900, false},                      // fits inline
      {100, 3972, false},                      // exactly B - 24
      {101, 3972, true},  {100, 5000, false},  // the row alone spans blocks: inline
      {0, 4080, false},                        // nothing to place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.aux) + " beside " + std::to_string(c.row));
    EXPECT_EQ(XdbAuxIsChained(c.aux, c.row, 4096), c.chained);
  }
}

}  // namespace
