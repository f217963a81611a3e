// Deleting documents through the real FetchDoc, SaveDoc and URL schemes,
// with object types served by a storage double that logs every call.
#include "documents/doc_delete.h"

#include <filesystem>
#include <fstream>
#include <map>

#include "base/bm_block.h"
#include "base/status_code.h"
#include "catalog_fixture.h"
#include "documents/save_hooks.h"
#include "elements/element_settings.h"
#include "elements/xm_string.h"
#include "storage/db_url_schemes.h"
#include "storage/object_doc_url.h"
#include "storage/storage_provider_lookup.h"
#include "support/log_capture.h"
#include "support/variant_values.h"

namespace fs = std::filesystem;

namespace {

// Documents as field texts by URL, large fields by id; every call logged
// as "<op> <store name> ...".
class LoggingStore : public XmStorageProvider {
 public:
  // Ends each log entry, so one log shared by several stores shows both the order of the calls and
  // which store took them.
  std::string name;
  // Borrowed, not owned. It must be set before the first logged call, because Note writes through
  // it directly.
  std::vector<std::string>* log = nullptr;
  XmForm* form = nullptr;
  std::map<std::string, std::map<std::string, std::string>> docs;
  std::map<std::string, std::pair<uint64_t, uint64_t>> bodies;  // url: field id, size
  std::map<uint64_t, std::string> large;
  // Starts well away from field 7 of StorePerson, so a test can tell a newly assigned id from the
  // source document's own.
  uint64_t nextId = 100;
  // A nonzero value is the status PutDoc answers with instead of storing the document.
  int failPut = 0;

  void Note(const std::string& text) { log->push_back(text + " " + name); }

  // Builds the document from the stored texts, or answers 4 for a URL it does not hold. The form
  // is bound first because the values go into the children found by name under the top element.
  // Field names in docs must therefore be names the form declares.
  int LoadDoc(XmDoc* doc, const DocLoadOptions&) override {
    const std::string url = TextOfStr(doc->Url.ToText());
    auto it = docs.find(url);
    if (it == docs.end()) return 4;
    if (int status = doc->BindForm(form, 0)) return status;
    for (const auto& [field, text] : it->second) {
      XmElem* child = doc->TopElem()->FindChildByName(Atom(field.c_str()));
      if (int status = child->SetValueFromText(BmStr::FromText(text.c_str()))) return status;
    }
    // The body arrives as id and size with an empty value. Whoever needs its bytes has to ask
    // LoadLargeField for them, which is what makes copying a large field visible in these tests.
    if (auto body = bodies.find(url); body != bodies.end()) {
      auto* element = static_cast<XmString*>(doc->TopElem()->FindChildByName(Atom("body")));
      element->LargeFieldId = body->second.first;
      element->ValueSize = body->second.second;
      element->Value = BmStr();
    }
    return 0;
  }
  // Logs before looking at failPut, so a refused save still leaves its "put" entry but changes
  // neither docs nor bodies. Saving over an existing URL replaces the fields one by one and keeps
  // those the new document lacks.
  int PutDoc(XmDoc* doc) override {
    const std::string url = TextOfStr(doc->Url.ToText());
    Note("put " + url);
    if (failPut) return failPut;
    auto& fields = docs[url];
    for (XmElem* child : doc->TopElem()->Children) {
      if (TextOfStr(child->Name()) == "body") {
        auto* body = static_cast<XmString*>(child);
        // An id of 0 means the body has no large field, so nothing is recorded for it.
        if (body->LargeFieldId != 0) bodies[url] = {body->LargeFieldId, body->ValueSize};
        continue;
      }
      BmStr text;
      child->GetValueText(&text);
      fields[TextOfStr(child->Name())] = TextOfStr(text);
    }
    return 0;
  }
  // Marks a strict deletion with "!" in the log and succeeds for unknown URLs too. Large fields
  // are left alone here, so a "deleteLarge" entry proves that the deleting code asked for that
  // separately.
  int DeleteDoc(const BmUrl& url, XmDoc*, uint8_t strict) override {
    Note("delete" + std::string(strict ? "!" : "") + " " + TextOfStr(url.ToText()));
    docs.erase(TextOfStr(url.ToText()));
    return 0;
  }
  // Looks up by field id alone and ignores the URL, so documents naming the same id in one store
  // share the same bytes.
  int LoadLargeField(const BmUrl&, uint64_t id, const BmStr&, uint64_t, BmBlock* out) override {
    auto it = large.find(id);
    if (it == large.end()) return 4;
    uint64_t written = 0;
    return out->Write(it->second.data(), it->second.size(), &written);
  }
  // Id 0 asks for a new field and takes the next number. Any other id is kept and its bytes are
  // replaced. The entry is logged once the id is known, so the log shows the final number.
  int PutLargeField(const BmUrl&, const BmStr&, uint64_t id, TFile* stream, const BmStr&,
                    uint64_t* new_id) override {
    BmBlock bytes;
    if (int status = stream->ReadAllTo(&bytes)) return status;
    *new_id = id != 0 ? id : nextId++;
    large[*new_id] = std::string(reinterpret_cast<const char*>(bytes.data), bytes.size);
    Note("putLarge " + std::to_string(*new_id));
    return 0;
  }
  int DeleteLargeField(const BmUrl&, uint64_t id) override {
    Note("deleteLarge " + std::to_string(id));
    large.erase(id);
    return 0;
  }
};

// LoadDoc and PutDoc pick out the large field by the name "body", so renaming it here means
// changing both.
const char kPersonForm[] = R"(<QARSO-FORM><person><id TYPE="integer"/><name TYPE="string"/>)"
                           R"(<body TYPE="string" LARGE="1" EXT-DATA="1"/></person></QARSO-FORM>)";

// Sets up two databases, "db" with persons and "trash" with trash objects, each served by its own
// store. Both stores write to log_, so a test can compare the whole sequence of calls across them
// with one expected list.
class DocDeleteTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    registry_->dataDir = BmStr::FromText((dir_.path() / "data").c_str());
    RegisterUrlSchemes();
    // Kept so that TearDown can put back hooks a test has replaced.
    saved_save_hooks_ = GetSaveHooks();
    WriteForm("person.xmd", kPersonForm);
    // The form has to be in the store before AddType runs, since AddType copies it into the type
    // entry.
    for (LoggingStore* store : {&db_store_, &trash_store_}) {
      store->log = &log_;
      store->form = Form("person.xmd");
    }
    db_store_.name = "db";
    trash_store_.name = "trash";
    AddType("db", "person", &db_store_);
    AddType("trash", "trash_object", &trash_store_);
    registry_->ObtainDbSpec(BmStr::FromText("db"))->data = true;
    registry_->ObtainDbSpec(BmStr::FromText("trash"))->data = true;
    LargeFieldsMode = true;
  }
  // Undoes the process-wide settings before the base class takes the catalog down. Otherwise a
  // hook or LargeFieldsMode set here would reach the tests that run next.
  void TearDown() override {
    GetDeleteHooks() = DeleteHooks();
    GetSaveHooks() = saved_save_hooks_;
    LargeFieldsMode = false;
    CatalogTest::TearDown();
  }
  // The ASSERT leaves only this helper, not the calling test, so a failed append is reported while
  // the test runs on.
  void AddType(const char* db, const char* type_name, LoggingStore* store) {
    auto* type = new ObjectTypeEntry;
    type->name = Atom(type_name);
    type->form = store->form;
    type->provider = store;
    ASSERT_EQ(Db(db)->objectTypes.Append(type), 0);
  }
  // Called only by tests that want a trash copy.
  void UseTrash() {
    XmDbSpec* spec = registry_->ObtainDbSpec(BmStr::FromText("db"));
    spec->useTrash = true;
    spec->trashText = BmStr::FromText("trash");
  }
  // A stored person with a large body of 300 bytes (field 7).
  std::string StorePerson(const BmVariant& id) {
    BmUrl url;
    MakeObjectDocUrl(&url, BmStr::FromText("db"), BmStr::FromText("person"), id);
    const std::string text = TextOfStr(url.ToText());
    // The key comes from the id passed in, but the id field is "5" for every person.
    db_store_.docs[text] = {{"id", "5"}, {"name", "anna"}};
    db_store_.bodies[text] = {7, 300};
    // Each call puts field 7 back, even if an earlier deletion in the same test removed it.
    db_store_.large[7] = std::string(300, 'b');
    return text;
  }

  std::vector<std::string> log_;
  LoggingStore db_store_;
  LoggingStore trash_store_;
  SaveHooks saved_save_hooks_;
};

// The trash is switched on here, yet the strict flag must win: the log holds the two deletions,
// document before large field, and no "put".
TEST_F(DocDeleteTest, PhysicalDeletionNeverWritesTrash) {
  ObjectModel = true;
  UseTrash();
  const std::string url = StorePerson(IntValue(5));
  ASSERT_OK(DeleteDoc(Url(url.c_str()), true, nullptr, false));
  EXPECT_EQ(log_, (std::vector<std::string>{"delete! " + url + " db", "deleteLarge 7 db"}));
  EXPECT_TRUE(trash_store_.docs.empty());
}

// The copy must be complete before the source is touched: large field, trash document, then the
// two deletions. The body is field 7 in "db" but 100 in "trash", because that store assigns its
// own number.
TEST_F(DocDeleteTest, TrashCopyIsSavedFirstWithItsOwnLargeFields) {
  ObjectModel = true;
  UseTrash();
  // Static so that the lambda can use it without a capture, and therefore cleared by hand.
  static std::vector<std::string> invalidated;
  invalidated.clear();
  GetSaveHooks().invalidate_lds_query_cache = [](const BmUrl& url) {
    invalidated.push_back(TextOfStr(url.ToText()));
  };
  const std::string url = StorePerson(IntValue(5));
  // The trash document keeps the number of the original, 5, written as sixteen hex digits.
  const std::string trash_url = "x-db-obj://trash/trash_object/0x0000000000000005.xml";
  ASSERT_OK(DeleteDoc(Url(url.c_str()), false, nullptr, false));
  EXPECT_EQ(log_, (std::vector<std::string>{"putLarge 100 trash", "put " + trash_url + " trash",
                                            "delete " + url + " db", "deleteLarge 7 db"}));
  EXPECT_EQ(trash_store_.docs[trash_url]["name"], "anna");
  EXPECT_EQ(trash_store_.large[100], std::string(300, 'b'));
  // The trash copy's save drops its own URL's results first.
  ASSERT_GE(invalidated.size(), 2u);
  // Only the last two entries are compared, because the copy's save adds entries of its own before
  // them.
  EXPECT_EQ(std::vector<std::string>(invalidated.end() - 2, invalidated.end()),
            (std::vector<std::string>{url, "x-db-obj://trash/trash_object/0.xml"}));

  // A trash copy that cannot be saved stops the deletion: nothing is lost.
  log_.clear();
  // Storing a second person also restores field 7, which the deletion above removed, so the count
  // below is a real check.
  const std::string other = StorePerson(IntValue(6));
  trash_store_.failPut = 6;
  EXPECT_NE(DeleteDoc(Url(other.c_str()), false, nullptr, false), 0);
  EXPECT_EQ(db_store_.docs.count(other), 1u);
  EXPECT_EQ(db_store_.large.count(7), 1u);
  // The bare word matches plain, strict and large field deletions alike.
  for (const std::string& line : log_) EXPECT_EQ(line.find("delete"), std::string::npos) << line;
}

TEST_F(DocDeleteTest, RefusedDeletionsAnswerAccessDenied) {
  ObjectModel = true;
  const std::string url = StorePerson(IntValue(5));
  // Counts the calls of the hook; its address also serves as the transaction below.
  static int checks = 0;
  checks = 0;
  // Stands in for the request layer (src/request), which sets the real hook in the program.
  GetDeleteHooks().check_write_access = [](BmObject*, const BmUrl&, XmDoc*, bool deleting) {
    ++checks;
    // Refuses deletions only; other writes would pass.
    return !deleting;
  };
  BmObject* transaction = reinterpret_cast<BmObject*>(&checks);  // only passed through
  EXPECT_EQ(DeleteDoc(Url(url.c_str()), false, transaction, false), 19);
  EXPECT_EQ(GetStatusText(19).Text(), std::string("Access is denied"));
  EXPECT_EQ(db_store_.docs.count(url), 1u);
  // A remote URL is checked too, before the remote provider is asked.
  static LoggingStore* remote = nullptr;
  LoggingStore remote_store;
  remote_store.log = &log_;
  remote_store.name = "remote";
  remote = &remote_store;
  GetStorageProviderInstances().remote = remote;
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetDocumentAppHooks().lds_client_mode = [] { return true; };
  // Together with client mode, this sends the deletion to the remote provider instead of
  // db_store_.
  registry_->ObtainDbSpec(BmStr::FromText("db"))->shared = true;
  EXPECT_EQ(DeleteDoc(Url(url.c_str()), false, transaction, false), 19);
  // All stores share this log, so an empty one shows that neither the local nor the remote store
  // was reached by either refused call.
  EXPECT_TRUE(log_.empty());
  // Without a transaction nothing is checked; the remote provider alone deletes.
  checks = 0;
  ASSERT_OK(DeleteDoc(Url(url.c_str()), false, nullptr, false));
  EXPECT_EQ(checks, 0);
  // There is no "deleteLarge" entry: for a remote database the large fields are not deleted from
  // this side.
  EXPECT_EQ(log_, (std::vector<std::string>{"delete " + url + " remote"}));
}

// CopyDocToTrash called directly answers 3 for a text id, while DeleteDoc with the trash on still
// succeeds and leaves a trash document named after that id.
TEST_F(DocDeleteTest, StringIdsDeleteButCopyDocToTrashRefusesThem) {
  ObjectModel = true;
  UseTrash();
  BmVariant id;
  id.SetText("anna");
  const std::string url = StorePerson(id);
  EXPECT_EQ(CopyDocToTrash(Url(url.c_str()), BmStr::FromText("trash")), 3);
  ASSERT_OK(DeleteDoc(Url(url.c_str()), false, nullptr, false));
  EXPECT_EQ(db_store_.docs.count(url), 0u);
  EXPECT_EQ(trash_store_.docs.count("x-db-obj://trash/trash_object/anna.xml"), 1u);
}

// The document is a real file that is deleted on disk, while the trash copy's save lands in the
// double. That is why the log holds a "put" but no "delete", and the deletion is checked with
// fs::exists.
TEST_F(DocDeleteTest, PlainFilesWithoutObjectModel) {
  // The old-style trash copy goes through the file provider's road.
  LoggingStore files;
  files.log = &log_;
  files.name = "files";
  GetStorageProviderInstances().file = &files;
  UseTrash();
  BmUrl url;
  // Old-style paths split the decimal id: 105 gives folder 0001 (105 / 100) and file 05 (the
  // remainder).
  MakeOldStyleObjectUrl(&url, BmStr::FromText("db"), 105);
  BmStr path;
  ASSERT_OK(url.ToFilePath(&path));
  fs::create_directories(fs::path(TextOfStr(path)).parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // deleted.
  std::ofstream(TextOfStr(path)) << "<person><id>105</id></person>";

  ASSERT_OK(DeleteDoc(url, false, nullptr, false));
  EXPECT_FALSE(fs::exists(TextOfStr(path)));
  EXPECT_EQ(log_, (std::vector<std::string>{"put x-local://trash/objects/0001/05.xml files"}));

  // Strict (physical) deletions skip the trash.
  log_.clear();
  // Written again because the deletion above removed it.
  std::ofstream(TextOfStr(path)) << "<person><id>105</id></person>";
  ASSERT_OK(DeleteDoc(url, true, nullptr, false));
  EXPECT_FALSE(fs::exists(TextOfStr(path)));
  EXPECT_TRUE(log_.empty());

  // A trash copy that cannot be saved keeps the document, and says so.
  std::ofstream(TextOfStr(path)) << "<person><id>105</id></person>";
  files.failPut = 6;
  ScopedLogCapture capture;
  EXPECT_NE(DeleteDoc(url, false, nullptr, false), 0);
  EXPECT_TRUE(fs::exists(TextOfStr(path)));
  ASSERT_EQ(capture.TextsOf("").size(), 1u);
  // rfind with position 0 tests for a prefix, so the message may go on after the URL.
  EXPECT_EQ(capture.TextsOf("")[0].rfind(
                "Unable to copy document to trash, not deleted: x-local://db/objects/0001/05.xml",
                0),
            0u)
      << capture.TextsOf("")[0];
}

}  // namespace
