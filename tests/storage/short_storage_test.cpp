// Short storage (with the large fields of its documents), catalog rebuilds
// from stored files and the storage listing, over real storage folders and
// the real document code.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/bm_block.h"
#include "base/number_text.h"
#include "base/t_read_buf_file.h"
#include "catalog_fixture.h"
#include "documents/doc_delete.h"
#include "elements/elem_factory.h"
#include "elements/element_settings.h"
#include "elements/xm_string.h"
#include "script/js_array.h"
#include "storage/catalog_rebuild.h"
#include "storage/db_url_schemes.h"
#include "storage/object_doc_url.h"
#include "storage/storage_listing.h"
#include "storage/xm_short_storage.h"
#include "support/command_peer.h"
#include "support/log_capture.h"
#include "support/variant_values.h"

namespace fs = std::filesystem;

namespace {

// These tests cover a storage that keeps all records of a type in one XML file, from storing,
// replacing and deleting records to rebuilding a catalog from document files and listing a
// database's static files. Most register a form, save documents through SaveDoc and then check
// both the storage object and the bytes on disk. Registering a type also opens its storage, so
// files that a test wants to be found must be written before that call. The flag spec_loaded is
// shared with the application hook and decides whether changes reach the disk.
class ShortStorageTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    registry_->dataDir = BmStr::FromText((dir_.path() / "data").c_str());
    RegisterUrlSchemes();
    registry_->ObtainDbSpec(BmStr::FromText("db"))->data = true;
    ObjectModel = true;
    // Set again for each test because the flag is static and one test switches it off.
    spec_loaded = true;
    // Stands in for the application (src/app), which sets the real hook in the program.
    GetStorageAppHooks().app_spec_loaded = [] { return spec_loaded; };
  }
  void TearDown() override {
    // Some tests install a stop request or a progress counter; default tables keep those from
    // reaching the next test.
    GetCatalogRebuildHooks() = CatalogRebuildHooks();
    GetTaskProgressHooks() = TaskProgressHooks();
    CatalogTest::TearDown();
  }
  // Registers the "kind" type and returns its storage, which still belongs to the type entry, so
  // callers do not release it. Returns nullptr when registration left no entry.
  XmShortStorage* AddKinds() {
    WriteForm("forms/kind.xmd",
              R"(<QARSO-FORM STORAGE-TYPE="single-xml"><kind><id TYPE="integer"/>)"
              R"(<name TYPE="string"/></kind></QARSO-FORM>)");
    EXPECT_EQ(Db("db")->AddObjectType(Form("forms/kind.xmd")), 0) << LastError();
    if (Db("db")->objectTypes.count == 0) return nullptr;
    ObjectTypeEntry* type = Db("db")->objectTypes.data[0];
    // The storage has several base classes, whose parts may lie at different addresses. The
    // catalog pointer is therefore converted to the provider base before both are compared as
    // plain addresses.
    EXPECT_EQ(static_cast<void*>(type->provider),
              static_cast<void*>(
                  static_cast<XmStorageProvider*>(static_cast<XmShortStorage*>(type->catalog))));
    return static_cast<XmShortStorage*>(type->catalog);
  }
  std::string KindUrl(int64_t id) {
    BmUrl url;
    MakeObjectDocUrl(&url, BmStr::FromText("db"), BmStr::FromText("kind"), IntValue(id));
    return TextOfStr(url.ToText());
  }
  // Builds a new document each time, so storing an id twice tests replacement by URL rather than
  // the saving of a loaded document.
  void StoreKind(int64_t id, const char* name) {
    DocRef doc = NewDoc("forms/kind.xmd", KindUrl(id).c_str());
    SetField(doc.get(), "id", IntValue(id));
    SetField(doc.get(), "name", StrValue(name));
    ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();
  }
  std::string StorageFile() { return dir_.ReadFile("data/db/obj/xml/kinds.xml"); }

  // Static so that the hook lambda in SetUp can read it without capturing the fixture.
  static inline bool spec_loaded = true;
};

TEST_F(ShortStorageTest, StoresAppendThenReplaceInPlace) {
  XmShortStorage* storage = AddKinds();
  ASSERT_NE(storage, nullptr);
  XmDoc* doc = nullptr;
  // Status 4 is the answer for an id that has no record, here before anything was stored.
  EXPECT_EQ(Fetch(Url(KindUrl(1).c_str()), &doc), 4);

  StoreKind(1, "one");
  StoreKind(2, "two");
  // The same id with a new name must leave two records, with "uno" in the first place and no trace
  // of "one".
  StoreKind(1, "uno");
  uint64_t size = 0;
  ASSERT_OK(storage->GetSize(&size));
  EXPECT_EQ(size, 2u);
  const std::string file = StorageFile();
  EXPECT_LT(file.find("uno"), file.find("two"));  // replaced where it stood
  EXPECT_EQ(file.find("one"), std::string::npos);
  const std::string path = (dir_.path() / "data/db/obj/xml/kinds.xml").string();
  // The output equals "0" only when xmllint prints no complaint and exits with 0, since error
  // output is merged into it.
  EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(path) + " 2>&1; echo $?"), "0");

  ASSERT_OK(Fetch(Url(KindUrl(1).c_str()), &doc));
  // Takes over the reference that Fetch handed out, so it is released at the end of the test.
  DocRef hold = DocRef::Adopt(doc);
  BmStr name;
  doc->TopElem()->FindChildByName(Atom("name"))->GetValueText(&name);
  EXPECT_EQ(TextOfStr(name), "uno");

  ASSERT_OK(storage->DeleteDoc(Url(KindUrl(2).c_str()), nullptr, 0));
  // A second delete finds no record and gives 4, like the fetch above; a URL of another scheme is
  // refused with 3.
  EXPECT_EQ(storage->DeleteDoc(Url(KindUrl(2).c_str()), nullptr, 0), 4);
  EXPECT_EQ(StorageFile().find("two"), std::string::npos);
  EXPECT_EQ(storage->DeleteDoc(Url("x-local://db/a.xml"), nullptr, 0), 3);
}

TEST_F(ShortStorageTest, CutStorageFileFailsAndStaysAsItIs) {
  // A storage file cut short is never started from the records that could
  // be read: the next store would write the rest away.
  std::string records = "<kinds>\n";
  for (int i = 1; i <= 51; ++i) {
    records += "<kind><id>" + std::to_string(i) + "</id><name>k" + std::to_string(i) +
               "</name></kind>\n";
  }
  records += "</kinds>\n";
  // The text has 2090 characters: 8 for the opening line, 9 records of 39, 42 of 41, and 9 for the
  // closing line. The cut at 1045 leaves 25 whole records and ends inside the 26th, so there is
  // plenty a lenient reader could have kept.
  const std::string cut = records.substr(0, records.size() / 2);
  // A host named like "data", whose documents are otherwise kept in part.
  registry_->ObtainDbSpec(BmStr::FromText("mydata"))->data = true;
  fs::create_directories(dir_.path() / "data/mydata/obj/xml");
  dir_.WriteFile("data/mydata/obj/xml/kinds.xml", cut);
  WriteForm("forms/kind.xmd",
            R"(<QARSO-FORM STORAGE-TYPE="single-xml"><kind><id TYPE="integer"/>)"
            R"(<name TYPE="string"/></kind></QARSO-FORM>)");
  // Opening the storage is part of registration, so the broken file must already be in place here,
  // and the error has to name it.
  EXPECT_NE(Db("mydata")->AddObjectType(Form("forms/kind.xmd")), 0);
  EXPECT_NE(LastError().find("kinds.xml"), std::string::npos) << LastError();
  EXPECT_EQ(dir_.ReadFile("data/mydata/obj/xml/kinds.xml"), cut);
}

TEST_F(ShortStorageTest, WritesWaitForTheApplicationSpecification) {
  XmShortStorage* storage = AddKinds();
  ASSERT_NE(storage, nullptr);
  spec_loaded = false;
  // The store itself succeeds, as StoreKind asserts. The record stays in memory and IsChanged
  // remains 1 to mark the pending write.
  StoreKind(1, "early");
  EXPECT_FALSE(fs::exists(dir_.path() / "data/db/obj/xml/kinds.xml"));
  EXPECT_EQ(storage->StorageDoc()->IsChanged, 1);
  spec_loaded = true;
  // One store after the flag turns true writes the whole storage document, including the record
  // held back before.
  StoreKind(2, "later");
  const std::string file = StorageFile();
  EXPECT_NE(file.find("early"), std::string::npos);
  EXPECT_NE(file.find("later"), std::string::npos);
  EXPECT_EQ(storage->StorageDoc()->IsChanged, 0);
}

TEST_F(ShortStorageTest, CatalogQueriesAndLargeFields) {
  XmShortStorage* storage = AddKinds();
  ASSERT_NE(storage, nullptr);
  StoreKind(1, "same");
  StoreKind(2, "same");
  Ref<JsArray> found = Ref<JsArray>::Adopt(JsArray::New());
  ASSERT_OK(storage->FindRecords(StrValue("same"), Atom("name"), found.get()));
  EXPECT_EQ(found->Count(), 2u);
  // A record without the key child ends the walk with 3, matches or not.
  XmElem* second = storage->StorageDoc()->TopElem()->Children.data[1];
  for (uint64_t i = 0; i < second->Children.count; ++i) {
    if (second->Children.data[i]->FormElem->name == Atom("name")) second->DeleteChildAt(i, false);
  }
  Ref<JsArray> partial = Ref<JsArray>::Adopt(JsArray::New());
  // The match from the first record stays in the array although the call reports 3, so a caller
  // can be left with a partial result.
  EXPECT_EQ(storage->FindRecords(StrValue("same"), Atom("name"), partial.get()), 3);
  EXPECT_EQ(partial->Count(), 1u);
  XmElem* record = nullptr;
  ASSERT_OK(storage->GetRecordById(IntValue(1), &record));
  // GetRecordById hands out a reference that the caller must release.
  record->Release();
  EXPECT_EQ(storage->GetRecordById(IntValue(9), &record), 4);

  // Field id 0 gets a fresh id, not the shared sixteen zeros.
  const BmUrl url = Url(KindUrl(1).c_str());
  std::string bytes = "large";
  // The reader is built over the characters of bytes, which therefore has to stay alive until
  // PutLargeField is done.
  TReadBufFile reader(bytes.data(), bytes.size());
  uint64_t id = 0;
  ASSERT_OK(storage->PutLargeField(url, BmStr(), 0, &reader, BmStr(), &id));
  EXPECT_NE(id, 0u);
  const fs::path folder = dir_.path() / "data/db/obj/xml/kinds_files";
  // The field's file is named by its id in hexadecimal, in a folder beside the storage file.
  EXPECT_TRUE(fs::exists(folder / TextOfStr(FormatHex64(id))));
  BmBlock block;
  ASSERT_OK(storage->LoadLargeField(url, id, BmStr(), 0, &block));
  EXPECT_EQ(block.size, 5u);
  ASSERT_OK(storage->DeleteLargeField(url, id));
  // Removing the last field removes its folder too, and deleting the same field again is an error.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_NE(storage->DeleteLargeField(url, id), 0);
}

TEST_F(ShortStorageTest, HierarchicalObjectsSetTheirParentsFlag) {
  WriteForm("forms/node.xmd",
            R"(<QARSO-FORM STORAGE-TYPE="single-xml" HIER="1"><node><id TYPE="integer"/>)"
            R"(<parent_id TYPE="integer"/></node></QARSO-FORM>)");
  ASSERT_OK(Db("db")->AddObjectType(Form("forms/node.xmd")));
  auto url = [](int64_t id) {
    BmUrl out;
    MakeObjectDocUrl(&out, BmStr::FromText("db"), BmStr::FromText("node"), IntValue(id));
    return out;
  };
  for (int64_t id : {1, 2}) {
    DocRef doc = NewDoc("forms/node.xmd", TextOfStr(url(id).ToText()).c_str());
    SetField(doc.get(), "id", IntValue(id));
    // Node 2 is the one that names a parent, and it is saved after node 1, so the parent's record
    // exists by then.
    if (id == 2) SetField(doc.get(), "parent_id", IntValue(1));
    ASSERT_OK(SaveDoc(doc.get()));
  }
  XmDoc* parent = nullptr;
  ASSERT_OK(Fetch(url(1), &parent));
  DocRef hold = DocRef::Adopt(parent);
  BmStr flag;
  // The form text above does not declare "hce"; the field comes with the hierarchical type.
  parent->TopElem()->FindChildByName(Atom("hce"))->GetValueText(&flag);
  EXPECT_EQ(TextOfStr(flag), "true");
}

TEST_F(ShortStorageTest, HierarchicalCatalogRecordsWithoutTheObjectModel) {
  ObjectModel = false;
  WriteForm("tree.xmd", R"(<QARSO-FORM CATALOG="1" HIER="1" STORAGE-TYPE="single-xml">)"
                        R"(<METHOD NAME="MatchDoc" EXPR="false"/><trees>)"
                        R"(<tree MULTIPLE="1"><id TYPE="integer"/><parent_id TYPE="integer"/>)"
                        R"(<METHOD NAME="OnBuild" EXPR="1"/></tree></trees></QARSO-FORM>)");
  // Opens a storage directly on the database, without registering a type. Adopt takes over the
  // reference from new, so the storage is released with the returned Ref.
  auto open = [&](const char* form) {
    auto* storage = new XmShortStorage(Db("db"), Form(form));
    EXPECT_EQ(storage->Open(), 0) << LastError();
    EXPECT_TRUE(storage->needsRebuild);  // new and not an object catalog
    EXPECT_EQ(storage->StorageDoc()->IsChanged, 1);
    return Ref<XmShortStorage>::Adopt(storage);
  };
  Ref<XmShortStorage> tree = open("tree.xmd");
  // Builds a loose record from the storage's own record element; a parent of 0 leaves parent_id
  // unset, which makes a root record.
  auto record = [&](XmShortStorage* storage, int64_t id, int64_t parent) {
    XmElem* r = Instantiate(storage->recordElem, nullptr, 0);
    EXPECT_EQ(r->FindChildByName(Atom("id"))->SetValue(IntValue(id)), 0);
    if (parent != 0) {
      EXPECT_EQ(r->FindChildByName(Atom("parent_id"))->SetValue(IntValue(parent)), 0);
    }
    return r;
  };
  ASSERT_OK(tree->ProcessRecord(record(tree.get(), 1, 0), false));
  // Record 2 names record 1 as its parent, and processing it is what should set the flag in record
  // 1. The parent is therefore processed first.
  ASSERT_OK(tree->ProcessRecord(record(tree.get(), 2, 1), false));
  XmElem* stored = nullptr;
  ASSERT_OK(tree->GetRecordById(IntValue(1), &stored));
  BmStr flag;
  stored->FindChildByName(Atom("__hcc"))->GetValueText(&flag);
  stored->Release();
  // The catalog flag reads "1" as text, unlike the "true" of the object flag in the test before.
  EXPECT_EQ(TextOfStr(flag), "1");

  // A record that lost its flag element is refused.
  XmElem* lacking = record(tree.get(), 3, 0);
  for (uint64_t i = 0; i < lacking->Children.count; ++i) {
    if (lacking->Children.data[i]->FormElem->name == Atom("__hcc"))
      lacking->DeleteChildAt(i, false);
  }
  EXPECT_EQ(tree->ProcessRecord(lacking, false), 3);
  // The refused record is still the test's to release, which the two accepted ones above are not.
  lacking->Release();
}

TEST_F(ShortStorageTest, StoragePathThatIsAFolderFailsRegistration) {
  // A folder stands where the storage file belongs, so the storage cannot be opened as a file.
  fs::create_directories(dir_.path() / "data/db/obj/xml/kinds.xml");
  WriteForm("forms/kind.xmd", R"(<QARSO-FORM STORAGE-TYPE="single-xml"><kind><id TYPE="integer"/>)"
                              R"(<name TYPE="string"/></kind></QARSO-FORM>)");
  EXPECT_NE(Db("db")->AddObjectType(Form("forms/kind.xmd")), 0);
  // A failed registration must not leave a half-made entry in the type list.
  EXPECT_EQ(Db("db")->objectTypes.count, 0u);
}

TEST_F(ShortStorageTest, StringIdXmlFilesTypeIsRebuiltFromItsFiles) {
  const fs::path tags = dir_.path() / "data/db/obj/tags";
  fs::create_directories(tags);
  std::ofstream(tags / "anna.xml") << "<tag><id>anna</id><name>Anna</name></tag>";
  std::ofstream(tags / "bob.xml") << "<tag><id>bob</id><name>Bob</name></tag>";
  // Cut off inside the id element, so this file cannot be parsed and must be skipped without
  // ending the rebuild.
  std::ofstream(tags / "bad.xml") << "<tag><id>bad";
  static int progress_starts = 0;
  progress_starts = 0;
  // Stands in for the web server (src/web), which sets the real hook in the program.
  GetTaskProgressHooks().start = [](const BmStr&) { ++progress_starts; };
  ScopedLogCapture logs;
  WriteForm("forms/tag.xmd",
            R"(<QARSO-FORM STORAGE-TYPE="xml-files" OWN-ID-SPACE="1"><tag><id TYPE="string"/>)"
            R"(<name TYPE="string"/></tag></QARSO-FORM>)");
  // No separate rebuild call follows: registering the type has to find the existing files and fill
  // the catalog by itself.
  ASSERT_OK(Db("db")->AddObjectType(Form("forms/tag.xmd")));
  ObjectTypeEntry* type = Db("db")->objectTypes.data[0];
  // The cast checks that this type, though stored as one file per document, has its catalog in a
  // short storage.
  auto* storage = dynamic_cast<XmShortStorage*>(type->catalog);
  ASSERT_NE(storage, nullptr);
  EXPECT_FALSE(storage->needsRebuild);
  uint64_t size = 0;
  ASSERT_OK(storage->GetSize(&size));
  // Three files were found but two became records; the third shows up as the single log line
  // below.
  EXPECT_EQ(size, 2u);
  const auto lines = logs.TextsOf("critical-error");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Unable to open document x-db-obj://db/tag/bad.xml  ", 0), 0u)
      << lines[0];
  // Progress starts once for the whole rebuild, not once per file.
  EXPECT_EQ(progress_starts, 1);
  EXPECT_TRUE(fs::exists(dir_.path() / "data/db/secondary/tags.xml"));
}

TEST_F(ShortStorageTest, EmptyTypeFolderRebuildsWithoutProgress) {
  static int progress_calls = 0;
  progress_calls = 0;
  // Stands in for the web server (src/web), which sets the real hook in the program.
  GetTaskProgressHooks().start = [](const BmStr&) { ++progress_calls; };
  WriteForm("forms/tag.xmd",
            R"(<QARSO-FORM STORAGE-TYPE="xml-files" OWN-ID-SPACE="1"><tag><id TYPE="string"/>)"
            R"(</tag></QARSO-FORM>)");
  // No document files were written for this type, so the rebuild is complete at once and must not
  // report a progress start.
  ASSERT_OK(Db("db")->AddObjectType(Form("forms/tag.xmd")));
  EXPECT_FALSE(Db("db")->objectTypes.data[0]->catalog->needsRebuild);
  EXPECT_EQ(progress_calls, 0);
}

TEST_F(ShortStorageTest, ListingTakesStaticFoldersInByteOrder) {
  const fs::path storage = dir_.path() / "data/db";
  // Four of the eight must be left out: those under obj, ft2 and _tmp, and a.txt at the top. The
  // underscore matters at the top level, as web/_sub is listed.
  for (const char* file : {"obj/x.xml", "ft2/i", "_tmp/t", "web/b.htm", "web/B.htm", "web/a.htm",
                           "web/_sub/c.txt", "a.txt"}) {
    fs::create_directories((storage / file).parent_path());
    // Each file contains its own relative path, so a block can be matched to its name later.
    std::ofstream(storage / file) << file;
  }
  OwnedStrArray names;
  TArray<BmBlock*> blocks;
  ASSERT_OK(ListDbStorageFiles(Db("db"), &names, &blocks));
  std::string listed;
  for (uint64_t i = 0; i < names.count; ++i) listed += TextOfStr(names.At(i)) + "\n";
  dir_.WriteFile("names.txt", listed);
  // LC_ALL=C makes sort compare bytes, which puts "B" (0x42) before "_" (0x5F) and "a" (0x61). The
  // newline is added because RunCommand's result comes without the final one.
  EXPECT_EQ(RunCommand("LC_ALL=C sort " + ShellQuote((dir_.path() / "names.txt").string())) + "\n",
            listed);
  EXPECT_EQ(listed, "/web/B.htm\n/web/_sub/c.txt\n/web/a.htm\n/web/b.htm\n");
  ASSERT_EQ(blocks.count, 4u);
  // Names and blocks run in parallel, so block 3 belongs to the fourth name, "/web/b.htm"; the
  // content has no leading slash because the test wrote it so.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(blocks.data[3]->data), blocks.data[3]->size),
            "web/b.htm");

  GetCatalogRebuildHooks().stop_requested = [] { return true; };
  // A stop request ends the listing with status 2.
  EXPECT_EQ(ListDbStorageFiles(Db("db"), &names, &blocks), 2);
  // The blocks belong to the caller, so they are deleted one by one before the array of pointers
  // is emptied.
  for (BmBlock* block : blocks) delete block;
  blocks.Free();
}

// EXT-DATA values of "single-xml" documents: the record holds the
// document's field as EXT-OBJECT-ID, never the value, so the fetched
// document refers to the file its save wrote, and storage documents
// written before (values inline, or fields of the storage document itself)
// still load.
class ShortStorageLargeFieldTest : public ShortStorageTest {
 protected:
  void SetUp() override {
    ShortStorageTest::SetUp();
    // The mode is global, so its old value is kept for TearDown. The form is written here but not
    // yet registered.
    saved_large_fields_ = LargeFieldsMode;
    LargeFieldsMode = true;
    WriteForm("forms/memo.xmd",
              R"(<QARSO-FORM STORAGE-TYPE="single-xml"><memo><id TYPE="integer"/>)"
              R"(<body TYPE="string" LARGE="1" EXT-DATA="1"/></memo></QARSO-FORM>)");
  }
  void TearDown() override {
    LargeFieldsMode = saved_large_fields_;
    ShortStorageTest::TearDown();
  }
  // Kept out of SetUp because one test must place older storage files on disk before registration
  // opens them.
  void AddMemos() { ASSERT_OK(Db("db")->AddObjectType(Form("forms/memo.xmd"))); }
  static BmUrl MemoUrl(int64_t id) {
    BmUrl url;
    MakeObjectDocUrl(&url, BmStr::FromText("db"), BmStr::FromText("memo"), IntValue(id));
    return url;
  }
  // Saves a new document that has not been loaded from the storage, so its body carries no field
  // id from an earlier save.
  void Store(int64_t id, const std::string& body) {
    DocRef doc = NewDoc("forms/memo.xmd", TextOfStr(MemoUrl(id).ToText()).c_str());
    SetField(doc.get(), "id", IntValue(id));
    SetField(doc.get(), "body", StrValue(body.c_str()));
    ASSERT_OK(SaveDoc(doc.get()));
  }
  // The stored document read anew (the storage document stays listed).
  DocRef FetchFresh(int64_t id) {
    XmDoc* raw = nullptr;
    EXPECT_OK(Fetch(MemoUrl(id), &raw));
    return DocRef::Adopt(raw);
  }
  static XmString* Body(XmDoc* doc) {
    return static_cast<XmString*>(doc->TopElem()->FindChildByName(Atom("body")));
  }
  static std::string BodyText(XmDoc* doc) {
    BmStr text;
    Body(doc)->GetValueText(&text);
    return TextOfStr(text);
  }
  fs::path Files() const { return dir_.path() / "data/db/obj/xml/memos_files"; }
  // A missing folder counts as no files, since the folder goes away with its last field.
  std::set<std::string> FieldFiles() const {
    std::set<std::string> names;
    if (!fs::exists(Files())) return names;
    for (const auto& entry : fs::directory_iterator(Files())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  static std::string FieldName(uint64_t id) { return TextOfStr(FormatHex64(id)); }
  // Gives 0 for a missing file. An equal number before and after a save shows that the file was
  // not replaced by a new one.
  ino_t Inode(const std::string& name) const {
    struct stat info {};
    return ::stat((Files() / name).c_str(), &info) == 0 ? info.st_ino : 0;
  }
  std::string MemoStorageFile() const { return dir_.ReadFile("data/db/obj/xml/memos.xml"); }

  bool saved_large_fields_ = false;
};

TEST_F(ShortStorageLargeFieldTest, AStoredValueKeepsOneFileThatItsDeletionRemoves) {
  AddMemos();
  // 3000 characters are enough to move the value into a file of its own, whereas the five of
  // "short" below stay in the record.
  Store(1, std::string(3000, 'a'));
  const std::set<std::string> files = FieldFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string file = *files.begin();
  // The record refers to the field; the value is nowhere in the storage document.
  EXPECT_NE(MemoStorageFile().find("EXT-OBJECT-ID=\"0x" + file + "\""), std::string::npos)
      << MemoStorageFile();
  EXPECT_EQ(MemoStorageFile().find("aaaa"), std::string::npos);
  {
    DocRef same = FetchFresh(1);
    // The fetched document must know the id of its field; otherwise the next save could not reuse
    // or free that file.
    EXPECT_EQ(FieldName(Body(same.get())->LargeFieldId), file);
    const ino_t before = Inode(file);
    ASSERT_OK(SaveDoc(same.get()));  // unchanged: the file is not written again
    EXPECT_EQ(Inode(file), before);
  }
  // Three edits, each starting from a fresh fetch, must leave the same single file name; a new id
  // per save would pile up files.
  for (char c : std::string("bcd")) {
    DocRef fresh = FetchFresh(1);
    SetField(fresh.get(), "body", StrValue(std::string(3000, c).c_str()));
    ASSERT_OK(SaveDoc(fresh.get()));
    EXPECT_EQ(FieldFiles(), files);  // rewritten under its id
  }
  EXPECT_EQ(BodyText(FetchFresh(1).get()), std::string(3000, 'd'));
  {
    DocRef shorter = FetchFresh(1);
    SetField(shorter.get(), "body", StrValue("short"));
    ASSERT_OK(SaveDoc(shorter.get()));
    EXPECT_TRUE(FieldFiles().empty());  // a value kept inline frees its field
  }
  EXPECT_EQ(BodyText(FetchFresh(1).get()), "short");
  // Storing a long value again after the inline one must create a field again, which gives the
  // deletion something to remove.
  Store(1, std::string(3000, 'e'));
  EXPECT_EQ(FieldFiles().size(), 1u);
  ASSERT_OK(DeleteDoc(MemoUrl(1), true, nullptr, false));
  EXPECT_TRUE(FieldFiles().empty());
  EXPECT_EQ(MemoStorageFile().find("<memo>"), std::string::npos) << MemoStorageFile();
}

TEST_F(ShortStorageLargeFieldTest, OlderStorageDocumentsStillLoad) {
  // Records of older storage documents: a value inline, and a value that
  // the storage document's own save kept as a field beside it.
  const std::string inline_value(3000, 'i');
  const std::string field_value(3000, 'f');
  // The same id names the file and fills EXT-OBJECT-ID below, which is how the record finds its
  // value.
  const uint64_t field_id = 0xAB;
  fs::create_directories(Files());
  dir_.WriteFile("data/db/obj/xml/memos_files/" + FieldName(field_id), field_value);
  dir_.WriteFile("data/db/obj/xml/memos.xml",
                 "<memos><memo><id>1</id><body>" + inline_value +
                     "</body></memo><memo><id>2</id><body EXT-OBJECT-ID=\"0x" +
                     FieldName(field_id) + "\" SIZE=\"3000\"/></memo></memos>");
  // Must come after both files are written, because registering the type loads the storage
  // document.
  AddMemos();
  DocRef first = FetchFresh(1);
  EXPECT_EQ(BodyText(first.get()), inline_value);
  DocRef second = FetchFresh(2);
  EXPECT_EQ(Body(second.get())->LargeFieldId, field_id);
  EXPECT_EQ(BodyText(second.get()), field_value);
  // The inline value becomes a field of its document at its next save.
  ASSERT_OK(SaveDoc(first.get()));
  first.Reset();
  // One file is the new field of memo 1, the other the old field that memo 2 still uses.
  EXPECT_EQ(FieldFiles().size(), 2u);
  EXPECT_EQ(MemoStorageFile().find("iiii"), std::string::npos);
  EXPECT_EQ(BodyText(FetchFresh(1).get()), inline_value);
  // The storage document's old field is the document's now.
  ASSERT_OK(SaveDoc(second.get()));
  second.Reset();
  // Saving memo 2 unchanged keeps its field under the old id instead of copying it to a new one.
  EXPECT_EQ(FieldFiles().count(FieldName(field_id)), 1u);
  ASSERT_OK(DeleteDoc(MemoUrl(2), true, nullptr, false));
  // Deleting memo 2 now removes the file that was written by hand, while memo 1 keeps its own
  // until it is deleted too.
  EXPECT_EQ(FieldFiles().count(FieldName(field_id)), 0u);
  ASSERT_OK(DeleteDoc(MemoUrl(1), true, nullptr, false));
  EXPECT_TRUE(FieldFiles().empty());
}

}  // namespace
