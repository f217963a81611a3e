/*
 * Runs an application object through its life: reading settings, obtaining databases, loading its
 * document, flushing and answering start settings. The usual path is SetSettings, ReadDbSettings,
 * then ObtainDb, which creates a database on first use and runs the Init function of its store
 * hook. Scripts report through note(), and the tests read the calls back from NoteProbe. Service
 * hooks, client mode and MultiTenantMode are state outside app_, so tests that change them install
 * fakes or put the mode back.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app_fixture.h"
#include "base/bm_variant.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "forms/xm_form.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "support/log_capture.h"

namespace {

using ApplicationTest = AppTest;

// A store-hook form with every function of the object-model-off group;
// init_code is the body of Init (its PARAM is "dbName").
std::string HookForm(const std::string& init_code) {
  struct Fn {
    const char* name;
    int params;
  };
  // The number is the count of parameters declared for the function. Binding a hook fails if a
  // function such as RegisterObjectType is absent, so a form meant to load needs the list in full.
  const Fn fns[] = {{"RegisterObjectType", 1},
                    {"LoadUrl", 1},
                    {"PutUrl", 3},
                    {"PutUrlFromFile", 2},
                    {"DeleteUrl", 1},
                    {"PutDoc", 3},
                    {"DeleteDoc", 2},
                    {"BeginAtomicOperation", 1},
                    {"CommitAtomicOperation", 1},
                    {"RegisterCatalog", 1},
                    {"GetAllObjects", 1},
                    {"InvalidateCatalog", 1},
                    {"RebuildAllCatalogsStart", 3},
                    {"RebuildAllCatalogsFinish", 1},
                    {"ProcessCatalogRecord", 2},
                    {"DeleteCatalogRecordsByKey", 3},
                    {"XQuery", 1}};
  // init_code is put into a double-quoted XML attribute without escaping, so it must use single
  // quotes and avoid "<" and "&".
  std::string xml = "<QARSO-FORM><hook><METHOD NAME=\"Init\" EXPR=\"" + init_code +
                    "\"><PARAM NAME=\"dbName\"/></METHOD>";
  for (const Fn& fn : fns) {
    xml += std::string("<METHOD NAME=\"") + fn.name + "\" EXPR=\"0\">";
    for (int i = 0; i < fn.params; ++i) xml += "<PARAM NAME=\"p" + std::to_string(i) + "\"/>";
    xml += "</METHOD>";
  }
  return xml + "</hook></QARSO-FORM>";
}

// Its Commit writes the label to a shared list and returns a chosen status, which lets a test see
// the order of commits and make one of them fail.
class CountingCatalog : public XmCatalog {
 public:
  // Shared by the catalogs and dereferenced without a check, so a test must point it at a vector
  // before anything commits.
  static inline std::vector<std::string>* commits = nullptr;
  std::string label;
  int answer = 0;
  CountingCatalog(XmDb* db, std::string name, int status)
      : XmCatalog(db, nullptr), label(std::move(name)), answer(status) {}
  int Commit() override {
    commits->push_back(label);
    return answer;
  }
};

// A full-text task without a thread. It counts as running until a stop was asked for and stops is
// true; with stops set to false it ignores the request.
class FakeFtTask : public AppFtTask {
 public:
  std::atomic<bool> stopAsked{false};
  bool stops = true;
  void RequestStop() override { stopAsked = true; }
  bool IsRunning() override { return !(stops && stopAsked); }
};

TEST_F(ApplicationTest, ConcurrentFirstUseMakesOneDatabaseAndRunsInitOnce) {
  dir_.WriteFile("hook.xmd", HookForm("note('init ' + dbName)"));
  dir_.WriteFile("hook.xml", "<hook QARSO-FORM=\"" + UrlText("hook.xmd") + "\"/>");
  SetSettings("DB-STORE-HOOK: one " + UrlText("hook.xml") + "\r\n");
  ASSERT_OK(app_->ReadDbSettings());
  // The hook document is already loaded when the settings have been read, before a database
  // exists.
  ASSERT_NE(app_->FindDbSpec(Str("one"))->hookDoc, nullptr);

  XmApplication* app = app_.get();
  std::vector<XmDb*> found(16, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([app, &found, i] {
      // A new thread has no application of its own and would get the global one, so each thread
      // selects the tenant first.
      SetCurrentApplication(app);
      XmDb* db = nullptr;
      // Each thread writes only its own element of a vector that no longer grows, so no lock is
      // needed; join makes the results visible to the test.
      if (app->ObtainDb(Str("one"), &db) == 0) found[i] = db;
    });
  }
  for (auto& t : threads) t.join();
  for (XmDb* db : found) EXPECT_EQ(db, found[0]);
  // One note for sixteen calls shows that the losers of the race did not run Init again.
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"init one"});
  EXPECT_EQ(app_->databases.DbCount(), 1u);
}

TEST_F(ApplicationTest, FailingInitReachesOnlyTheCreatingCall) {
  // The note comes before the unknown function, so it is recorded even though Init then fails.
  dir_.WriteFile("bad.xmd", HookForm("note('init'); noSuchFunction()"));
  dir_.WriteFile("bad.xml", "<hook QARSO-FORM=\"" + UrlText("bad.xmd") + "\"/>");
  SetSettings("DB-STORE-HOOK: broken " + UrlText("bad.xml") + "\r\n");
  ASSERT_OK(app_->ReadDbSettings());
  XmDb* db = nullptr;
  EXPECT_NE(app_->ObtainDb(Str("broken"), &db), 0);
  XmDb* again = nullptr;
  // The failed call left the database in the list. This call finds it and succeeds, and the single
  // note below shows that Init was not tried a second time.
  ASSERT_OK(app_->ObtainDb(Str("broken"), &again));
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"init"});
}

TEST_F(ApplicationTest, InitAnswerBecomesTheHookObject) {
  // Init returns its own "this", which is the top element of the hook document; that object is
  // then kept as the hookObject of the spec.
  dir_.WriteFile("obj.xmd", HookForm("note(dbName); return this;"));
  dir_.WriteFile("obj.xml", "<hook QARSO-FORM=\"" + UrlText("obj.xmd") + "\"/>");
  SetSettings("DB-STORE-HOOK: withobj " + UrlText("obj.xml") + "\r\n");
  ASSERT_OK(app_->ReadDbSettings());
  XmDb* db = nullptr;
  ASSERT_OK(app_->ObtainDb(Str("withobj"), &db));
  ASSERT_NE(db->spec->hookObject, nullptr);
  EXPECT_EQ(db->spec->hookObject, db->spec->hookDoc->TopElem());
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"withobj"});
}

TEST_F(ApplicationTest, SharedDatabaseOfARemoteClientRunsNoInit) {
  dir_.WriteFile("remote.xmd", HookForm("note('init ' + dbName)"));
  dir_.WriteFile("remote.xml", "<hook QARSO-FORM=\"" + UrlText("remote.xmd") + "\"/>");
  // Both names use the same hook document, so SHARED-DB is the only difference between them.
  SetSettings("SHARED-DB: shared\r\nDB-STORE-HOOK: shared " + UrlText("remote.xml") +
              "\r\nDB-STORE-HOOK: local " + UrlText("remote.xml") + "\r\n");
  ASSERT_OK(app_->ReadDbSettings());
  SetLdsClientMode(true);
  XmDb* db = nullptr;
  const int shared = app_->ObtainDb(Str("shared"), &db);
  const int local = app_->ObtainDb(Str("local"), &db);
  // Client mode is switched off before the statuses are asserted, because a failing ASSERT leaves
  // the test at once and would keep the mode on for later tests.
  SetLdsClientMode(false);
  ASSERT_OK(shared);
  ASSERT_OK(local);
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"init local"});
}

TEST_F(ApplicationTest, HookBindingNamesAMissingFunction) {
  // Only Init is defined, so binding stops at the first function it misses and names it in the
  // error.
  dir_.WriteFile("short.xmd",
                 "<QARSO-FORM><hook><METHOD NAME=\"Init\" EXPR=\"0\"><PARAM NAME=\"a\"/>"
                 "</METHOD></hook></QARSO-FORM>");
  dir_.WriteFile("short.xml", "<hook QARSO-FORM=\"" + UrlText("short.xmd") + "\"/>");
  SetSettings("DB-STORE-HOOK: s " + UrlText("short.xml") + "\r\n");
  EXPECT_EQ(app_->ReadDbSettings(), 8);
  EXPECT_EQ(LastError(), "No 'RegisterObjectType' property defined.");
}

TEST_F(ApplicationTest, FullDatabaseListRefusesANewName) {
  SetSettings("DB-CACHE-SIZE: 2\r\n");
  ASSERT_OK(app_->ReadDbSettings());
  XmDb* db = nullptr;
  ASSERT_OK(app_->ObtainDb(Str("a"), &db));
  ASSERT_OK(app_->ObtainDb(Str("b"), &db));
  // With a limit of 2, the third name gets status 8 and no entry is added. The cache does not drop
  // an older database to make room.
  EXPECT_EQ(app_->ObtainDb(Str("c"), &db), 8);
  EXPECT_EQ(app_->databases.DbCount(), 2u);
  ASSERT_OK(app_->ObtainDb(Str("a"), &db));  // known names still answer
  EXPECT_EQ(app_->databases.FindDb(Str("c")), nullptr);
}

TEST_F(ApplicationTest, FullTextIndexThatFailsIsLoggedAndTheDatabaseWorks) {
  // Stands in for full-text indexing (src/fulltext), which sets the real hook in the program.
  GetAppServiceHooks().open_ft_index = [](XmDb*) { return RaiseError("index file damaged"); };
  // Being static, the counter can be used in a lambda without a capture. It keeps its value
  // between runs in one process, hence the separate reset.
  static int tasks;
  tasks = 0;
  GetAppServiceHooks().start_ft_task = [](XmApplication*) -> AppFtTask* {
    ++tasks;
    return new FakeFtTask();
  };
  SetSettings("FTI: ftdb\r\nFTI: ftdb2\r\n");
  ASSERT_OK(app_->ReadDbSettings());
  ScopedLogCapture log;
  XmDb* db = nullptr;
  // The index hook fails for this database, yet ObtainDb succeeds: the error goes to the log, not
  // to the caller.
  ASSERT_OK(app_->ObtainDb(Str("ftdb"), &db));
  ASSERT_OK(app_->ObtainDb(Str("ftdb2"), &db));
  const auto lines = log.TextsOf("");
  ASSERT_EQ(lines.size(), 2u);
  // The logged text is a heading with the database name, a line feed, and then the message raised
  // by the hook.
  EXPECT_EQ(lines[0], "Error loading FT index 'ftdb'.\nindex file damaged");
  EXPECT_EQ(tasks, 1);  // one task per application
}

TEST_F(ApplicationTest, LoadWithoutApplicationDocument) {
  static int agents;
  agents = 0;
  // The comma operator counts the call and then returns 0, the status for success.
  GetAppServiceHooks().start_xdb_agent = [] { return ++agents, 0; };
  EXPECT_OK(app_->Load());
  EXPECT_EQ(agents, 0);
  EXPECT_EQ(app_->appDoc, nullptr);

  ObjectModel = true;
  // No such file is written. Load still succeeds and appDoc stays null, so with ObjectModel on the
  // URL is not opened, while the agent is started.
  ASSERT_OK(app_->appDocUrl.Parse(UrlText("never_read.xml").c_str(), BmUrl::Empty()));
  EXPECT_OK(app_->Load());
  EXPECT_EQ(agents, 1);
  EXPECT_EQ(app_->appDoc, nullptr);
}

TEST_F(ApplicationTest, LoadOpensTheDocumentAndRunsOnAppInitOnce) {
  static int agents;
  agents = 0;
  GetAppServiceHooks().start_xdb_agent = [] { return ++agents, 0; };
  // OnWebRequest is left out on purpose of the check below: a handler missing from the form leaves
  // its slot null and does not make Load fail.
  dir_.WriteFile("app.xmd",
                 "<QARSO-FORM><app><title/></app>"
                 "<METHOD NAME=\"OnAppInit\" EXPR=\"note('init')\"/>"
                 "<METHOD NAME=\"OnGetClientAppInfo\" EXPR=\"0\"/>"
                 "</QARSO-FORM>");
  dir_.WriteFile("app.xml",
                 "<app QARSO-FORM=\"" + UrlText("app.xmd") + "\"><title>T</title></app>");
  // LOAD-DOC supplies the document URL that Load opens, so the settings have to be read first.
  SetSettings("LOAD-DOC: " + UrlText("app.xml") + "\r\n");
  ASSERT_OK(app_->ReadDbSettings());
  ASSERT_OK(app_->Load());
  ASSERT_NE(app_->appDoc, nullptr);
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"init"});
  EXPECT_EQ(agents, 1);
  EXPECT_NE(app_->eventHandlers[kAppOnGetClientAppInfo], nullptr);
  EXPECT_EQ(app_->eventHandlers[kAppOnWebRequest], nullptr);
  app_->appDoc->Release();
}

TEST_F(ApplicationTest, BrokenApplicationDocumentIsLogged) {
  // The closing tag of app arrives while the inner element is still open, which makes the XML
  // ill-formed.
  dir_.WriteFile("broken.xml", "<app><unclosed></app>");
  ASSERT_OK(app_->appDocUrl.Parse(UrlText("broken.xml").c_str(), BmUrl::Empty()));
  ScopedLogCapture log;
  // Saved and put back around Load, before the checks, so that a change made during it cannot
  // reach later tests.
  const int saved_mode = HostOutputMode;
  const int status = app_->Load();
  HostOutputMode = saved_mode;
  EXPECT_NE(status, 0);
  const auto lines = log.TextsOf("tarvo");
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 tests for a prefix. The parser's own message follows the line feed and
  // is not compared.
  EXPECT_EQ(lines[0].rfind("Error loading document " + UrlText("broken.xml") + ".\n", 0), 0u)
      << lines[0];
  EXPECT_EQ(log.TextsOf("").size(), 1u);
}

// A listed document read from a file, marked as the test says.
XmDoc* ListedDoc(const BmUrl& url) {
  // DocsCache asks for the document to be entered in the application's list, where FlushAll can
  // find it.
  DocOpenParams params;
  DocLoadOptions options;
  options.DocsCache = 1;
  XmDoc* doc = nullptr;
  // ASSERT macros need a function returning void, so this helper uses EXPECT and adds the last
  // error text to the failure.
  EXPECT_EQ(FetchDoc(url, nullptr, params, options, &doc), 0) << LastError();
  return doc;
}

TEST_F(ApplicationTest, FlushAllSavesChangedAutoSaveDocuments) {
  dir_.WriteFile("d.xmd", "<QARSO-FORM><d><v/></d></QARSO-FORM>");
  std::filesystem::create_directories(dir_.path() / "sub");
  const std::string form = UrlText("d.xmd");
  for (const char* name : {"auto.xml", "manual.xml", "sub/lost.xml"}) {
    dir_.WriteFile(name, "<d QARSO-FORM=\"" + form + "\"><v>old</v></d>");
  }
  XmDoc* autosaved = ListedDoc(FileUrl("auto.xml"));
  XmDoc* manual = ListedDoc(FileUrl("manual.xml"));
  XmDoc* lost = ListedDoc(FileUrl("sub/lost.xml"));
  for (XmDoc* doc : {autosaved, manual, lost}) doc->IsChanged = 1;
  // FlushAll saves a document only if it is both changed and marked AutoSave; the manual one has
  // just the first mark and is passed over.
  autosaved->AutoSave = 1;
  lost->AutoSave = 1;
  std::filesystem::remove_all(dir_.path() / "sub");  // its save must fail
  ScopedLogCapture log;
  app_->FlushAll();
  // A successful save clears the changed mark, while a failed one leaves it, so a later flush can
  // try again.
  EXPECT_EQ(autosaved->IsChanged, 0);
  EXPECT_EQ(manual->IsChanged, 1);
  EXPECT_EQ(lost->IsChanged, 1);  // not saved: still changed
  EXPECT_NE(dir_.ReadFile("auto.xml").find("QARSO-FORM"), std::string::npos);
  const auto lines = log.TextsOf("");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Unable to save document " + UrlText("sub/lost.xml"), 0), 0u);
}

TEST_F(ApplicationTest, FlushAllCommitsAllButHookedAndRemoteDatabases) {
  std::vector<std::string> commits;
  CountingCatalog::commits = &commits;
  std::vector<CountingCatalog*> owned;
  // ASSERT_OK inside this lambda leaves only the lambda, not the test.
  auto add = [&](const char* db_name, const char* label, int status) {
    XmDb* db = nullptr;
    ASSERT_OK(app_->ObtainDb(Str(db_name), &db));
    // The test keeps its own pointers because it releases the catalogs itself at the end.
    owned.push_back(new CountingCatalog(db, label, status));
    ASSERT_OK(db->ListCatalog(owned.back()));
  };
  // The flags are set on the specs before add obtains the databases, so each database is created
  // with its kind already decided.
  app_->ObtainDbSpec(Str("hooked"))->hookDeclared = true;
  app_->ObtainDbSpec(Str("remote"))->shared = true;
  add("local", "local1", 0);
  add("hooked", "hooked1", 0);
  add("remote", "remote1", 0);
  add("local", "local2", 0);
  // A shared database counts as remote only in client mode. That is why remote1 is missing from
  // this flush and present in the next one.
  SetLdsClientMode(true);
  app_->FlushAll();
  SetLdsClientMode(false);
  // Commits go database by database in order of creation: local2 was added last but follows local1
  // directly.
  EXPECT_EQ(commits, (std::vector<std::string>{"local1", "local2"}));
  commits.clear();
  add("failing", "fail", 5);
  add("later", "later", 0);
  app_->FlushAll();
  // The list ends with "fail": status 5 stops the flush, and the database after it is not
  // committed. The hooked one is passed over in both flushes.
  EXPECT_EQ(commits, (std::vector<std::string>{"local1", "local2", "remote1", "fail"}));
  for (CountingCatalog* catalog : owned) catalog->Release();
}

TEST_F(ApplicationTest, FlushAllLeavesIndexesWhenTheFullTextTaskDoesNotStop) {
  static uint64_t now;
  static int flushed;
  now = 1000;
  flushed = 0;
  // The clock is replaced by a counter and each pause moves it one second on, so the waiting takes
  // no real time.
  GetAppServiceHooks().clock_seconds = [] { return now; };
  GetAppServiceHooks().pause = [] { now += 1; };
  // Stands in for full-text indexing (src/fulltext), which sets the real hook in the program.
  GetAppServiceHooks().flush_ft_index = [](XmDb*) { return ++flushed, 0; };
  XmDb* db = nullptr;
  ASSERT_OK(app_->ObtainDb(Str("idx"), &db));
  // Only the address matters: a non-null ownFtIndex marks the database as having an index to
  // flush, and the flush hook set above never reads it.
  int index_stand_in = 0;
  db->ownFtIndex = &index_stand_in;
  auto* task = new FakeFtTask();
  task->stops = false;
  app_->ftTask = task;
  app_->FlushAll();
  EXPECT_TRUE(task->stopAsked);
  // From 1000 the clock reached 1015: FlushAll waits 15 seconds for the task, then gives up and
  // leaves the index unflushed.
  EXPECT_EQ(now, 1015u);
  EXPECT_EQ(flushed, 0);

  // The stop request of the first flush is still recorded, so the task now counts as stopped and
  // the index is flushed.
  task->stops = true;
  app_->FlushAll();
  EXPECT_EQ(flushed, 1);
  // The pointer refers to a local variable and must be cleared before that variable goes out of
  // scope.
  db->ownFtIndex = nullptr;
}

TEST_F(ApplicationTest, CurrentApplicationOfThreads) {
  XmApplication* tenant = app_.get();
  EXPECT_EQ(GetCurrentApplication(), tenant);
  // Without multi-tenant mode the thread's own slot is ignored and the global application answers.
  MultiTenantMode = false;
  EXPECT_EQ(GetCurrentApplication(), GlobalApplication());
  MultiTenantMode = true;
  XmApplication* seen = nullptr;
  // A new thread starts with an empty slot. The join comes before seen is read, so there is no
  // race on it.
  std::thread([&] { seen = GetCurrentApplication(); }).join();
  EXPECT_EQ(seen, GlobalApplication());  // an empty slot answers the global one
  // Pushing null hides the tenant for a while; the pop brings back the value that was in the slot
  // before.
  PushCurrentApplication(nullptr);
  EXPECT_EQ(GetCurrentApplication(), GlobalApplication());
  PopCurrentApplication();
  EXPECT_EQ(GetCurrentApplication(), tenant);
  EXPECT_EQ(GetThreadHooks().current_application(), tenant);
  EXPECT_TRUE(GlobalApplication()->isMain);
  EXPECT_EQ(MainApplication(), GlobalApplication());
}

// A thread that only records that it ran.
class SignalThread : public BmThread {
 public:
  std::atomic<bool> ran{false};
  void Run() override { ran = true; }
};

TEST_F(ApplicationTest, ThreadsStartedByATenantRecordIt) {
  auto* thread = new SignalThread();
  ASSERT_OK(thread->Start());
  // Start records the application of the starting thread, here the tenant, in the thread object.
  EXPECT_EQ(thread->application, app_.get());
  // At most 6000 waits of 10 ms, about a minute; a thread that never runs then fails the check
  // below and does not hang the test.
  for (int i = 0; i < 6000 && !thread->ran; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(thread->ran);
  thread->Release();
}

TEST_F(ApplicationTest, ConfigureReadsBothSettingsFiles) {
  // The first file is read like a header, up to the first blank line; the second file is read to
  // its end, across blank lines.
  dir_.WriteFile("Tarvo.ini", "FTI: first\r\nDESIGN-DB: d\r\n\r\nDATA-DB: after_blank\r\n");
  dir_.WriteFile("Tarvo1.ini", "DATA-DB: second\r\n\r\nDATA-DB: third\r\n");
  ASSERT_OK(app_->Configure(Str(dir_.path().string()), "Tarvo.ini", "Tarvo1.ini"));
  EXPECT_TRUE(app_->FindDbSpec(Str("first"))->fullText);
  EXPECT_EQ(app_->FindDbSpec(Str("after_blank")), nullptr);  // header mode ends there
  EXPECT_TRUE(app_->FindDbSpec(Str("second"))->data);
  EXPECT_TRUE(app_->FindDbSpec(Str("third"))->data);  // file mode reads on
  EXPECT_EQ(Text(app_->dataDir), dir_.path().string());

  // A new application has no specs yet, so "second" can be absent only because the failure of the
  // first file kept the second from being read.
  Ref<XmApplication> other = Ref<XmApplication>::Adopt(new XmApplication());
  EXPECT_NE(other->Configure(Str(dir_.path().string()), "Missing.ini", "Tarvo1.ini"), 0);
  EXPECT_EQ(other->FindDbSpec(Str("second")), nullptr);
  dir_.WriteFile("Bad1.ini", "DB-STORE-HOOK: x " + UrlText("nothing.xml") + "\r\n");
  Ref<XmApplication> third = Ref<XmApplication>::Adopt(new XmApplication());
  // The first file is good here. An unreadable hook document named in the second one is enough to
  // make Configure fail.
  EXPECT_NE(third->Configure(Str(dir_.path().string()), "Tarvo.ini", "Bad1.ini"), 0);
}

TEST_F(ApplicationTest, ClientStartSettings) {
  ASSERT_OK(app_->appDocUrl.Parse("x-app://app/start.xml", BmUrl::Empty()));
  BmUrl url;
  // style and mdi start with values that differ from the defaults, which shows that the call
  // overwrites them even without a handler.
  BmStr style = Str("old");
  bool mdi = true;
  ASSERT_OK(app_->GetClientStartSettings(&url, &style, &mdi));
  EXPECT_EQ(Text(url.ToText()), "x-app://app/start.xml");
  EXPECT_TRUE(style.IsEmpty());
  EXPECT_FALSE(mdi);

  // The handler answers an object with start_url and ui_style but nothing about mdi, so mdi has to
  // fall back to false.
  dir_.WriteFile("info.xmd",
                 "<QARSO-FORM><i/><METHOD NAME=\"OnGetClientAppInfo\" EXPR=\"return "
                 "{start_url: 'other.xml', ui_style: 'dark'};\"/>"
                 "<METHOD NAME=\"OnWebRequest\" EXPR=\"0\"/></QARSO-FORM>");
  XmForm* form = nullptr;
  ASSERT_OK(FetchFormByUrl(FileUrl("info.xmd"), nullptr, &form));
  ASSERT_OK(app_->BindEventHandlers(form));
  mdi = true;
  ASSERT_OK(app_->GetClientStartSettings(&url, &style, &mdi));
  EXPECT_EQ(Text(url.ToText()), "x-app://app/other.xml");
  EXPECT_EQ(Text(style), "dark");
  EXPECT_FALSE(mdi);
}

}  // namespace
