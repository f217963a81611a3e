// Restricted zones, URL handlers and web sessions declared from script, and
// the dispatch step that hands a request to the first matching handler.
#include <atomic>
#include <thread>

#include "app/app_url_handlers.h"
#include "app/app_web_sessions.h"
#include "app/restricted_zone.h"
#include "app_script_fixture.h"

namespace {

// A session as the web server keeps it: only its recorded login matters.
class FakeSession : public AppWebSession {
 public:
  explicit FakeSession(const char* login) : login_(BmStr::FromText(login)) {}
  // The login that DropWebSessionByLogin is expected to match against in the session test.
  BmStr RecordedLogin() const override { return login_; }
  BmStr GetClassName() const override { return BmStr::FromText("FakeSession"); }

 private:
  BmStr login_;
};

// The request transaction handed to handlers: note(text) reaches the probe.
class FakeTransaction : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("KvTrans"); }
  // Answers Path alone, with a fixed text whatever path is being dispatched; any other name gets
  // status 15.
  int GetProperty(uint64_t atom, BmVariant* out) override {
    if (atom != AtomOf("Path")) return 15;
    out->SetText("/hooks/a/b");
    return 0;
  }
};

using AppScriptWebTest = AppScriptTest;

TEST_F(AppScriptWebTest, ZonesFromOptionObjects) {
  // Empty options are enough to register a zone, and the lookup is case-sensitive: plain exists,
  // Plain does not.
  ASSERT_EQ(Eval("RegisterAppRestrictedZone('plain', {}); return AppRestrictedZoneExists('plain') "
                 "+ ',' + AppRestrictedZoneExists('Plain');"),
            "true,false");
  const RestrictedZone* plain = app_->FindRestrictedZone(Str("plain"));
  ASSERT_NE(plain, nullptr);
  // The defaults are the closed ones: no anonymous access and empty lists.
  EXPECT_FALSE(plain->allowAnonymousAccess);
  EXPECT_EQ(plain->catalogs.count, 0u);
  EXPECT_EQ(plain->urls.count, 0u);

  // AllowAnonymousAccess takes a boolean or the text '1', while the text 'true' is refused in the
  // table below.
  ASSERT_EQ(Eval("RegisterAppRestrictedZone('open', {AllowAnonymousAccess: true,"
                 " Catalogs: ['persons', 'orders'], Urls: ['pages/a.html', 'x-app://app/b.xml']});"
                 "RegisterAppRestrictedZone('text1', {AllowAnonymousAccess: '1'});"
                 "return 1;"),
            "1");
  const RestrictedZone* open = app_->FindRestrictedZone(Str("open"));
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(open->allowAnonymousAccess);
  ASSERT_EQ(open->catalogs.count, 2u);
  // Catalog names are kept as atoms in the order of the script's array, so index 1 is orders.
  EXPECT_EQ(open->catalogs[1], AtomOf("orders"));
  ASSERT_EQ(open->urls.count, 2u);
  EXPECT_EQ(Text(open->urls[0]->ToText()), UrlText("pages/a.html"));  // against the script
  EXPECT_EQ(Text(open->urls[1]->ToText()), "x-app://app/b.xml");
  EXPECT_TRUE(app_->FindRestrictedZone(Str("text1"))->allowAnonymousAccess);

  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"RegisterAppRestrictedZone('z1', {AllowAnonymousAccess: 'true'})", "Invalid argument #2"},
      {"RegisterAppRestrictedZone('z2', {Catalogs: {a: 'persons'}})", "Invalid argument #2"},
      {"RegisterAppRestrictedZone('z3', 'options')", "Invalid argument #2"},
      {"RegisterAppRestrictedZone('open', {})",
       "Restricted application zone has already been registered: 'open'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_NE(Run(c.script), 0);
    EXPECT_NE(LastError().find(c.error), std::string::npos) << LastError();
  }
  // A refused registration must leave nothing behind, even when only one of its options was bad.
  for (const char* name : {"z1", "z2", "z3"})
    EXPECT_EQ(app_->FindRestrictedZone(Str(name)), nullptr);
  EXPECT_NE(Run("RegisterAppRestrictedZone('only')"), 0);

  SetLdsClientMode(true);  // refused before the arguments are counted
  for (const char* script : {"RegisterAppRestrictedZone()", "AppRestrictedZoneExists()"}) {
    SCOPED_TRACE(script);
    EXPECT_NE(Run(script), 0);
    EXPECT_NE(LastError().find("Not allowed on client"), std::string::npos) << LastError();
  }
}

TEST_F(AppScriptWebTest, HandlersTakeMatchingPathsFirstRegisteredFirst) {
  // Each handler leaves its mark in AppInstanceID, which it can reach.
  dir_.WriteFile("hooks.js",
                 "namespace hooks {\n"
                 "function Mark(text) { GlobalEnv.AppInstanceID = AppInstanceID + '|' + text; }\n"
                 "function Take(t) { Mark('wild ' + t.Path); }\n"
                 "function Exact(t) { Mark('exact'); }\n"
                 "function Second(t) { Mark('second'); }\n"
                 "}\n");
  ASSERT_EQ(Eval("RegisterCodeLibrary('hooks.js');"
                 "RegisterWebUrlHandler('/hooks/*', hooks, 'Take');"
                 "RegisterWebUrlHandler('/hooks/a/*', hooks, 'Second');"
                 "RegisterWebUrlHandler('/hooks', hooks, 'Exact');"
                 "RegisterWebUrlHandler('/broken', hooks, 'Missing'); return 1;"),
            "1");
  // The creator's reference keeps the transaction alive over all the dispatches until the Release
  // below.
  auto* transaction = new FakeTransaction();
  bool handled = false;
  ASSERT_OK(DispatchUrlHandlers(Str("/hooks/a/b"), transaction, &handled));
  EXPECT_TRUE(handled);
  ASSERT_OK(DispatchUrlHandlers(Str("/hooks"), transaction, &handled));
  EXPECT_TRUE(handled);
  // Marks are appended in call order; the absence of second shows that dispatch stops at the first
  // match.
  EXPECT_EQ(Text(app_->instanceId.Get()), "|wild /hooks/a/b|exact");

  ASSERT_OK(DispatchUrlHandlers(Str("/other"), transaction, &handled));
  // The flag was true from the previous call, so dispatch itself must have reset it.
  EXPECT_FALSE(handled);
  EXPECT_NE(DispatchUrlHandlers(Str("/broken"), transaction, &handled), 0);
  // A handler that matched but failed still counts as handled, so the caller gets both the flag
  // and the error.
  EXPECT_TRUE(handled);
  EXPECT_EQ(LastError(), "Unknown object property: Missing");
  transaction->Release();

  EXPECT_NE(Run("RegisterWebUrlHandler('hooks', {}, 'Take')"), 0);
  EXPECT_EQ(LastError(), "Absolute path is required");
  EXPECT_NE(Run("RegisterWebUrlHandler('', {}, 'Take')"), 0);
  EXPECT_EQ(LastError(), "Absolute path is required");
  EXPECT_NE(Run("RegisterWebUrlHandler('/x', 'text', 'Take')"), 0);
  EXPECT_NE(LastError().find("Invalid argument #2"), std::string::npos) << LastError();
  // The four registrations from the script, the broken one included; the three refused ones added
  // nothing.
  EXPECT_EQ(app_->webUrlHandlers.Count(), 4u);
}

// The handler adds to the list that dispatch is working from. If dispatch kept the list locked
// during the call, the registration inside it would wait on its own thread.
TEST_F(AppScriptWebTest, HandlerMayRegisterAnotherWhileItRuns) {
  dir_.WriteFile("late.js",
                 "namespace late {\n"
                 "function Take(t) { RegisterWebUrlHandler('/late', late, 'Take'); }\n"
                 "}\n");
  ASSERT_EQ(Eval("RegisterCodeLibrary('late.js'); RegisterWebUrlHandler('/first', late, 'Take');"
                 "return 1;"),
            "1");
  bool handled = false;
  auto* transaction = new FakeTransaction();
  ASSERT_OK(DispatchUrlHandlers(Str("/first"), transaction, &handled));
  transaction->Release();
  EXPECT_EQ(app_->webUrlHandlers.Count(), 2u);
}

TEST_F(AppScriptWebTest, SessionsOfExactlyThatLoginAreDropped) {
  auto* ann1 = new FakeSession("ann");
  auto* ann2 = new FakeSession("ann");
  auto* upper = new FakeSession("Ann");
  auto* bob = new FakeSession("bob");
  // The two matching sessions are kept apart in the list, with Ann between them, so that removal
  // is tried at separate positions.
  for (FakeSession* session : {ann1, upper, ann2, bob}) {
    ASSERT_OK(app_->webSessions.Add(session));
  }
  ann1->AddRef();  // a request thread still holds this one
  // From here the list holds the only reference to these three, while ann1 has three: the
  // creator's, the list's and the request's.
  for (FakeSession* session : {ann2, upper, bob}) session->Release();

  // A login without sessions is no error and removes nothing.
  ASSERT_EQ(Run("DropWebSessionByLogin('nobody')"), 0);
  EXPECT_EQ(app_->webSessions.Count(), 4u);
  ASSERT_EQ(Run("DropWebSessionByLogin('ann')"), 0);
  // Ann and bob remain, as the comparison is case-sensitive.
  EXPECT_EQ(app_->webSessions.Count(), 2u);
  EXPECT_EQ(ann1->RefCount(), 2);  // the creator's and the request's
  // Dropping took away only the list's reference, so the two left are given back here.
  ann1->Release();
  ann1->Release();
  EXPECT_EQ(Run("DropWebSessionByLogin()"), 16);
}

// Registration takes the list alone while requests dispatch on other
// threads: every dispatch finds the handler registered first.
TEST_F(AppScriptWebTest, HandlersRegisteredWhileRequestsDispatch) {
  auto* probe = new NoteProbe();
  // Added natively and before any thread starts, so each dispatch has a match from its first pass.
  ASSERT_OK(app_->webUrlHandlers.Add(Str("/a/*"), probe, AtomOf("note")));
  auto* transaction = new FakeTransaction();
  std::atomic<int> handled_count{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      // The current application belongs to the thread, and a new thread would otherwise work with
      // the global one, whose handlers are not those of app_.
      SetCurrentApplication(app_.get());
      for (int i = 0; i < 200; ++i) {
        bool handled = false;
        // A failed or unmatched dispatch is not reported here; it shows up as a total below 600.
        if (DispatchUrlHandlers(Str("/a/x"), transaction, &handled) == 0 && handled) {
          ++handled_count;
        }
      }
      SetCurrentApplication(nullptr);
    });
  }
  for (int i = 0; i < 300; ++i) {
    // No /b/ path matches /a/x, so these only make the list grow under the running dispatches.
    ASSERT_OK(app_->webUrlHandlers.Add(Str("/b/" + std::to_string(i)), probe, AtomOf("note")));
  }
  // The threads use locals by reference, so they must end before the totals are read and the
  // objects released.
  for (std::thread& thread : threads) thread.join();
  // 3 threads with 200 dispatches each make 600, and each must also have left one note in the
  // probe.
  EXPECT_EQ(handled_count.load(), 600);
  EXPECT_EQ(NoteProbe::Notes().size(), 600u);
  // The first handler plus the 300 added during the run.
  EXPECT_EQ(app_->webUrlHandlers.Count(), 301u);
  transaction->Release();
  probe->Release();
}

}  // namespace
