// Catalog records on save, delete and rebuild, over real documents and the
// real script engine, with the in-memory catalog kind and an "x-local"
// test scheme over the temporary folder.
#include "storage/catalog_update.h"

#include <filesystem>
#include <vector>

#include "catalog_fixture.h"
#include "elements/elem_factory.h"
#include "script/js_standard_environments.h"
#include "storage/catalog_rebuild.h"
#include "storage/object_doc_url.h"
#include "support/log_capture.h"
#include "support/variant_values.h"
#include "util/file_url_scheme.h"

namespace {

// Runs real documents and form scripts through the catalog updates on save, delete and rebuild,
// and reads the outcome from the in-memory catalogs. The "x-local" scheme maps URLs to files under
// root_dir, a global because the scheme functions get no context; the fixture sets it before a
// test resolves a URL. Script handlers report through note(), and the tests compare the events
// list with the calls they expect. Hook lambdas capture nothing and reach a test's local variables
// through static pointers, so hooks must be reset before they could be called after the test.
std::string root_dir;

// x-local://<db>/<path> is <root>/<db>/<path>.
int LocalToPath(const BmUrl& url, BmStr* path, uint8_t) {
  std::string p = root_dir + "/" + TextOfStr(url.host) + "/" + TextOfStr(url.path);
  path->AssignText(p.c_str());
  return 0;
}
// The inverse mapping: <root>/db1/objects/0000/05.xml gives host db1 and path
// /objects/0000/05.xml, and a path outside the root gives 3. The slash belongs to the comparison
// so that a sibling folder whose name merely starts like the root does not match.
int LocalFromPath(const char* path, const char*, BmUrl* out) {
  std::string p = path;
  if (p.compare(0, root_dir.size() + 1, root_dir + "/") != 0) return 3;
  p = p.substr(root_dir.size() + 1);
  // The path must have a slash after the database folder. The cut is made in front of it, so the
  // URL path keeps its leading slash.
  const size_t slash = p.find('/');
  out->Clear();
  out->scheme.AssignText("x-local");
  out->host.AssignText(p.substr(0, slash).c_str());
  out->path.AssignText(p.substr(slash).c_str());
  return 0;
}
// Loading is left to the file scheme, so a missing or unreadable file gives the same status as it
// would under a file URL.
int LocalLoad(const BmUrl& url, const UrlLoadOptions& options, TFile** out, UrlResourceInfo* info) {
  BmStr path;
  (void)LocalToPath(url, &path, 0);
  return LoadFileSchemeUrl(FilePathToFileUrl(path.Text()), options, out, info);
}

// The top element's name, person, is what a catalog's OBJECT-NAME is compared with.
const char kPerson[] =
    R"~(<QARSO-FORM><person><id TYPE="integer"/><name TYPE="string"/></person></QARSO-FORM>)~";

class CatalogUpdateTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    root_dir = dir_.path().string();
    ASSERT_EQ(
        RegisterUrlScheme("x-local", &LocalLoad, &LocalToPath, &LocalFromPath, nullptr, nullptr),
        0);
    WriteForm("person.xmd", kPerson);
    db_ = Db("db1");
  }
  void TearDown() override {
    // The test's local variables are gone by now, so the hooks that point at them are reset before
    // the base class tears down.
    GetTaskProgressHooks() = TaskProgressHooks();
    GetCatalogRebuildHooks() = CatalogRebuildHooks();
    CatalogTest::TearDown();
  }
  // The name serves as top element and as form file, so a test must not use it twice: a second
  // registration under the same top name returns the first catalog. Passing "" as record leaves
  // OnBuild out, which the catalogs with Ext methods do.
  MemoryCatalog* Catalog(const char* name, const std::string& attrs, const std::string& methods,
                         const std::string& record = "<METHOD NAME=\"OnBuild\" EXPR=\"1\"/>") {
    std::string xml = CatalogFormXml(attrs, methods, "<name TYPE=\"string\"/>" + record);
    xml.replace(xml.find("<list>"), 6, std::string("<") + name + ">");
    xml.replace(xml.find("</list>"), 7, std::string("</") + name + ">");
    return Register(db_, std::string(name) + ".xmd", xml);
  }
  DocRef Person(int64_t id, const char* name) {
    BmUrl url;
    MakeOldStyleObjectUrl(&url, BmStr::FromText("db1"), id);
    DocRef doc = NewDoc("person.xmd", TextOfStr(url.ToText()).c_str());
    SetField(doc.get(), "id", IntValue(id));
    SetField(doc.get(), "name", StrValue(name));
    return doc;
  }
  // A stored person file under the objects folder.
  void WritePerson(int64_t id, const std::string& xml_or_name) {
    BmUrl url;
    MakeOldStyleObjectUrl(&url, BmStr::FromText("db1"), id);
    BmStr path;
    ASSERT_EQ(LocalToPath(url, &path, 1), 0);
    std::filesystem::create_directories(std::filesystem::path(path.Text()).parent_path());
    // Text that starts with "<" is written as it is, which lets a test store a broken file. Other
    // text becomes the name in a complete person document that refers to its form by URL.
    const std::string text =
        xml_or_name.rfind("<", 0) == 0
            ? xml_or_name
            : "<person QARSO-FORM=\"" + TextOfStr(FileUrl("person.xmd").ToText()) + "\"><id>" +
                  std::to_string(id) + "</id><name>" + xml_or_name + "</name></person>";
    // WriteFile() takes a path relative to the temporary folder, so the root and the slash after
    // it are cut off.
    dir_.WriteFile(std::string(path.Text()).substr(root_dir.size() + 1), text);
  }
  XmDb* db_ = nullptr;
};

// One document passes catalogs that choose in different ways: by object name, by MatchDocType, by
// MatchDoc or by the Ext methods. An answer that is not a boolean counts as no. The Ext catalog
// gets its handler called but stores no record.
TEST_F(CatalogUpdateTest, WhichCatalogsTakeADocument) {
  MemoryCatalog* by_type = Catalog("people", R"~(OBJECT-NAME="person")~", "",
                                   R"~(<METHOD NAME="OnBuild" EXPR="note('build')"/>)~");
  MemoryCatalog* other_type = Catalog("companies", R"~(OBJECT-NAME="company")~", "");
  MemoryCatalog* matches = Catalog("all", "", R"~(<METHOD NAME="MatchDoc" EXPR="true"/>)~");
  // Without OnBuild (as in the exempt object catalogs) the document's tree
  // is copied into the record.
  matches->form->catalogHandlers[kCatalogOnBuild] = nullptr;
  MemoryCatalog* by_type_method =
      Catalog("typed", "", R"~(<METHOD NAME="MatchDocType" EXPR="SrcDoc != null"/>)~");
  MemoryCatalog* type_refuses =
      Catalog("untyped", "", R"~(<METHOD NAME="MatchDocType" EXPR="false"/>)~");
  MemoryCatalog* refuses = Catalog("none", "", R"~(<METHOD NAME="MatchDoc" EXPR="false"/>)~");
  MemoryCatalog* not_bool = Catalog("odd", "", R"~(<METHOD NAME="MatchDoc" EXPR="2"/>)~");
  MemoryCatalog* ext =
      Catalog("ext", "",
              R"~(<METHOD NAME="MatchDocTypeExt" EXPR="true"/>)~"
              R"~(<METHOD NAME="OnBuildExt" EXPR="note('ext ' + DestRebuildOnly)"/>)~"
              R"~(<METHOD NAME="OnDeleteExt" EXPR="note('delext ' + SrcDocID)"/>)~",
              "");
  DocRef doc = Person(5, "Ann");
  // An old record of a document that no longer matches goes.
  XmElem* old = Instantiate(refuses->recordElem, nullptr, 0);
  ASSERT_EQ(old->FindChildByName(Atom("id"))->SetValue(IntValue(5)), 0);
  // Puts a record with the document's id into the catalog that will refuse it, so the count of 0
  // after the update proves a removal.
  ASSERT_EQ(refuses->ProcessRecord(old, false), 0);

  ASSERT_EQ(UpdateDocCatalogs(doc.get(), false), 0) << LastError();
  EXPECT_EQ(by_type->records.size(), 1u);
  EXPECT_EQ(other_type->records.size(), 0u);
  EXPECT_EQ(by_type_method->records.size(), 1u);
  EXPECT_EQ(type_refuses->records.size(), 0u);
  ASSERT_EQ(matches->records.size(), 1u);
  EXPECT_EQ(matches->Field(0, "id"), "5");
  EXPECT_EQ(matches->Field(0, "name"), "Ann");  // copied from the document
  EXPECT_EQ(refuses->records.size(), 0u);
  EXPECT_EQ(not_bool->records.size(), 0u);
  EXPECT_EQ(ext->records.size(), 0u);
  // The events come in the order of registration. The other OnBuild methods are the plain
  // expression 1 and leave no event.
  EXPECT_EQ(events, (std::vector<std::string>{"build", "ext false"}));

  // Rebuild-only: unflagged catalogs are skipped and nothing is removed.
  events.clear();
  ASSERT_EQ(refuses->ProcessRecord(Instantiate(refuses->recordElem, nullptr, 0), false), 0);
  // The remaining catalogs keep the flag they got at registration, but have no handler that notes
  // anything. The missing "build" event shows that by_type was skipped.
  for (MemoryCatalog* c : {by_type, matches, refuses, ext}) c->needsRebuild = false;
  ext->needsRebuild = true;
  refuses->needsRebuild = true;
  ASSERT_EQ(UpdateDocCatalogs(doc.get(), true), 0);
  // The catalog is flagged and still refuses the document, yet its record stays, unlike in the
  // full update above.
  EXPECT_EQ(refuses->records.size(), 1u);
  EXPECT_EQ(events, (std::vector<std::string>{"ext true"}));
}

TEST_F(CatalogUpdateTest, CatalogWithoutFormMatchesNothing) {
  // Made directly and not registered, since registering needs a form. Both type checks have to
  // answer no without reaching into the absent form.
  Ref<MemoryCatalog> unloaded = Ref<MemoryCatalog>::Adopt(new MemoryCatalog(db_, nullptr));
  DocRef doc = Person(5, "Ann");
  EXPECT_FALSE(DocTypeMatches(unloaded.get(), doc.get()));
  EXPECT_FALSE(DocTypeExtMatches(unloaded.get(), doc.get()));
}

TEST_F(CatalogUpdateTest, MatchMethodAnsweringNoBooleanLeavesAFrame) {
  MemoryCatalog* odd = Catalog("odd", "", R"~(<METHOD NAME="MatchDoc" EXPR="2"/>)~");
  DocRef doc = Person(5, "Ann");
  EXPECT_FALSE(DocMatches(odd, doc.get()));
  // The false answer alone would look like an ordinary refusal, so the cause is read from the
  // thread's error, which also has to carry the script's call stack.
  BmErrorInfo* error = GetThreadError(8);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(TextOfStr(error->GetFullDesc()).find("Value is not boolean"), std::string::npos)
      << TextOfStr(error->GetFullDesc());
  EXPECT_NE(error->call_stack, nullptr);
}

TEST_F(CatalogUpdateTest, NothingForCatalogFormsAndRemoteUrls) {
  int queued = 0;
  static int* counter = nullptr;
  counter = &queued;
  GetCatalogUpdateHooks().queue_doc_ft_update = [](XmDoc*) { ++*counter; };
  MemoryCatalog* all = Catalog("all", "", R"~(<METHOD NAME="MatchDoc" EXPR="true"/>)~");
  // The URL is that of an ordinary object, so it is the form being a catalog form that keeps the
  // document out.
  DocRef catalog_doc = NewDoc("all.xmd", "x-local://db1/objects/0000/07.xml");
  ASSERT_EQ(UpdateDocCatalogs(catalog_doc.get(), false), 0);
  db_->spec->shared = true;
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetDocumentAppHooks().lds_client_mode = [] { return true; };
  DocRef remote = Person(5, "Ann");
  ASSERT_EQ(UpdateDocCatalogs(remote.get(), false), 0);
  EXPECT_EQ(all->records.size(), 0u);
  EXPECT_EQ(queued, 0);
  // The database stays shared; ending the client mode is enough for the same document to be
  // recorded and queued. Both conditions together make a document remote.
  GetDocumentAppHooks().lds_client_mode = nullptr;
  ASSERT_EQ(UpdateDocCatalogs(remote.get(), false), 0);
  EXPECT_EQ(all->records.size(), 1u);
  EXPECT_EQ(queued, 1);
  // The document's own entry point reaches the same walk.
  ASSERT_EQ(remote->UpdateCatalogs(0), 0);
  EXPECT_EQ(queued, 2);
}

TEST_F(CatalogUpdateTest, StoringARecordDropsTheCatalogsCachedQueries) {
  static std::vector<uint64_t>* dropped = nullptr;
  std::vector<uint64_t> seen;
  dropped = &seen;
  GetCatalogUpdateHooks().drop_xquery_cache_entries = [](uint64_t name) { dropped->push_back(name); };
  MemoryCatalog* all = Catalog("all", "", R"~(<METHOD NAME="MatchDoc" EXPR="true"/>)~");
  Catalog("none", "", R"~(<METHOD NAME="MatchDoc" EXPR="false"/>)~");
  DocRef ann = Person(5, "Ann");
  ASSERT_EQ(UpdateDocCatalogs(ann.get(), false), 0);
  // Reset while the vector is still alive, because the hook writes through a pointer to it.
  GetCatalogUpdateHooks().drop_xquery_cache_entries = nullptr;
  // The hook gets the catalog's name as an atom. The catalog "none" stored nothing and had no old
  // record to remove, so its cached queries are kept.
  EXPECT_EQ(seen, std::vector<uint64_t>{all->name});
}

TEST_F(CatalogUpdateTest, FailuresAreLoggedAndTheFirstReturned) {
  Catalog("first", "", R"~(<METHOD NAME="MatchDoc" EXPR="true"/>)~",
          R"~(<METHOD NAME="OnBuild" EXPR="noSuchFunctionOne()"/>)~");
  Catalog("second", "", R"~(<METHOD NAME="MatchDoc" EXPR="true"/>)~",
          R"~(<METHOD NAME="OnBuild" EXPR="noSuchFunctionTwo()"/>)~");
  DocRef doc = Person(5, "Ann");
  ScopedLogCapture logs;
  // The walk goes on after a failure. Two log lines prove that the second catalog was tried, while
  // the returned status and the error text remain those of the first.
  EXPECT_EQ(UpdateDocCatalogs(doc.get(), false), 8);
  const std::vector<std::string> lines = logs.TextsOf("tarvo");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0].rfind("ProcessDocInCatalog() failed. first x-local://db1/objects/0000/05.xml ", 0),
      0u)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("ProcessDocInCatalog() failed. second ", 0), 0u) << lines[1];
  EXPECT_NE(LastError().find("noSuchFunctionOne"), std::string::npos) << LastError();
  EXPECT_EQ(LastError().find("noSuchFunctionTwo"), std::string::npos) << LastError();
}

TEST_F(CatalogUpdateTest, BuildThatSavesAnotherDocumentCompletes) {
  // OnBuild saves a document of the same database: the walk holds no lock
  // meanwhile, so the nested update runs.
  static XmDoc* nested = nullptr;
  DocRef other = Person(6, "Bob");
  nested = other.get();
  class Saver : public BmObject {
   public:
    int CallMethod(uint64_t atom, VariantArray*, JsEnvironment*, const JsSourcePos&,
                   BmVariant*) override {
      if (atom != Atom("saveOther")) return 15;
      if (nested == nullptr) return 0;
      // The pointer is cleared before the nested update, because that update runs the same OnBuild
      // again. Saving 5 calls saveOther(), which saves 6, whose OnBuild finds no document left and
      // returns 0. Otherwise document 6 would be saved without end.
      XmDoc* other = std::exchange(nested, nullptr);  // once
      return UpdateDocCatalogs(other, false);
    }
  };
  auto* saver = new Saver();
  ASSERT_EQ(AppendGlobalScopeObject(saver), 0);
  // The test gives up its reference before the script calls the object, so from here on the global
  // scope has to keep it alive.
  saver->Release();
  MemoryCatalog* all = Catalog("all", "", R"~(<METHOD NAME="MatchDoc" EXPR="true"/>)~",
                               R"~(<METHOD NAME="OnBuild" EXPR="saveOther()"/>)~");
  DocRef doc = Person(5, "Ann");
  ASSERT_EQ(UpdateDocCatalogs(doc.get(), false), 0) << LastError();
  EXPECT_EQ(all->records.size(), 2u);
}

TEST_F(CatalogUpdateTest, DeletionRecordsAndHandlers) {
  // The form reader knows the deleted-documents catalog by its URL path.
  const std::string text =
      R"~(<QARSO-FORM CATALOG="1"><deleted><rec MULTIPLE="1"><id TYPE="integer"/>)~"
      R"~(<del_date TYPE="date"/></rec></deleted></QARSO-FORM>)~";
  // The form is read from this stream, so no file has to exist at the URL that marks it as the
  // deleted-documents catalog.
  Ref<TFile> stream = Ref<TFile>::Adopt(new TReadBufFile(text.data(), text.size()));
  XmForm* form = nullptr;
  ASSERT_EQ(FetchFormByUrl(Url("file:///qa_db_del_docs.xmd"), stream.get(), &form), 0)
      << LastError();
  XmCatalog* raw = nullptr;
  ASSERT_EQ(db_->RegisterCatalog(form, BmUrl(), &raw), 0) << LastError();
  ASSERT_TRUE(raw->form->deletedDocsCatalog);
  auto* deleted = static_cast<MemoryCatalog*>(raw);
  Catalog("ext", "",
          R"~(<METHOD NAME="MatchDocTypeExt" EXPR="true"/>)~"
          R"~(<METHOD NAME="OnBuildExt" EXPR="1"/>)~"
          R"~(<METHOD NAME="OnDeleteExt" EXPR="note('delext ' + SrcDocID)"/>)~",
          "");
  WriteForm("app.xmd",
            R"~(<QARSO-FORM><METHOD NAME="OnDeleteObjectDoc" )~"
            R"~(EXPR="note('deleted ' + SrcDocUrl + ' ' + SrcDocID)"/><app/></QARSO-FORM>)~");
  // Loaded for its effect: reading the form puts its OnDeleteObjectDoc method in place as the
  // handler for deleted documents.
  Form("app.xmd");
  // The handler sees the document-definition object only.
  Ref<EventProbe> doc_def = Ref<EventProbe>::Adopt(new EventProbe());
  SetDocDefObject(doc_def.get());
  const int status = RemoveDocFromCatalogs(Url("x-local://db1/objects/0000/05.xml"));
  // Cleared before the status is asserted. A failing assertion leaves the test at once, and the
  // global pointer would then outlast the local object.
  SetDocDefObject(nullptr);
  ASSERT_EQ(status, 0) << LastError();
  ASSERT_EQ(deleted->records.size(), 1u);
  // No document with this URL was created or stored, so the id 5 is derived from the file name
  // 05.xml.
  EXPECT_EQ(deleted->Field(0, "id"), "5");
  BmVariant when;
  ASSERT_EQ(deleted->records[0]->FindChildByName(Atom("del_date"))->GetValue(&when), 0);
  EXPECT_EQ(when.kind, kKindDate);
  // The handlers of the catalogs run before the application's handler.
  EXPECT_EQ(events,
            (std::vector<std::string>{"delext 5", "deleted x-local://db1/objects/0000/05.xml 5"}));
  // The handler is global and would otherwise stay in place for later tests.
  SetDeletedObjectDocHandler(nullptr);
}

TEST_F(CatalogUpdateTest, RebuildWalksTheObjectsFolder) {
  static std::vector<std::string>* progress = nullptr;
  std::vector<std::string> steps;
  progress = &steps;
  // Stands in for the web server (src/web), which sets the real hook in the program.
  GetTaskProgressHooks().start = [](const BmStr&) { progress->push_back("start"); };
  GetTaskProgressHooks().message = [](const BmStr& text) { progress->push_back(TextOfStr(text)); };
  GetTaskProgressHooks().finish = [] { progress->push_back("finish"); };
  MemoryCatalog* all = Catalog("all", "", R"~(<METHOD NAME="MatchDoc" EXPR="true"/>)~");
  all->needsRebuild = false;
  ScopedLogCapture logs;
  // Nothing flagged: nothing read, nothing logged, no EndRebuild.
  ASSERT_EQ(db_->RebuildCatalogs(0, 0), 0);
  EXPECT_EQ(all->endRebuilds, 0);
  // Flagged without an objects folder: flags cleared, no log line.
  all->needsRebuild = true;
  ASSERT_EQ(db_->RebuildCatalogs(0, 0), 0);
  EXPECT_FALSE(all->needsRebuild);
  EXPECT_EQ(all->endRebuilds, 1);
  EXPECT_TRUE(logs.All().empty());
  EXPECT_TRUE(steps.empty());

  WritePerson(5, "Ann");
  // An id beyond 32 bits: 2^32 is 0x100000000 and has to appear in the progress below as the
  // sixteen digits 0000000100000000. Cut to 32 bits it would become 0.
  WritePerson(int64_t{1} << 32, "Big");
  // A lone "<" is stored as it is and cannot be parsed. The rebuild has to log this file and go on
  // with the others.
  WritePerson(7, "<");
  dir_.WriteFile("db1/objects/readme.txt", "not an object");
  all->needsRebuild = true;
  ASSERT_EQ(db_->RebuildCatalogs(0, 0), 0);
  // The records are those of 5 and 2^32. The broken file costs one log line and does not keep the
  // catalog flagged, and readme.txt is passed over without a message.
  EXPECT_EQ(all->records.size(), 2u);
  EXPECT_FALSE(all->needsRebuild);
  const std::vector<std::string> tarvo = logs.TextsOf("tarvo");
  ASSERT_EQ(tarvo.size(), 1u);
  EXPECT_EQ(tarvo[0].rfind("Unable to open document x-local://db1/objects/0000/07.xml : ", 0), 0u)
      << tarvo[0];
  const std::vector<std::string> qarso = logs.TextsOf("qarso");
  ASSERT_EQ(qarso.size(), 1u);
  EXPECT_EQ(qarso[0].rfind("Finished rebuilding catalogs: ", 0), 0u);
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps.front(), "start");
  EXPECT_EQ(steps.back(), "finish");
  EXPECT_NE(std::find(steps.begin(), steps.end(), "0000000100000000"), steps.end());
  EXPECT_NE(std::find(steps.begin(), steps.end(), "5"), steps.end());

  // A stop during the walk still ends the rebuild but keeps the flag.
  GetCatalogRebuildHooks().stop_requested = [] { return true; };
  all->needsRebuild = true;
  ASSERT_EQ(db_->RebuildCatalogs(0, 0), 0);
  // The stopped walk still returns 0, so the flag is what tells that the catalog is incomplete and
  // has to be rebuilt again.
  EXPECT_TRUE(all->needsRebuild);
  // One end for the missing folder, one for the full walk and one for the stopped walk; the first
  // call, with nothing flagged, added none.
  EXPECT_EQ(all->endRebuilds, 3);

  ObjectModel = true;
  // With the object model on, the rebuild is refused with status 3 although the catalog is still
  // flagged.
  EXPECT_EQ(db_->RebuildCatalogs(0, 0), 3);
}

}  // namespace
