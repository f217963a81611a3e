// Web sessions: the cookie, the application's list with its limit, the id
// forms, the Set-Cookie value, the hosted store's calls and the safe
// objects, driven through transactions that are not started.
#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/thread_error.h"
#include "host/disk_service_hooks.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "script/js_value_xml.h"
#include "support/temp_dir.h"
#include "util/file_url_scheme.h"
#include "host/dotnet_host.h"
#include "web/kv_trans.h"
#include "web/web_session.h"
#include "web/web_session_list.h"
#include "web/web_session_store.h"
#include "web/web_settings.h"

namespace {

// One request of a client, holding what it obtained until it ends.
class Request {
 public:
  // The transaction's first reference belongs to this object. An empty cookie adds no header at
  // all, which differs from sending an empty one.
  explicit Request(const std::string& cookie = "") : trans_(new KvTrans()) {
    if (!cookie.empty()) (void)trans_->reqHeaders.AppendPair("Cookie", cookie);
  }
  // The session must end while the transaction still exists. A store's save or extend call
  // therefore shows up only after the request's block has closed, which is why the tests use inner
  // blocks.
  ~Request() {
    trans_->EndRequestSession();
    trans_->Release();
  }
  KvTrans* operator->() { return trans_; }
  // The pointer is borrowed from the transaction, so it is to be used only while this request
  // lives. A failed status is reported but does not stop the test.
  KvWebSession* Obtain() {
    EXPECT_EQ(trans_->ObtainSession(), 0);
    return trans_->session;
  }
  // Needs a session obtained before, and gives the numeric form of the id; the extended mode test
  // builds its cookie from extId instead.
  std::string Cookie() { return "SessionID=" + std::to_string(trans_->session->sessionId); }

 private:
  KvTrans* trans_;
};

// Turns a failed read into text such as "status 15", the answer for a missing member, so that one
// comparison covers both value and status. The text is copied before the value's object is
// released.
std::string Read(BmObject* object, const char* name) {
  BmVariant value;
  int status = object->GetProperty(MemberNameTable().InternText(name), &value);
  if (status != 0) return "status " + std::to_string(status);
  std::string text = value.ToStr().Text();
  ReleaseValueObject(value);
  return text;
}

// A failed assertion here leaves only this helper; the calling test runs on.
void Set(BmObject* object, const char* name, const char* text) {
  BmVariant value;
  value.SetText(text);
  ASSERT_EQ(object->SetProperty(MemberNameTable().InternText(name), value), 0);
}

// The hosted store: records every call; LoadSession answers `data`.
class FakeStore : public BmObject {
 public:
  // Writes each call as one line: the method name, then the arguments. String arguments appear as
  // the word "text" and their content goes to lastText, so a save reads like "SaveSession 77 text
  // 123".
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) override {
    std::string call = MemberNameTable().GetName(atom).Text();
    for (BmVariant* arg : *args) {
      call += " ";
      call += arg->kind == kKindString ? "text" : arg->ToStr().Text();
      if (arg->kind == kKindString) lastText = arg->ToStr().Text();
    }
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(call);
    // With empty data the result stays untouched, which stands for a store that has no newer text
    // to give.
    if (call.rfind("LoadSession", 0) == 0 && !data.empty()) result->SetText(data.c_str());
    // Compares only the part before the first space, so "SaveSession 10 text 5" fails when failing
    // is "SaveSession". The call is recorded even when it fails.
    return failing == call.substr(0, call.find(' ')) ? 3 : 0;
  }
  std::mutex lock;
  std::vector<std::string> calls;
  std::string data;
  std::string lastText;
  std::string failing;
};

// The fixture owns one reference, released in TearDown; it stays null in tests without a hosted
// store.
FakeStore* store = nullptr;

// Accepts exactly one integer argument. The added reference goes out with the result, so the
// fixture's own one stays valid.
int GetInternalSession(const BmVariant* args, int count, BmVariant* result) {
  if (count != 1 || args[0].kind != kKindInteger) return 3;
  store->AddRef();
  result->SetObject(store);
  return 0;
}

class WebSessionTest : public ::testing::Test {
 protected:
  // Settings, store and session list are global to the process, so they are reset both before and
  // after each test.
  void SetUp() override {
    RegisterJsObjectClass();
    RegisterWebSessionMembers();
    Reset();
  }
  void TearDown() override {
    Reset();
    // The method goes before the pointer is cleared, because GetInternalSession uses store without
    // a null check.
    RegisterDotNetStaticMethod("Kavro.Core.InternalSession.GetInternalSession", nullptr);
    if (store != nullptr) store->Release();
    store = nullptr;
  }
  static void Reset() {
    GetServerSettings() = ServerSettings();
    GetWebSettings() = WebSettings();
    ResetWebSessionStore();
    GetCurrentApplication()->webSessions.Clear();
  }
  // Registration must come first, since set-up already asks the method for the main application's
  // store. The text "1" selects the hosted store, where the script store test passes a file URL.
  static void UseHostedStore() {
    store = new FakeStore();
    RegisterDotNetStaticMethod("Kavro.Core.InternalSession.GetInternalSession",
                               &GetInternalSession);
    ASSERT_EQ(SetUpWebSessionStore("1", 1200), 0);
  }
  static uint64_t Count() { return GetCurrentApplication()->webSessions.Count(); }
};

TEST_F(WebSessionTest, CookieGivesTheFirstSessionIdOfTheFirstCookieHeader) {
  // The text is kept as sent, while the id needs digits only: "0012" gives 12 and "12a" gives 0.
  // The name matches in any case, and a session in a second Cookie header is ignored. The long
  // number is 2^64 + 1, so it comes out as 1.
  struct Case {
    std::vector<std::string> headers;
    const char* text;
    uint64_t id;
  } cases[] = {
      {{"SessionID=0012"}, "0012", 12},
      {{"SessionID=12a"}, "12a", 0},
      {{"a=1; sessionid=7; SessionID=8"}, "7", 7},
      {{"SessionID="}, "", 0},
      {{"x=1", "SessionID=5"}, "", 0},
      {{"SessionID=18446744073709551617"}, "18446744073709551617", 1},  // wraps
      {{}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Request request;
    for (const std::string& header : c.headers)
      (void)request->reqHeaders.AppendPair("Cookie", header);
    EXPECT_STREQ(request->GetSessionCookie().Text(), c.text);
    EXPECT_EQ(request->GetSessionIdFromCookie(), c.id);
  }
}

TEST_F(WebSessionTest, TheOldestSessionGoesAtTheLimitAndItsClientGetsANewId) {
  // With room for two, the third client pushes out session "0" and leaves "1" and "2".
  GetServerSettings().maxSessions = 2;
  std::vector<std::string> cookies;
  for (int i = 0; i < 3; ++i) {
    Request request;
    KvWebSession* session = request.Obtain();
    EXPECT_NE(session->sessionId, 0u);
    Set(session, "n", std::to_string(i).c_str());
    cookies.push_back(request.Cookie());
  }
  EXPECT_EQ(Count(), 2u);
  Request second(cookies[1]);
  EXPECT_EQ(Read(second.Obtain(), "n"), "1");
  // The evicted client's id is not taken over: it could be anybody's guess.
  Request first(cookies[0]);
  KvWebSession* renewed = first.Obtain();
  EXPECT_NE(first.Cookie(), cookies[0]);
  // The renewed session starts empty: the evicted member "n" is gone and not carried over.
  EXPECT_EQ(Read(renewed, "n"), "status 15");
  EXPECT_EQ(Count(), 2u);
}

TEST_F(WebSessionTest, LimitZeroKeepsEverySession) {
  // Zero means no limit, not room for no sessions.
  GetServerSettings().maxSessions = 0;
  for (int i = 0; i < 600; ++i) {
    Request request;
    (void)request.Obtain();
  }
  EXPECT_EQ(Count(), 600u);
}

// The same cookie is tried both ways. Without a store the unknown 12 is replaced by a new id; with
// one it is kept, because the store is asked for its data under that id.
TEST_F(WebSessionTest, AnUnknownIdIsTakenOverOnlyWithAStore) {
  {
    Request request("SessionID=0012");
    EXPECT_NE(request.Obtain()->sessionId, 12u);
  }
  UseHostedStore();
  Request request("SessionID=0012");
  EXPECT_EQ(request.Obtain()->sessionId, 12u);
}

TEST_F(WebSessionTest, BuiltInMembersAnswerBeforeTheScriptsOwn) {
  Request request;
  KvWebSession* session = request.Obtain();
  EXPECT_GE(std::stoi(Read(session, "UsageCount")), 2);
  const std::string id = std::to_string(session->sessionId);
  // The write succeeds, as Set asserts, yet reading still gives the real id: the built-in member
  // hides the script's.
  Set(session, "ID", "5");
  EXPECT_EQ(Read(session, "ID"), id);
  EXPECT_EQ(Read(session, "ExtID"), "");
  EXPECT_EQ(Read(session, "Missing"), "status 15");
  // Starts as true so that the false checked below must come from HasMember.
  bool is_method = true;
  EXPECT_TRUE(session->HasMember(MemberNameTable().InternText("StartDate"), &is_method));
  EXPECT_FALSE(is_method);
  // Scripts see the class name of a plain object, although the C++ type is KvWebSession.
  EXPECT_STREQ(session->GetClassName().Text(), "JsObject");
}

TEST_F(WebSessionTest, SetCookieNamesTheSessionAndItsAttributes) {
  struct Case {
    bool secure;
    const char* same_site;
    const char* expected;
  } cases[] = {
      {false, "SameSite=Lax", "SessionID=42; path=/; HttpOnly"},
      {true, "SameSite=Lax", "SessionID=42; path=/; SameSite=Lax; Secure; HttpOnly"},
      {true, "SameSite=None", "SessionID=42; path=/; SameSite=None; Secure; HttpOnly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    GetWebSettings().sessionCookieSecure = c.secure;
    GetWebSettings().sameSiteAttribute = BmStr::FromText(c.same_site);
    Request request;
    // Placed in the transaction directly, past the list, so that the id can be fixed at 42.
    request->session = KvWebSession::Create();
    request->session->sessionId = 42;
    request->AppendSessionCookie();
    EXPECT_STREQ(request->respHeaders.GetValue("Set-Cookie"), c.expected);
  }
  // Without a session no header is written, not even an empty one.
  Request none;
  none->AppendSessionCookie();
  EXPECT_EQ(none->respHeaders.GetValue("Set-Cookie"), nullptr);
}

TEST_F(WebSessionTest, ExtendedModeKeysSessionsByText) {
  GetWebSettings().sessionExtMode = 1;
  std::string ext_id;
  {
    Request request;
    KvWebSession* session = request.Obtain();
    ext_id = session->extId.Text();
    EXPECT_EQ(ext_id.size(), 36u);
    // In extended mode the numeric id is derived from the text by hashing it, so equal texts give
    // equal ids.
    EXPECT_EQ(session->sessionId, XXH3_64bits(ext_id.data(), ext_id.size()));
    request->AppendSessionCookie();
    EXPECT_EQ(std::string(request->respHeaders.GetValue("Set-Cookie")),
              "SessionID=" + ext_id + "; path=/; HttpOnly");
  }
  // The first request has ended, but the list still holds its session and finds it by the text
  // alone.
  Request again("SessionID=" + ext_id);
  EXPECT_EQ(again.Obtain()->extId.Text(), ext_id);
  EXPECT_EQ(Count(), 1u);
  // A text the list does not know is not adopted without a store.
  Request chosen("SessionID=chosen");
  EXPECT_STRNE(chosen.Obtain()->extId.Text(), "chosen");
  // The empty text is nobody's session, although numeric sessions have it.
  EXPECT_EQ(FindWebSessionById(BmStr()), nullptr);
  // A found session comes with a reference of its own, which the caller must release.
  KvWebSession* found = FindWebSessionById(BmStr::FromText(ext_id.c_str()));
  ASSERT_NE(found, nullptr);
  found->Release();
  Request finder("SessionID=" + ext_id);
  EXPECT_EQ(finder->FindSession(), 0);
  EXPECT_NE(finder->session, nullptr);
}

TEST_F(WebSessionTest, HostedStoreLoadsSavesExtendsAndDrops) {
  UseHostedStore();
  store->data =
      "<?xml version=\"1.0\"?><x VALUE-TYPE=\"Object\"><a VALUE-TYPE=\"integer\">5</a></x>";
  {
    Request request("SessionID=77");
    KvWebSession* session = request.Obtain();
    EXPECT_EQ(Read(session, "a"), "5");
    Set(session, "b", "new");
  }
  ASSERT_EQ(store->calls.size(), 2u);
  // The second argument is the hash of the data the application last had for this session; 0 says
  // it has none.
  EXPECT_EQ(store->calls[0], "LoadSession 77 0");
  // The hash covers exactly the text that was saved. It is cast to a signed number for the
  // comparison, so one with the top bit set prints as negative.
  const uint64_t hash = XXH3_64bits(store->lastText.data(), store->lastText.size());
  EXPECT_EQ(store->calls[1], "SaveSession 77 text " + std::to_string(static_cast<int64_t>(hash)));
  EXPECT_NE(store->lastText.find("new"), std::string::npos);
  store->calls.clear();
  store->data.clear();  // the store has the current data: no text
  {
    Request request("SessionID=77");
    (void)request.Obtain();
  }
  ASSERT_EQ(store->calls.size(), 2u);
  // The hash from the save comes back with the next load, which lets a store answer without text
  // when nothing has changed.
  EXPECT_EQ(store->calls[0], "LoadSession 77 " + std::to_string(static_cast<int64_t>(hash)));
  // No member was written during this request, so the store only extends the session instead of
  // saving it again.
  EXPECT_EQ(store->calls[1], "ExtendSession 77");
  store->calls.clear();
  {
    Request request("SessionID=77");
    (void)request.Obtain();
    EXPECT_EQ(request->DropSession(), 0);
  }
  // Dropping first extends, then drops. Exactly three calls also prove that the end of the request
  // adds nothing for a session that is gone.
  ASSERT_EQ(store->calls.size(), 3u);
  EXPECT_EQ(store->calls[1], "ExtendSession 77");
  EXPECT_EQ(store->calls[2], "DropSession 77");
  EXPECT_EQ(Count(), 0u);
}

TEST_F(WebSessionTest, HostedStoreFailuresReachTheCaller) {
  UseHostedStore();
  struct Case {
    const char* data;
    const char* message;
  } cases[] = {
      // A scalar or an array that ends the text reads as 7: the text goes on.
      {"<x VALUE-TYPE=\"integer\">1</x><y/>", "Value is not an object"},
      {"<x VALUE-TYPE=\"Array\"></x><y/>", "JsObject object expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    store->data = c.data;
    Request request("SessionID=9");
    // Both texts fail with 8, so the message is what tells the two checks apart.
    EXPECT_EQ(request->ObtainSession(), 8);
    EXPECT_STREQ(CurrentErrorFor(8)->message.Text(), c.message);
  }
  store->data.clear();
  // Only saving fails; loading still succeeds, so the store's status 3 is seen to pass through
  // SaveHookSession unchanged.
  store->failing = "SaveSession";
  Request request("SessionID=10");
  Set(request.Obtain(), "x", "1");
  EXPECT_EQ(request->SaveHookSession(), 3);
}

// Each application has its own hosted store: a tenant's request with a
// cookie of the main application gets an empty session, not that
// session's members.
TEST_F(WebSessionTest, EachApplicationHasItsOwnHostedStore) {
  // Static so that the lambda can use it without a capture, as a plain function pointer needs;
  // cleared because it outlives one run of the test.
  static std::vector<FakeStore*> made;
  made.clear();
  RegisterDotNetStaticMethod("Kavro.Core.InternalSession.GetInternalSession",
                             [](const BmVariant*, int, BmVariant* result) {
                               made.push_back(new FakeStore());
                               // One reference stays with the vector for the checks below, the
                               // other leaves with the result.
                               made.back()->AddRef();
                               result->SetObject(made.back());
                               return 0;
                             });
  ASSERT_EQ(SetUpWebSessionStore("1", 1200), 0);
  ASSERT_EQ(made.size(), 1u);
  made[0]->data =
      "<?xml version=\"1.0\"?><x VALUE-TYPE=\"Object\"><a VALUE-TYPE=\"integer\">5</a></x>";
  {
    Request request("SessionID=77");
    EXPECT_EQ(Read(request.Obtain(), "a"), "5");
  }
  // Taken after the first request has closed, so its save or extend call is already counted.
  const size_t main_calls = made[0]->calls.size();
  Ref<XmApplication> tenant = Ref<XmApplication>::Adopt(new XmApplication());
  tenant->tenantId = BmStr::FromText("Acme");
  tenant->tenantKey = BmStr::FromText("acme");
  MultiTenantMode = true;
  SetCurrentApplication(tenant.get());
  // The second round would make a third store if the tenant's were not remembered after the first.
  for (int round = 0; round < 2; ++round) {
    Request request("SessionID=77");
    KvWebSession* session = request.Obtain();
    ASSERT_NE(session, nullptr);
    EXPECT_NE(Read(session, "a"), "5");
  }
  tenant->webSessions.Clear();
  SetCurrentApplication(nullptr);
  MultiTenantMode = false;
  ASSERT_EQ(made.size(), 2u) << "one store for the tenant, made once";
  EXPECT_EQ(made[1]->calls.at(0), "LoadSession 77 0");
  EXPECT_EQ(made[0]->calls.size(), main_calls);
  ResetWebSessionStore();
  // TearDown releases only the fixture's store, which is null here, so this test gives back its
  // own references.
  for (FakeStore* one : made) one->Release();
}

TEST_F(WebSessionTest, SnapshotsHoldNoObjects) {
  Request request;
  KvWebSession* session = request.Obtain();
  Set(session, "text", "t");
  BmVariant object;
  object.SetObject(JsObject::New());
  ASSERT_EQ(session->SetProperty(MemberNameTable().InternText("o"), object), 0);
  object.object->Release();
  JsArray* all = nullptr;
  ASSERT_EQ(SnapshotWebSessions(&all), 0);
  ASSERT_EQ(all->Count(), 1u);
  BmObject* copy = all->ObjectAt(0);
  EXPECT_EQ(Read(copy, "text"), "t");
  // An object member keeps its name in the copy but reads as undefined, whereas ID is missing
  // altogether: the copy has the script's members and not the built-in ones.
  EXPECT_EQ(Read(copy, "o"), "undefined");
  EXPECT_EQ(Read(copy, "ID"), "status 15");
  all->Release();
}

TEST_F(WebSessionTest, SafeObjectsAreSessionsOutsideTheList) {
  BmVariant made;
  ASSERT_EQ(SafeObjectFunction(0, nullptr, nullptr, JsSourcePos(), &made), 0);
  // A safe object gets a real session id although it never enters the application's list, as the
  // count at the end shows.
  EXPECT_NE(Read(made.object, "ID"), "0");
  made.object->Release();
  BmStr name;
  BmVariant value;
  const char xml[] = "<x VALUE-TYPE=\"Object\" SAFE=\"1\"><a VALUE-TYPE=\"integer\">1</a></x>";
  // The length leaves out the terminating zero that sizeof counts. SAFE="1" is what makes the
  // reader build a session here.
  ASSERT_EQ(ReadValueXmlText(xml, sizeof xml - 1, &name, &value), 0);
  EXPECT_NE(dynamic_cast<KvWebSession*>(value.object), nullptr);
  EXPECT_EQ(Read(value.object, "a"), "1");
  value.object->Release();
  EXPECT_EQ(Count(), 0u);
}

// Requests of one client on several connections share the session and
// write its members at once.
TEST_F(WebSessionTest, ConnectionsOfOneClientShareTheSession) {
  std::string cookie;
  {
    Request first;
    (void)first.Obtain();
    cookie = first.Cookie();
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it; the cookie may be a
    // reference since the threads are joined before it goes out of scope.
    threads.emplace_back([t, &cookie] {
      for (int i = 0; i < 200; ++i) {
        Request request(cookie);
        KvWebSession* session = request.Obtain();
        // Each thread has 20 names of its own and writes each ten times, while all of them read
        // m0_0 as thread 0 may be writing it.
        std::string name = "m" + std::to_string(t) + "_" + std::to_string(i % 20);
        Set(session, name.c_str(), "v");
        (void)Read(session, "m0_0");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // One session means that no thread was given a new id in place of the cookie's.
  EXPECT_EQ(Count(), 1u);
  Request last(cookie);
  // 8 threads with 20 names each make 160; fewer would mean a lost write.
  EXPECT_EQ(last.Obtain()->members.Count(), 160u);
}

}  // namespace

namespace {

// The script store: a code library of the application's own scripts.
TEST_F(WebSessionTest, ScriptStoreLoadsAndSavesThroughTheLibrary) {
  TempDir dir;
  InstallDiskServiceHooks();
  (void)RegisterFileUrlScheme();  // 3 when it is registered already
  // Loading leaves a mark made from the session's id, and saving calls an undefined function
  // unless that mark is still "id 31". A save's status thus shows what the library saw.
  std::string lib =
      dir.WriteFile("store.js",
                    "function LoadSessionData(s) { s.loaded = 'id ' + s.ID; }\n"
                    "function SaveSessionData(s) { if (s.loaded != 'id 31') noSuchThing(); }\n");
  std::string url = FilePathToFileUrl(lib.c_str()).ToText().Text();
  ASSERT_EQ(SetUpWebSessionStore(url.c_str(), 1200), 0);
  {
    Request fresh;
    KvWebSession* session = fresh.Obtain();
    EXPECT_EQ(Read(session, "loaded"), "status 15");  // nothing stored for a new id
    // The list stays empty even while this request holds its session.
    EXPECT_EQ(Count(), 0u);
  }
  Request known("SessionID=31");
  KvWebSession* session = known.Obtain();
  EXPECT_EQ(Read(session, "loaded"), "id 31");
  EXPECT_EQ(known->SaveHookSession(), 0);
  Set(session, "loaded", "changed");
  EXPECT_NE(known->SaveHookSession(), 0);  // and written to the console log

  // A library that cannot be opened stops the start-up.
  EXPECT_NE(
      SetUpWebSessionStore(
          FilePathToFileUrl((dir.path() / "absent.js").string().c_str()).ToText().Text(), 1200),
      0);
  EXPECT_NE(SetUpWebSessionStore("relative.js", 1200), 0);
  // A failed set-up leaves no store at all, although an earlier library had been set up with
  // success.
  EXPECT_FALSE(GetWebSessionStore().Configured());

  std::string missing = dir.WriteFile("missing.js", "function Other() {}\n");
  // A library without the needed function passes set-up; the lack shows only when the first
  // session with a known id is loaded.
  ASSERT_EQ(SetUpWebSessionStore(FilePathToFileUrl(missing.c_str()).ToText().Text(), 1200), 0);
  Request unknown("SessionID=32");
  EXPECT_EQ(unknown->ObtainSession(), 8);
  EXPECT_STREQ(CurrentErrorFor(8)->message.Text(), "Unknown method: LoadSessionData()");
}

}  // namespace
