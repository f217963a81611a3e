// URL checks on database URLs and the provider that serves a URL.
#include "storage/url_checks.h"

#include <gtest/gtest.h>

#include "base/bm_block.h"
#include "storage/storage_hooks.h"
#include "storage/xm_storage_provider.h"
#include "storage_fixture.h"
#include "support/variant_values.h"

namespace {

// The tests feed URLs to the database checks, to UrlIsRemote and to the choice of a storage
// provider, and compare statuses, messages and provider pointers. The fixture prepares one spec
// for each of the flags design, data and shared; other names show how unknown databases are
// treated. RunCases drives the tables of checks, and ProviderChoiceTest adds stub providers whose
// addresses tell which one was chosen. Hooks and client mode are switched on in the middle of some
// tests, so assertions before and after such a line describe different states.
class UrlChecksTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    Spec("design")->design = true;
    Spec("data")->data = true;
    XmDbSpec* shared = Spec("shared");
    shared->shared = true;
  }
};

// Each check on a URL: the expected message ("" passes).
struct CheckCase {
  const char* url;
  const char* message;
};

void RunCases(int (*check)(const BmUrl&), const CheckCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].url);
    // Clears what the previous case raised, so that an old message cannot satisfy this one.
    ClearThreadError();
    const int status = check(Url(cases[i].url));
    if (*cases[i].message == 0) {
      EXPECT_EQ(status, 0) << LastError();
    } else {
      // Refusals share status 8, so only the message tells a wrong scheme from a wrong database.
      EXPECT_EQ(status, 8);
      EXPECT_EQ(LastError(), cases[i].message);
    }
  }
}

TEST_F(UrlChecksTest, CheckDesignDb) {
  // app, app_ui and qarso_web pass by name alone, while other databases need the design flag; data
  // has a spec but lacks it. Names and schemes are compared with case: App and X-APP are both
  // refused. The x-db-obj scheme is refused even for design, whose flag would otherwise let it
  // pass.
  const CheckCase cases[] = {
      {"x-app://app/forms/a.xmf", ""},
      {"x-app://app_ui/a.xmf", ""},
      {"x-local://qarso_web/a.xmf", ""},
      {"x-app://design/a.xmf", ""},
      {"x-local://data/a.xmf", "Database does not belong to the application design: data"},
      {"x-app://nowhere/a.xmf", "Database does not belong to the application design: nowhere"},
      {"x-app://App/a.xmf", "Database does not belong to the application design: App"},
      {"x-db-obj://design/t/0x1.xml", "Invalid url scheme"},
      {"X-APP://app/a.xmf", "Invalid url scheme"},
      {"file:///a.xmf", "Invalid url scheme"},
  };
  RunCases(&CheckUrlDesignDb, cases, std::size(cases));
  // The check creates no record.
  EXPECT_EQ(registry().FindDbSpec(BmStr::FromText("nowhere")), nullptr);
  // app was accepted above although it has no spec, and the check did not make one.
  EXPECT_EQ(registry().FindDbSpec(BmStr::FromText("app")), nullptr);
}

TEST_F(UrlChecksTest, CheckDbAllowsStoringAndAllowed) {
  // Either data or shared is enough for storing; the design flag and the built-in name app are
  // not. With x-app even the data database is refused, so the scheme counts as well as the flag.
  const CheckCase storing[] = {
      {"x-local://data/a.xml", ""},
      {"x-db-obj://shared/t/0x1.xml", ""},
      {"x-local://design/a.xml", "Database does not allow storing data: design"},
      {"x-local://app/a.xml", "Database does not allow storing data: app"},
      {"x-app://data/a.xml", "Invalid url scheme"},
  };
  RunCases(&CheckDbAllowsStoring, storing, std::size(storing));
  // This check is the widest: a built-in name or any of the three flags passes, under x-app,
  // x-local or x-db-obj. The database other has a spec without flags, which shows that a spec
  // alone does not make a database allowed.
  const CheckCase allowed[] = {
      {"x-app://app/a.xml", ""},
      {"x-local://app_ui/a.xml", ""},
      {"x-db-obj://qarso_web/t/a.xml", ""},
      {"x-local://design/a.xml", ""},
      {"x-local://shared/a.xml", ""},
      {"x-local://other/a.xml", "Database is not allowed: other"},
      {"http://app/a.xml", "Invalid url scheme"},
  };
  Spec("other");  // a record without flags
  RunCases(&CheckDbAllowed, allowed, std::size(allowed));
}

TEST_F(UrlChecksTest, ElemSourceThroughTheFormReadersHook) {
  // Installed first, because the database check reaches CheckElemSource through these hooks.
  InstallStorageHooks();
  EXPECT_EQ(CheckElemSource(Url("x-app://design/a.xmf")), 0);
  // A URL without a scheme is refused with the outer message alone: the empty inner error shows
  // that no database check added its own.
  BmUrl no_scheme;
  no_scheme.path.AssignText("/a.xmf");
  EXPECT_EQ(CheckElemSource(no_scheme), 8);
  EXPECT_EQ(LastError(), "Element is not allowed from this source");
  EXPECT_EQ(LastInnerError(), "");
  // Here the refusal has two levels: the general message outside and the database check's reason
  // as its inner error.
  EXPECT_EQ(CheckElemSource(Url("x-local://db9/a.xmf")), 8);
  EXPECT_EQ(LastError(), "Element is not allowed from this source");
  EXPECT_EQ(LastInnerError(), "Database does not belong to the application design: db9");
}

TEST_F(UrlChecksTest, IsRemoteOnlyInClientModeForSharedDatabases) {
  const char* urls[] = {"x-local://shared/a.xml", "x-db-obj://shared/t/0x1.xml",
                        "x-app://shared/a.xml"};
  // Outside client mode the shared flag has no effect, so this loop has to run before the hook
  // below is set.
  for (const char* url : urls) EXPECT_FALSE(UrlIsRemote(Url(url))) << url;
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetDocumentAppHooks().lds_client_mode = [] { return true; };
  for (const char* url : urls) EXPECT_TRUE(UrlIsRemote(Url(url))) << url;
  // In client mode the host is still not enough: an upper-case scheme or file is not remote, nor
  // is a database without the shared flag.
  EXPECT_FALSE(UrlIsRemote(Url("X-LOCAL://shared/a.xml")));
  EXPECT_FALSE(UrlIsRemote(Url("file://shared/a.xml")));
  EXPECT_FALSE(UrlIsRemote(Url("x-local://data/a.xml")));
  // A host from a request makes no settings record.
  EXPECT_FALSE(UrlIsRemote(Url("x-local://fresh/a.xml")));
  EXPECT_EQ(registry().FindDbSpec(BmStr::FromText("fresh")), nullptr);
}

// A provider that overrides nothing, standing for each registered one.
class NamedProvider : public XmStorageProvider {};

class ProviderChoiceTest : public UrlChecksTest {
 protected:
  void SetUp() override {
    UrlChecksTest::SetUp();
    // Only the three general providers are registered here. own_ and typed_ are attached to single
    // databases or object types by the tests.
    StorageProviderInstances& instances = GetStorageProviderInstances();
    instances.file = &file_;
    instances.hook = &hook_;
    instances.remote = &remote_;
  }
  NamedProvider file_, hook_, remote_, own_, typed_;
};

TEST_F(ProviderChoiceTest, ChoosesByScheme) {
  // This database has both a declared hook and a storage of its own, so the table can show which
  // one wins.
  XmDb* both = Db("both");
  both->spec->hookDeclared = true;
  both->ownStorage = &own_;
  Db("own")->ownStorage = &own_;
  XmDb* typed = Db("typed");
  // The provider sits on the object type, not on the database, and is found by the type name in
  // the URL's path.
  auto* entry = new ObjectTypeEntry;
  entry->name = MemberNameTable().InternText("person");
  entry->provider = &typed_;
  ASSERT_EQ(typed->objectTypes.Append(entry), 0);

  struct Case {
    const char* url;
    XmStorageProvider* provider;
  };
  // For x-local a hook comes before the database's own storage, and the file provider is the
  // fallback. Other schemes go to the file provider as well, including X-LOCAL, which is not taken
  // for x-local and so misses own_. An x-db-obj URL has no such fallback: an unknown type, a path
  // without a type folder or a database with only its own storage gives null.
  const Case cases[] = {
      {"x-local://both/a.xml", &hook_},
      {"x-local://own/a.xml", &own_},
      {"x-local://plain/a.xml", &file_},
      {"file:///tmp/a.xml", &file_},
      {"http://host/a.xml", &file_},
      {"X-LOCAL://own/a.xml", &file_},
      {"x-db-obj://typed/person/0x1.xml", &typed_},
      {"x-db-obj://typed/never_interned_type_name_q7/0x1.xml", nullptr},
      {"x-db-obj://typed/person.xml", nullptr},
      {"x-db-obj://own/person/0x1.xml", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetUrlStorageProvider(Url(c.url)), c.provider) << c.url;
  }
  // A bound hook document counts as a hook too.
  XmDb* bound = Db("bound");
  int dummy = 0;
  // hookDeclared stays false here, so the pointer alone makes the choice.
  bound->spec->hookDoc = reinterpret_cast<XmDoc*>(&dummy);  // only tested for null
  EXPECT_EQ(GetUrlStorageProvider(Url("x-local://bound/a.xml")), &hook_);
  bound->spec->hookDoc = nullptr;  // the registry would release it

  // In client mode a shared database is remote whatever it has.
  XmDb* shared = Db("shared");
  // With a hook and its own storage set, the shared database shows the order in full: the hook
  // wins at first, and the remote provider wins over both once client mode is on.
  shared->spec->hookDeclared = true;
  shared->ownStorage = &own_;
  EXPECT_EQ(GetUrlStorageProvider(Url("x-local://shared/a.xml")), &hook_);
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetDocumentAppHooks().lds_client_mode = [] { return true; };
  EXPECT_EQ(GetUrlStorageProvider(Url("x-local://shared/a.xml")), &remote_);
  // This database is not shared, so client mode leaves its choice unchanged.
  EXPECT_EQ(GetUrlStorageProvider(Url("x-local://both/a.xml")), &hook_);
}

TEST_F(ProviderChoiceTest, ElementsReachTheProviderThroughTheirHook) {
  // Without the installed hooks there is nothing to ask, and the answer is null. This has to be
  // checked before the next line.
  EXPECT_EQ(GetStorageProvider(Url("x-local://own/a.xml")), nullptr);
  InstallStorageHooks();
  Db("own")->ownStorage = &own_;
  // The cast converts to the base class that the hook returns, so both sides compare the same base
  // pointer.
  EXPECT_EQ(GetStorageProvider(Url("x-local://own/a.xml")),
            static_cast<XmStorageProviderFace*>(&own_));
  BmUrl url;
  // The id is written as sixteen hexadecimal digits, so 1 becomes 0x0000000000000001. The old
  // style below puts object 5 into folder 0000 as 05.xml.
  ASSERT_EQ(GetObjectModelHooks().make_object_doc_url(BmStr::FromText("d"), BmStr::FromText("t"),
                                                      IntValue(1), &url),
            0);
  EXPECT_EQ(Text(url.ToText()), "x-db-obj://d/t/0x0000000000000001.xml");
  ASSERT_EQ(GetObjectModelHooks().make_old_style_object_url(BmStr::FromText("d"), 5, &url), 0);
  EXPECT_EQ(Text(url.ToText()), "x-local://d/objects/0000/05.xml");
}

TEST_F(ProviderChoiceTest, DefaultsOfAProviderThatOverridesNothing) {
  XmStorageProvider& p = own_;
  BmUrl url = Url("x-local://d/a.xml");
  BmBlock block;
  TArray<BmUrl*> urls;
  uint64_t id = 0;
  // Status 3 is the default answer and comes without a message, so a caller has to act on the
  // status alone.
  EXPECT_EQ(p.PrepareCatalogStorage(nullptr), 3);
  XmCatalog* catalog = nullptr;
  EXPECT_EQ(p.CreateCatalog(nullptr, nullptr, &catalog), 3);
  EXPECT_EQ(p.LoadUrl(url, &block), 3);
  EXPECT_EQ(p.PutUrl(url, block), 3);
  EXPECT_EQ(p.DeleteUrl(url), 3);
  EXPECT_EQ(p.ListUrls(url, &urls), 3);
  EXPECT_EQ(p.PutDoc(nullptr), 3);
  EXPECT_EQ(p.DeleteDoc(url, nullptr, 1), 3);
  EXPECT_EQ(p.LoadLargeField(url, 1, BmStr(), 0, &block), 3);
  EXPECT_EQ(p.PutLargeField(url, BmStr(), 0, nullptr, BmStr(), &id), 3);
  EXPECT_EQ(p.DeleteLargeField(url, 1), 3);
  EXPECT_EQ(p.XQuery(nullptr, nullptr, nullptr), 3);
  EXPECT_EQ(LastError(), "");  // none of them raises
  // Beginning and committing succeed by default, so a provider without atomic operations does not
  // make its callers fail.
  EXPECT_EQ(p.BeginAtomicOperation(url, 7), 0);
  EXPECT_EQ(p.CommitAtomicOperation(url, 7), 0);
  TArray<BmStr*> paths;
  TArray<BmBlock*> data;
  // Unlike the defaults above, this one raises an error, so it comes after the check that no
  // message was set. Both lists stay empty.
  EXPECT_EQ(p.EnumUrls(1, &paths, &data), 8);
  EXPECT_EQ(LastError(), "Not supported for this storage provider");
  EXPECT_EQ(paths.count + data.count, 0u);
}

}  // namespace
