// The main road of the own index: a save of a document of an "FTI" database
// writes its queue file, the application's indexing thread takes it and a
// search finds the document; deletions, damaged entries and the start-up
// rebuild of a marked index.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app_fixture.h"
#include "app/app_service_hooks.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "base/wide_lower_case_map.h"
#include "documents/doc_delete.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "fulltext/ft_index.h"
#include "fulltext/ft_queue.h"
#include "fulltext/ft_task.h"
#include "fulltext/fulltext_install.h"
#include "storage/catalog_kinds.h"
#include "storage/catalog_update.h"
#include "storage/storage_hooks.h"
#include "documents/storage_services.h"
#include "documents/xm_storage_provider.h"
#include "documents/xm_doc_script.h"
#include "elements/object_model_hooks.h"
#include "elements/storage_provider_face.h"
#include "storage/db_url_schemes.h"
#include "storage/object_doc_url.h"
#include "storage/own_ft_search.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "support/log_capture.h"
#include "xdb/xdb_storage.h"
#include "xquery/xquery_install.h"
#include "app/app_query_hooks.h"

namespace fs = std::filesystem;

namespace {

constexpr char kNoteForm[] = R"(<QARSO-FORM><note><id TYPE="integer"/>)"
                             R"(<Title TYPE="string" FT="1"/><body TYPE="string"/>)"
                             R"(</note></QARSO-FORM>)";

class FtTaskTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    AppTest::SetUpTestSuite();
    ASSERT_EQ(LoadLowerCaseMapping(), 0);  // as the program loads it at start
  }
  std::string Logged() const {
    std::string text;
    for (const auto& line : log_.All()) text += line.log + "|" + line.text + "\n";
    return text;
  }
  void SetUp() override {
    AppTest::SetUp();
    saved_search_ = GetOwnFtSearchHooks();
    saved_delete_ = GetDeleteHooks();
    saved_catalog_ = GetCatalogUpdateHooks();
    saved_host_mode_ = HostOutputMode.load();
    HostOutputMode = 1;  // host messages become lines of the default log
    saved_services_ = GetStorageServices();
    saved_providers_ = GetStorageProviderHooks();
    saved_object_hooks_ = GetObjectModelHooks();
    saved_doc_script_ = GetDocScriptHooks();
    InstallStorageHooks();  // plain files store the old-style documents
    GetFormSourceHooks().check_design_db = nullptr;  // the form is a plain file
    ASSERT_OK(RegisterUrlSchemes());
    InstallFullText();
    FtRebuildDelayMs = 0;
    dir_.WriteFile("note.xmd", kNoteForm);
  }
  void TearDown() override {
    app_->FlushAll();
    if (catalog_db_ != nullptr) {
      // The database keeps its catalogs for the life of a process; the
      // test gives them back.
      for (uint64_t j = 0; j < catalog_db_->catalogs.Count(); ++j) {
        catalog_db_->catalogs.At(j)->Release();
      }
      ClearCatalogKinds();
    }
    ObjectModel = false;
    GetOwnFtSearchHooks() = saved_search_;
    GetDeleteHooks() = saved_delete_;
    GetCatalogUpdateHooks() = saved_catalog_;
    HostOutputMode = saved_host_mode_;
    GetStorageServices() = saved_services_;
    GetStorageProviderHooks() = saved_providers_;
    GetObjectModelHooks() = saved_object_hooks_;
    GetDocScriptHooks() = saved_doc_script_;
    FtRebuildDelayMs = 5000;
    AppTest::TearDown();
  }

  // Obtaining the "FTI" database opens its index and starts the thread.
  FtIndex* Start(const std::string& more_settings = "") {
    SetSettings("FTI: ftdb\r\n" + more_settings);
    EXPECT_OK(app_->ReadDbSettings());
    XmDbSpec* spec = app_->ObtainDbSpec(Str("ftdb"));
    spec->storageDir = Str(Path("ftdb"));
    spec->data = true;
    XmDb* db = nullptr;
    EXPECT_OK(app_->ObtainDb(Str("ftdb"), &db));
    EXPECT_NE(app_->ftTask, nullptr);
    return static_cast<FtIndex*>(db->ownFtIndex);
  }
  static BmUrl NoteUrl(int64_t id) {
    BmUrl url;
    MakeOldStyleObjectUrl(&url, Str("ftdb"), id);
    return url;
  }
  int Save(int64_t id, const std::string& title, const std::string& body) {
    XmForm* form = nullptr;
    if (int status = FetchFormByUrl(FileUrl("note.xmd"), nullptr, &form)) return status;
    XmDoc* raw = nullptr;
    if (int status = CreateNewDoc(form, &raw, false, NoteUrl(id))) return status;
    Ref<XmDoc> doc = Ref<XmDoc>::Adopt(raw);
    XmElem* top = doc->TopElem();
    EXPECT_OK(top->FindChildByName(Atom("Title"))->SetValueFromText(Str(title)));
    EXPECT_OK(top->FindChildByName(Atom("body"))->SetValueFromText(Str(body)));
    return SaveDoc(doc.get());
  }
  static uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

  std::vector<uint64_t> Search(FtIndex* index, const char* query) {
    std::vector<uint64_t> ids;
    EXPECT_OK(index->Search(Str(query), &ids)) << query;
    return ids;
  }
  // Waits (generously) until the query answers want.
  bool WaitFor(FtIndex* index, const char* query, const std::vector<uint64_t>& want) {
    for (int i = 0; i < 1200; ++i) {
      if (Search(index, query) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForLine(const char* log, const std::string& prefix) {
    for (int i = 0; i < 1200; ++i) {
      for (const std::string& line : log_.TextsOf(log)) {
        if (line.rfind(prefix, 0) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForFile(const std::string& name, bool present) {
    for (int i = 0; i < 1200 && fs::exists(dir_.path() / name) != present; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fs::exists(dir_.path() / name) == present;
  }
  // A task without a thread: saves queue their entries, nobody takes them.
  void HoldQueues() {
    auto state = std::make_shared<FtTaskState>();
    state->application = app_.get();
    app_->ftTask = new FtTaskHandle(state);
  }
  // Now the real thread takes the queued entries.
  void ReleaseQueues() {
    std::lock_guard<std::mutex> guard(app_->ftTaskLock);
    delete app_->ftTask;
    app_->ftTask = StartFtTask(app_.get());
    ASSERT_NE(app_->ftTask, nullptr);
  }

  ScopedLogCapture log_;
  XmDb* catalog_db_ = nullptr;  // its catalogs are released at the end

 private:
  OwnFtSearchHooks saved_search_;
  DeleteHooks saved_delete_;
  CatalogUpdateHooks saved_catalog_;
  int saved_host_mode_ = 0;
  StorageServices saved_services_;
  StorageProviderHooks saved_providers_;
  ObjectModelHooks saved_object_hooks_;
  DocScriptHooks saved_doc_script_;
};

TEST_F(FtTaskTest, SavedDocumentsBecomeSearchableAndDeletedOnesDisappear) {
  FtIndex* index = Start();
  ASSERT_NE(index, nullptr);
  ASSERT_OK(Save(42, "Quarterly Report", "Hello, World. Revenue x+y"));
  ASSERT_OK(Save(1234567, "Minutes", "hello budget"));
  EXPECT_TRUE(WaitFor(index, "hello", {42, 1234567})) << Logged();
  EXPECT_EQ(Search(index, "revenue"), std::vector<uint64_t>{42});
  // The capitalised field is found by its lower-cased query.
  EXPECT_EQ(Search(index, "[Title=Minutes]"), std::vector<uint64_t>{1234567});

  // A second save replaces the words.
  ASSERT_OK(Save(42, "Quarterly Report", "farewell"));
  EXPECT_TRUE(WaitFor(index, "farewell", {42}));
  EXPECT_EQ(Search(index, "revenue"), std::vector<uint64_t>{});

  ASSERT_OK(DeleteDoc(NoteUrl(42), true, nullptr, false));
  EXPECT_TRUE(WaitFor(index, "farewell", {}));
  EXPECT_TRUE(WaitFor(index, "hello", {1234567}));
}

TEST_F(FtTaskTest, QueueFilesHoldTheSortedWordsUntilTheThreadTakesThem) {
  HoldQueues();
  FtIndex* index = Start();
  ASSERT_NE(index, nullptr);
  ASSERT_OK(Save(42, "A", "zeta alpha beta alpha"));
  ASSERT_OK(Save(42, "A", "gamma alpha"));  // one entry, the second list
  EXPECT_EQ(dir_.ReadFile("ftdb/ft/queue/000042.xts"), "%title=a\r\nalpha\r\ngamma\r\n");
  ASSERT_OK(Save(1234567, "B", "doomed words"));
  EXPECT_TRUE(fs::exists(dir_.path() / "ftdb/ft/queue/1234567.xts"));
  // Saved, then deleted before the thread ran: the deletion takes the
  // pending update with it, so the document is never indexed.
  ASSERT_OK(DeleteDoc(NoteUrl(1234567), true, nullptr, false));
  EXPECT_FALSE(fs::exists(dir_.path() / "ftdb/ft/queue/1234567.xts"));
  EXPECT_EQ(dir_.ReadFile("ftdb/ft/del_queue/1234567.xts"), "");
  // Too many words: nothing is queued.
  std::string many;
  for (int i = 0; i < 6001; ++i) many += "w" + std::to_string(i) + " ";
  ASSERT_OK(Save(43, "C", many));
  EXPECT_FALSE(fs::exists(dir_.path() / "ftdb/ft/queue/000043.xts"));

  ReleaseQueues();
  EXPECT_TRUE(WaitFor(index, "alpha", {42}));
  EXPECT_TRUE(WaitForFile("ftdb/ft/del_queue/1234567.xts", false));
  EXPECT_EQ(Search(index, "doomed"), std::vector<uint64_t>{});
  EXPECT_EQ(Search(index, "gamma"), std::vector<uint64_t>{42});
  EXPECT_EQ(Search(index, "zeta"), std::vector<uint64_t>{});
}

// Queued entries are applied in runs, each in one batch of the index: the
// chunks and the directory are written once per run, not once per
// document, and every entry is removed once its run has ended.
TEST_F(FtTaskTest, AQueueRunOfManyDocumentsIsIndexedInOneBatch) {
  FtIndex* index = Start();
  ASSERT_NE(index, nullptr);
  // The new index's start-up rebuild is over once the stamp is written;
  // then the thread stops and the saves below only queue their entries.
  ASSERT_TRUE(WaitForFile("ftdb/ft/stamp", true));
  {
    std::lock_guard<std::mutex> guard(app_->ftTaskLock);
    delete app_->ftTask;
    auto state = std::make_shared<FtTaskState>();
    state->application = app_.get();
    app_->ftTask = new FtTaskHandle(state);
  }
  constexpr int kDocs = 300;  // more than one run
  std::vector<uint64_t> all;
  for (int i = 1; i <= kDocs; ++i) {
    ASSERT_OK(Save(i, "T", "common w" + std::to_string(i) + "z" + (i % 2 == 0 ? " even" : "")));
    all.push_back(static_cast<uint64_t>(i));
  }
  ASSERT_OK(DeleteDoc(NoteUrl(7), true, nullptr, false));  // its update entry goes too
  all.erase(std::find(all.begin(), all.end(), 7u));
  // A stamp later than every folder: the restarted thread's catch-up reads
  // none of them, so the queue alone indexes the documents.
  dir_.WriteFile("ftdb/ft/stamp", "9000000000000000000");
  uint64_t flushes_before = 0;
  {
    std::lock_guard<std::mutex> guard(index->lock);
    flushes_before = index->stats.cacheFlushes;
  }
  ReleaseQueues();
  EXPECT_TRUE(WaitFor(index, "common", all)) << Logged();
  EXPECT_TRUE(WaitForFile("ftdb/ft/del_queue/000007.xts", false));
  EXPECT_EQ(Search(index, "w300z"), std::vector<uint64_t>{300});
  EXPECT_EQ(Search(index, "w7z"), std::vector<uint64_t>{});
  EXPECT_EQ(Search(index, "even").size(), static_cast<size_t>(kDocs / 2));
  for (int i = 0; i < 1200 && !fs::is_empty(dir_.path() / "ftdb/ft/queue"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(fs::is_empty(dir_.path() / "ftdb/ft/queue"));
  std::lock_guard<std::mutex> guard(index->lock);
  EXPECT_FALSE(index->InBatch());
  // One deletion run and two update runs; one batch per document would
  // have been about 300.
  EXPECT_LE(index->stats.cacheFlushes - flushes_before, 3u);
}

TEST_F(FtTaskTest, AFailingQueueWriteIsReported) {
  HoldQueues();
  ASSERT_NE(Start(), nullptr);
  fs::remove_all(dir_.path() / "ftdb/ft/queue");
  dir_.WriteFile("ftdb/ft/queue", "a file where the folder was");
  // The old-style road stores and catalogues in one operation: the stored
  // document stays, and the failed queue write is logged.
  ASSERT_OK(Save(42, "A", "words"));
  const auto lines = log_.TextsOf("");
  ASSERT_EQ(lines.size(), 1u) << Logged();
  EXPECT_EQ(lines[0].rfind("Unable to queue document for FT processing: ", 0), 0u) << lines[0];
  // The save hook of the object road answers the failure itself.
  XmForm* form = nullptr;
  ASSERT_OK(FetchFormByUrl(FileUrl("note.xmd"), nullptr, &form));
  XmDoc* raw = nullptr;
  ASSERT_OK(CreateNewDoc(form, &raw, false, NoteUrl(43)));
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(raw);
  EXPECT_NE(GetSaveHooks().ft_queue_doc_update(doc.get()), 0);
}

TEST_F(FtTaskTest, DamagedAndForeignEntriesDoNotStopTheThread) {
  FtIndex* index = Start();
  ASSERT_NE(index, nullptr);
  // Written once the thread serves its queues (the start's check of the
  // entries left before it is over), so they reach it as they are.
  ASSERT_OK(Save(11, "First", "before"));
  EXPECT_TRUE(WaitFor(index, "before", {11}));
  dir_.WriteFile("ftdb/ft/queue/12.xts", "short\r\nname\r\n\r\nignored\r\n");
  dir_.WriteFile("ftdb/ft/queue/12.XTS", "upper\r\n");
  dir_.WriteFile("ftdb/ft/queue/12a.xts", "letters\r\n");
  dir_.WriteFile("ftdb/ft/queue/.xts", "bare\r\n");
  // A word too long for a chunk fails in the index every time.
  dir_.WriteFile("ftdb/ft/queue/000013.xts", std::string(5000, 'w') + "\r\n");
  // More lines than any saved document has: unreadable.
  std::string lines;
  for (int i = 0; i < 6001; ++i) lines += "w" + std::to_string(i) + "\r\n";
  dir_.WriteFile("ftdb/ft/queue/000015.xts", lines);
  ASSERT_OK(Save(14, "Later", "afterwards"));  // its entry wakes the thread
  EXPECT_TRUE(WaitFor(index, "short", {12}));
  EXPECT_EQ(Search(index, "ignored"), std::vector<uint64_t>{});
  EXPECT_TRUE(WaitForLine("", "FT error: "));
  // Both set aside (the failing one after its attempts); later entries are
  // still indexed.
  EXPECT_TRUE(WaitForFile("ftdb/ft/queue/000015.xts.failed", true));
  EXPECT_TRUE(WaitForFile("ftdb/ft/queue/000013.xts.failed", true));
  EXPECT_TRUE(WaitFor(index, "afterwards", {14}));
  for (const char* kept : {"12.XTS", "12a.xts", ".xts"}) {
    EXPECT_TRUE(fs::exists(dir_.path() / "ftdb/ft/queue" / kept)) << kept;
  }
}

// Entries an earlier process left as a kill cut its saves short: the
// thread's start sets each to the stored document before applying it. A
// save that never stored leaves nothing, a rewrite that never stored keeps
// the old words, a deletion that never removed keeps the document.
TEST_F(FtTaskTest, EntriesLeftBeforeTheStartAnswerWhatIsStored) {
  HoldQueues();
  FtIndex* index = Start();
  ASSERT_NE(index, nullptr);
  ASSERT_OK(Save(5, "Five", "apple"));
  dir_.WriteFile("ftdb/ft/queue/000005.xts", "banana\r\n");
  ASSERT_OK(Save(6, "Six", "pear"));
  dir_.WriteFile("ftdb/ft/del_queue/000006.xts", "");
  dir_.WriteFile("ftdb/ft/queue/000009.xts", "ghost\r\n");
  ReleaseQueues();
  EXPECT_TRUE(WaitFor(index, "apple", {5}));
  EXPECT_TRUE(WaitFor(index, "pear", {6}));
  EXPECT_TRUE(WaitForFile("ftdb/ft/queue/000009.xts", false));
  EXPECT_TRUE(WaitForFile("ftdb/ft/del_queue/000009.xts", false));
  EXPECT_EQ(Search(index, "banana"), std::vector<uint64_t>{});
  EXPECT_EQ(Search(index, "ghost"), std::vector<uint64_t>{});
  EXPECT_TRUE(WaitForLine("", "Full-text queue of ")) << Logged();
}

// A store that refuses the document, after the save wrote its entry.
class RefusingProvider : public XmStorageProvider {
 public:
  int PutDoc(XmDoc*) override { return RaiseError("The store refuses the document"); }
};

XmStorageProvider* RefusingProviderOf(const BmUrl&) {
  static RefusingProvider provider;
  return &provider;
}

// The running thread: a save whose store fails leaves the index with what
// is stored, neither the words of the rewrite nor a document never stored.
TEST_F(FtTaskTest, ASaveWhoseStoreFailsLeavesTheIndexAsStored) {
  FtIndex* index = Start();
  ASSERT_NE(index, nullptr);
  ASSERT_OK(Save(5, "Five", "apple"));
  EXPECT_TRUE(WaitFor(index, "apple", {5}));
  auto* const real = GetStorageServices().get_storage_provider;
  GetStorageServices().get_storage_provider = &RefusingProviderOf;
  const int refused = Save(5, "Five", "banana");
  ASSERT_NE(refused, 0);
  // The save's own error is the one its caller sees.
  const BmStr failure = GetFailureText(refused);
  EXPECT_NE(std::string(failure.Text(), failure.length).find("The store refuses"),
            std::string::npos);
  EXPECT_NE(Save(6, "Six", "cherry"), 0);
  GetStorageServices().get_storage_provider = real;
  ASSERT_OK(Save(7, "Seven", "date"));
  EXPECT_TRUE(WaitFor(index, "date", {7})) << Logged();
  EXPECT_TRUE(WaitForFile("ftdb/ft/queue/000005.xts", false));
  EXPECT_TRUE(WaitForFile("ftdb/ft/queue/000006.xts", false));
  EXPECT_TRUE(WaitForFile("ftdb/ft/del_queue/000006.xts", false));
  EXPECT_EQ(Search(index, "banana"), std::vector<uint64_t>{});
  EXPECT_EQ(Search(index, "cherry"), std::vector<uint64_t>{});
  EXPECT_EQ(Search(index, "apple"), std::vector<uint64_t>{5});
}

TEST_F(FtTaskTest, MarkedIndexIsRebuiltFromTheObjectsFolderAtStart) {
  FtIndex* index = Start();
  ASSERT_NE(index, nullptr);
  ASSERT_OK(Save(5, "Five", "apple"));
  ASSERT_OK(Save(6, "Six", "apple pear"));
  ASSERT_OK(Save(7, "Seven", "pear"));
  EXPECT_TRUE(WaitFor(index, "pear", {6, 7}));
  EXPECT_TRUE(WaitFor(index, "apple", {5, 6}));
  {
    std::lock_guard<std::mutex> guard(index->lock);
    for (uint64_t id : {5, 6, 7}) ASSERT_OK(index->DeleteDoc(id));
  }
  app_->FlushAll();
  EXPECT_TRUE(WaitForLine("qarso", "Finished rebuilding FT index: ")) << Logged();

  // The next start finds the marker: documents before it are passed over,
  // the one it names is indexed again. The store stamp claims every change
  // so far (the saves above included): the folders older than it are not
  // read again, so 5, taken out of the index behind its back, stays out.
  dir_.WriteFile("ftdb/ft/rebuild", Text(NoteUrl(6).path));
  dir_.WriteFile("ftdb/ft/stamp", std::to_string(FtStampNow() + 4'000'000'000));
  app_->sharedDocs.Clear();
  app_ = Ref<XmApplication>::Adopt(new XmApplication());
  SetCurrentApplication(app_.get());
  index = Start();
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(WaitForFile("ftdb/ft/rebuild", false));
  EXPECT_EQ(Search(index, "pear"), (std::vector<uint64_t>{6, 7}));
  EXPECT_EQ(Search(index, "apple"), std::vector<uint64_t>{6});
  EXPECT_EQ(log_.TextsOf("qarso").size(), 2u);

  // A marker holding a whole URL starts from the first document, with an
  // empty file: words of documents that no longer exist do not survive.
  {
    std::lock_guard<std::mutex> guard(index->lock);
    ASSERT_OK(index->UpdateDoc(99, {"ghost"}));
  }
  app_->FlushAll();
  dir_.WriteFile("ftdb/ft/rebuild", Text(NoteUrl(7).ToText()));
  app_->sharedDocs.Clear();
  app_ = Ref<XmApplication>::Adopt(new XmApplication());
  SetCurrentApplication(app_.get());
  index = Start();
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(WaitForFile("ftdb/ft/rebuild", false));
  EXPECT_EQ(Search(index, "apple"), (std::vector<uint64_t>{5, 6}));
  EXPECT_TRUE(Search(index, "ghost").empty());
}

// An application run from its specification, its documents in a block
// file: the object types' catalogs are walked by id; a stop ends the walk with 2 and keeps the marker.
TEST_F(FtTaskTest, ObjectTypesAreRebuiltByTheirCatalogs) {
  ObjectModel = true;
  RegisterXdbCatalogKind();
  const AppQueryHooks saved_query = GetAppQueryHooks();
  InstallXQuery();  // the walk queries the catalogs
  dir_.WriteFile("person.xmd", R"(<QARSO-FORM STORAGE-TYPE="xdb"><person>)"
                               R"(<id TYPE="integer"/><name TYPE="string"/></person></QARSO-FORM>)");
  dir_.WriteFile("tag.xmd", R"(<QARSO-FORM STORAGE-TYPE="xml-files" OWN-ID-SPACE="1"><tag>)"
                            R"(<id TYPE="integer"/><name TYPE="string"/></tag></QARSO-FORM>)");
  HoldQueues();
  FtIndex* index = Start("APPLICATION-MODULE: test\r\n");
  ASSERT_NE(index, nullptr);
  XmDb* db = nullptr;
  ASSERT_OK(app_->ObtainDb(Str("ftdb"), &db));
  for (const char* form_name : {"person.xmd", "tag.xmd"}) {
    XmForm* form = nullptr;
    ASSERT_OK(FetchFormByUrl(FileUrl(form_name), nullptr, &form));
    ASSERT_OK(db->AddObjectType(form));
  }
  auto save = [&](const char* type, int64_t id, const char* name) {
    XmForm* form = nullptr;
    ASSERT_OK(FetchFormByUrl(FileUrl(std::string(type) + ".xmd"), nullptr, &form));
    BmUrl url;
    BmVariant id_value;
    id_value.SetInteger(id);
    MakeObjectDocUrl(&url, Str("ftdb"), Str(type), id_value);
    XmDoc* raw = nullptr;
    ASSERT_OK(CreateNewDoc(form, &raw, false, url));
    Ref<XmDoc> doc = Ref<XmDoc>::Adopt(raw);
    ASSERT_OK(doc->TopElem()->FindChildByName(Atom("name"))->SetValueFromText(Str(name)));
    ASSERT_OK(SaveDoc(doc.get()));
  };
  save("person", 5, "apple");
  save("person", 6, "apple pear");
  save("person", 7, "pear");
  save("tag", 8, "pear");
  // The object road queued them; this test wants them from the rebuild.
  EXPECT_TRUE(fs::exists(dir_.path() / "ftdb/ft/queue/000006.xts"));
  for (const auto& entry : fs::directory_iterator(dir_.path() / "ftdb/ft/queue")) {
    fs::remove(entry.path());
  }
  BmUrl six;
  BmVariant six_id;
  six_id.SetInteger(6);
  MakeObjectDocUrl(&six, Str("ftdb"), Str("person"), six_id);
  dir_.WriteFile("ftdb/ft/rebuild", Text(six.path));

  // A stop under way: the walk ends with 2, logged, and the marker stays.
  FtTaskState stopped;
  stopped.application = app_.get();
  stopped.run = false;
  EXPECT_EQ(RebuildMarkedFtIndex(&stopped, index, six.path), 2);
  ASSERT_FALSE(log_.TextsOf("ft").empty());
  EXPECT_EQ(log_.TextsOf("ft").back().rfind("Rebuild failed: ", 0), 0u) << Logged();
  EXPECT_TRUE(fs::exists(dir_.path() / "ftdb/ft/rebuild"));

  index->needsRebuild = false;  // the marker alone asks for the rebuild
  ReleaseQueues();
  EXPECT_TRUE(WaitForFile("ftdb/ft/rebuild", false)) << Logged();
  EXPECT_EQ(Search(index, "pear"), (std::vector<uint64_t>{6, 7}));  // not the tag
  EXPECT_EQ(Search(index, "apple"), std::vector<uint64_t>{6});
  const std::vector<std::string> walk = log_.TextsOf("ft");
  ASSERT_GE(walk.size(), 6u) << Logged();
  const std::vector<std::string> tail(walk.end() - 6, walk.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Rebuild started: person", "/person/0x0000000000000005.xml",
                                            "skipped", "/person/0x0000000000000006.xml",
                                            "/person/0x0000000000000007.xml",
                                            "Rebuild finished: person"}))
      << Logged();
  EXPECT_EQ(Logged().find("FT error: "), std::string::npos) << Logged();
  catalog_db_ = db;

  // The object road fails the save when its entry cannot be written.
  fs::remove_all(dir_.path() / "ftdb/ft/queue");
  dir_.WriteFile("ftdb/ft/queue", "a file where the folder was");
  XmForm* form = nullptr;
  ASSERT_OK(FetchFormByUrl(FileUrl("person.xmd"), nullptr, &form));
  XmDoc* raw = nullptr;
  ASSERT_OK(CreateNewDoc(form, &raw, false, six));
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(raw);
  EXPECT_NE(SaveDoc(doc.get()), 0);
  EXPECT_EQ(LastError().rfind("Unable to queue document for FT processing: ", 0), 0u) << LastError();
  GetAppQueryHooks() = saved_query;
}

TEST_F(FtTaskTest, FlushAllStopsTheThreadAndClosesTheIndex) {
  FtIndex* index = Start();
  ASSERT_NE(index, nullptr);
  ASSERT_OK(Save(9, "Nine", "stopped"));
  EXPECT_TRUE(WaitFor(index, "stopped", {9}));
  AppFtTask* task = app_->ftTask;
  app_->FlushAll();
  EXPECT_FALSE(task->IsRunning());
  EXPECT_EQ(app_->FindDbFtIndex(Str("ftdb")), nullptr);
  EXPECT_EQ(dir_.ReadFile("ftdb/ft/data.xft")[36], 0);
}

// A thread held inside an index operation: the stop waits until more than
// 14 seconds have passed on the injected clock, then leaves the index as it
// is; once the thread has ended, the next stop closes it cleanly.
TEST_F(FtTaskTest, FlushAllGivesUpOnABusyThreadAfterFourteenSeconds) {
  FtIndex* index = Start();
  ASSERT_NE(index, nullptr);
  ASSERT_OK(Save(5, "Five", "apple"));
  EXPECT_TRUE(WaitFor(index, "apple", {5}));
  app_->FlushAll();
  dir_.WriteFile("ftdb/ft/rebuild", ":");
  app_->sharedDocs.Clear();
  app_ = Ref<XmApplication>::Adopt(new XmApplication());
  SetCurrentApplication(app_.get());
  HoldQueues();
  index = Start();
  ASSERT_NE(index, nullptr);
  std::unique_lock<std::mutex> held(index->lock);
  ReleaseQueues();
  // The rebuild names the document in its marker just before it needs the
  // index, which the test holds.
  const std::string named = Text(NoteUrl(5).path);
  for (int i = 0; i < 1200 && dir_.ReadFile("ftdb/ft/rebuild") != named; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(dir_.ReadFile("ftdb/ft/rebuild"), named);

  static uint64_t seconds;
  static int pauses;
  seconds = 100;
  pauses = 0;
  const AppServiceHooks saved = GetAppServiceHooks();
  GetAppServiceHooks().clock_seconds = [] { return seconds; };
  GetAppServiceHooks().pause = [] {
    ++pauses;
    ++seconds;
  };
  AppFtTask* task = app_->ftTask;
  app_->FlushAll();
  EXPECT_EQ(pauses, 15);  // one 100 ms step per second of the clock
  EXPECT_TRUE(task->IsRunning());
  EXPECT_EQ(app_->FindDbFtIndex(Str("ftdb")), index);  // not flushed
  EXPECT_NE(dir_.ReadFile("ftdb/ft/data.xft")[36], 0);
  GetAppServiceHooks().clock_seconds = saved.clock_seconds;
  GetAppServiceHooks().pause = saved.pause;

  held.unlock();
  for (int i = 0; i < 1200 && task->IsRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(task->IsRunning());
  app_->FlushAll();
  EXPECT_EQ(app_->FindDbFtIndex(Str("ftdb")), nullptr);
  EXPECT_EQ(dir_.ReadFile("ftdb/ft/data.xft")[36], 0);
  EXPECT_EQ(Logged().find("FT error: "), std::string::npos) << Logged();
}

}  // namespace
