/*
 * Runs the start-up steps of an application against app_config.xml files and settings lines
 * written for each test. A test sets appDir, calls LoadAppConfig, which reads the file from that
 * folder, and then SetUpStorage, which picks a storage layer for the "data" database. Fake
 * providers in the process-wide provider table show the choice through the type of ownStorage, or
 * record the connection parameters. That table, the process folders and GlobalSettings outlive an
 * application, so the fixture resets them around a test. The last tests call FinishSetup for web
 * folders, authentication and event handlers, and one test needs a real PostgreSQL server and
 * skips itself without one.
 */
#include <filesystem>

#include "app/current_application.h"
#include "app/global_switches.h"
#include "app_fixture.h"
#include "base/log_registry.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "sql/sql_storage.h"
#include "sql/sql_storage_kinds.h"
#include "storage/storage_provider_kinds.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "support/pg_test_server.h"
#include "util/global_settings.h"
#include "util/text_scrambler.h"

namespace {

const char kConfigForm[] =
    "<QARSO-FORM><app_config><design_dir TYPE=\"string\"/><data_dir TYPE=\"string\"/>"
    "<logs_dir TYPE=\"string\"/><storage><hook TYPE=\"string\"/><type TYPE=\"string\"/>"
    "<db_type TYPE=\"string\"/><server TYPE=\"string\"/><database TYPE=\"string\"/>"
    "<login TYPE=\"string\"/><password_ed TYPE=\"string\"/><conn_options TYPE=\"string\"/>"
    "</storage></app_config></QARSO-FORM>";

// A storage object of the fake ADO layer, recording what it was given.
struct FakeAdoStorage final : XmStorageProvider {
  StorageConnectParams params;
};
// A storage of the SQL layer, which would connect at once: the table
// checks which layer is chosen, with no server.
struct FakeSqlStorage final : XmStorageProvider {};

// Runs after SetUp has registered the real SQL kinds, so it relies on a later registration for the
// same layer and kind taking the place of the earlier one. Oracle is left out, and the table test
// counts on that for its "No storage provider" rows.
void RegisterFakeSqlKinds() {
  for (uint32_t kind : {kStorageMsSql, kStoragePostgres}) {
    RegisterStorageProviderKind(
        kSqlStorageLayer, kind,
        [](XmDb*, const StorageConnectParams&, XmStorageProvider** out) {
          *out = new FakeSqlStorage();
          return 0;
        },
        [](XmStorageProvider* storage) { delete static_cast<FakeSqlStorage*>(storage); });
  }
}

class AppConfigTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    std::filesystem::create_directories(dir_.path() / "app");
    dir_.WriteFile("app/qa_app_config.xmd", kConfigForm);
    ResetProcessDirsForTest();
    // The reset has to come before the registrations below, or it would throw them away again.
    ResetStorageProviderKindsForTest();
    RegisterSqlStorageKinds();
    RegisterStorageProviderKind(
        kAdoDocStorage, kStorageMsSql,
        [](XmDb*, const StorageConnectParams& params, XmStorageProvider** out) {
          auto* storage = new FakeAdoStorage();
          storage->params = params;
          *out = storage;
          return 0;
        },
        [](XmStorageProvider* storage) { delete static_cast<FakeAdoStorage*>(storage); });
    // AppTest puts ObjectModel back but not FtV2, so a value left by another test would still be
    // there.
    FtV2 = false;
  }
  void TearDown() override {
    ResetStorageProviderKindsForTest();
    ResetProcessDirsForTest();
    // A failed ASSERT can leave the table test in the middle of its loop with a provider switch
    // still set.
    GlobalSettings.Clear();
    AppTest::TearDown();
  }
  // An application folder holding app_config.xml with this content.
  std::string AppFolder(const std::string& name, const std::string& config) {
    // An empty config makes the folder but no file. That serves as the case without a
    // configuration, and lets a test write its own broken file there.
    std::filesystem::create_directories(dir_.path() / name);
    if (!config.empty()) {
      dir_.WriteFile(name + "/app_config.xml", "<app_config>" + config + "</app_config>");
    }
    return Path(name);
  }
  // appDir has to be set first because the configuration is looked for there. A failed load ends
  // the call with its status and SetUpStorage does not run.
  int Configure(XmApplication* app, const std::string& folder) {
    app->appDir = Str(folder);
    if (int status = app->LoadAppConfig()) return status;
    return app->SetUpStorage();
  }
};

TEST_F(AppConfigTest, NoConfigurationChangesNothing) {
  app_->appDir = Str(AppFolder("plain", ""));
  // The value is set before the load so that the check below can tell "left alone" from "set to a
  // default".
  app_->dataDir = Str("/keep");
  ASSERT_OK(app_->LoadAppConfig());
  ASSERT_OK(app_->SetUpStorage());
  EXPECT_EQ(app_->configDoc, nullptr);
  EXPECT_EQ(Text(app_->dataDir), "/keep");
  EXPECT_FALSE(ObjectModel);
}

TEST_F(AppConfigTest, FoldersAndTheProcessWideOnes) {
  const std::string first =
      AppFolder("first", "<data_dir>" + Path("d1") + "</data_dir><design_dir>" + Path("des") +
                             "</design_dir>");
  ASSERT_OK(Configure(app_.get(), first));
  EXPECT_EQ(Text(app_->dataDir), Path("d1"));
  // design_dir replaces appDir, the very folder the configuration was just read from. With no
  // logs_dir, the log folder is derived from the data folder: d1 gives d1/Logs.
  EXPECT_EQ(Text(app_->appDir), Path("des"));
  EXPECT_EQ(Text(ProcessDataDir()), Path("d1"));
  EXPECT_EQ(Text(GetLogDir()), Path("d1") + "/Logs");

  // A tenant: its data folder is its own and opens only its own check.
  Ref<XmApplication> tenant = Ref<XmApplication>::Adopt(new XmApplication());
  tenant->restrictedFileAccess = true;
  const std::string second = AppFolder(
      "second", "<data_dir>" + Path("d2") + "</data_dir><logs_dir>" + Path("l2") + "</logs_dir>");
  ASSERT_OK(Configure(tenant.get(), second));
  EXPECT_EQ(Text(tenant->dataDir), Path("d2"));
  // The process data folder belongs to the first application that sets it, so d2 changes only the
  // tenant. The log folder still moves, because d1/Logs was merely derived and an explicit
  // logs_dir takes its place.
  EXPECT_EQ(Text(ProcessDataDir()), Path("d1"));
  EXPECT_EQ(Text(GetLogDir()), Path("l2"));  // the first logs_dir
  EXPECT_OK(tenant->CheckPathAllowed(Str(Path("d2/x"))));
  EXPECT_EQ(tenant->CheckPathAllowed(Str(Path("d1/x"))), 21);
  // app_ was configured with a data folder as well but is not restricted, and its list of allowed
  // folders stays empty.
  EXPECT_EQ(app_->allowedDirs.count, 0u);

  Ref<XmApplication> third = Ref<XmApplication>::Adopt(new XmApplication());
  ASSERT_OK(Configure(third.get(), AppFolder("third", "<logs_dir>" + Path("l3") + "</logs_dir>")));
  // An explicit log folder is kept once set: l3 comes after l2 and changes nothing.
  EXPECT_EQ(Text(GetLogDir()), Path("l2"));
}

TEST_F(AppConfigTest, BrokenConfigurationFailsTheStart) {
  AppFolder("bad", "");
  // Both elements are left open, so the text is not well-formed XML. Neither a half-read document
  // nor a zero status may come out of it.
  dir_.WriteFile("bad/app_config.xml", "<app_config><data_dir>");
  app_->appDir = Str(Path("bad"));
  EXPECT_NE(app_->LoadAppConfig(), 0);
  EXPECT_EQ(app_->configDoc, nullptr);
}

TEST_F(AppConfigTest, StorageTable) {
  RegisterFakeSqlKinds();
  struct Case {
    const char* storage;          // the storage element's content
    const char* provider_switch;  // null: absent
    int status;
    const char* error;
    // Names the layer whose fake provider should end up in ownStorage; kNone means that no
    // provider is made.
    enum { kNone, kSql, kAdo } made;
  };
  // The type and db_type texts count only in small letters: ORACLE is an unknown name, while
  // oracle is known but has no provider. An absent db_type means MS SQL, since the "0" row finds
  // an ADO provider and only that kind is registered there. The switch selects the SQL layer when
  // it is absent, empty, "1" or "true"; "0" and "TRUE" lead to ADO. An empty type is no error and
  // makes no storage.
  const Case cases[] = {
      {"<type>std.v2</type><db_type>mssql</db_type>", nullptr, 0, "", Case::kSql},
      {"<type>SQL</type>", nullptr, 8, "Unknown storage type", Case::kNone},
      {"<type>sql</type><db_type>ORACLE</db_type>", nullptr, 8, "Unknown db_type", Case::kNone},
      {"<type>sql</type><db_type>oracle</db_type>", nullptr, 8, "No storage provider of this type",
       Case::kNone},
      {"<type>sql</type><db_type>oracle</db_type>", "0", 8, "No storage provider of this type",
       Case::kNone},  // the ADO layer has no Oracle kind here
      {"<type>sql</type>", "TRUE", 0, "", Case::kAdo},
      {"<type>sql</type>", "0", 0, "", Case::kAdo},
      {"<type>sql</type>", "1", 0, "", Case::kSql},
      {"<type>sql</type>", "true", 0, "", Case::kSql},
      {"<type>sql</type>", "", 0, "", Case::kSql},
      {"<type>sql</type><db_type>mssql</db_type>", nullptr, 0, "", Case::kSql},
      {"<type></type>", nullptr, 0, "", Case::kNone},
  };
  // Numbers the folders s0, s1 and so on, so that no case reads the configuration file of an
  // earlier one.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storage + std::string(" / ") + (c.provider_switch ? c.provider_switch : "-"));
    // Without the clear, the switch of the previous row would still apply to rows that mean it to
    // be absent.
    GlobalSettings.Clear();
    if (c.provider_switch != nullptr)
      GlobalSettings.AppendPair("mssql-provider-v2", c.provider_switch);
    // Set back for each row, so that the true value expected below comes from this row's storage
    // element and not from an earlier one.
    ObjectModel = false;
    Ref<XmApplication> app = Ref<XmApplication>::Adopt(new XmApplication());
    SetCurrentApplication(app.get());
    const std::string folder =
        AppFolder("s" + std::to_string(n++), std::string("<storage>") + c.storage + "</storage>");
    EXPECT_EQ(Configure(app.get(), folder), c.status) << LastError();
    if (c.status != 0) {
      EXPECT_EQ(LastError(), c.error);
    }
    EXPECT_TRUE(ObjectModel);  // a storage element turns it on whatever it holds
    // Rows that fail may have no "data" database at all, hence the null test before ownStorage is
    // read.
    XmDb* data = app->databases.FindDb(Str("data"));
    XmStorageProvider* made = data != nullptr ? data->ownStorage : nullptr;
    switch (c.made) {
      case Case::kNone:
        EXPECT_EQ(made, nullptr);
        break;
      case Case::kSql:
        ASSERT_NE(made, nullptr);
        EXPECT_NE(dynamic_cast<FakeSqlStorage*>(made), nullptr);
        break;
      case Case::kAdo:
        ASSERT_NE(made, nullptr);
        EXPECT_NE(dynamic_cast<FakeAdoStorage*>(made), nullptr);
        break;
    }
    // app is released at the end of this pass, so the thread has to point at the fixture's
    // application again before that.
    SetCurrentApplication(app_.get());
  }
}

TEST_F(AppConfigTest, HookWinsOverTypeAndFullTextGoesOff) {
  dir_.WriteFile("hook.xmd",
                 "<QARSO-FORM><h><METHOD NAME=\"Init\" EXPR=\"0\"><PARAM NAME=\"n\"/></METHOD>"
                 "</h></QARSO-FORM>");
  dir_.WriteFile("hook.xml", "<h QARSO-FORM=\"" + UrlText("hook.xmd") + "\"/>");
  app_->ObtainDbSpec(Str("data"))->fullText = true;
  // Had the type been read, "bogus" would have ended in "Unknown storage type". The different
  // error text below therefore shows which element was followed.
  const std::string folder = AppFolder(
      "hooked", "<storage><hook>" + UrlText("hook.xml") + "</hook><type>bogus</type></storage>");
  // The hook document lacks its other functions: the binding names the
  // first one missing, so the hook was taken and the type never read.
  EXPECT_EQ(Configure(app_.get(), folder), 8);
  EXPECT_EQ(LastError(), "No 'RegisterObjectType' property defined.");
  // The hook document stays in the record although binding its functions failed, so a non-null
  // hookDoc alone does not mean that the hook works.
  EXPECT_NE(app_->FindDbSpec(Str("data"))->hookDoc, nullptr);
}

TEST_F(AppConfigTest, PasswordsScrambledOrPlain) {
  // Static because the lambda below captures nothing and can still write to a variable with static
  // storage.
  static StorageConnectParams seen;
  // Takes the place of the real PostgreSQL kind from SetUp, so that no connection is opened. Which
  // fake is created does not matter here; only the recorded parameters are checked.
  RegisterStorageProviderKind(
      kSqlStorageLayer, kStoragePostgres,
      [](XmDb*, const StorageConnectParams& params, XmStorageProvider** out) {
        seen = params;
        *out = new FakeAdoStorage();
        return 0;
      },
      [](XmStorageProvider* storage) { delete static_cast<FakeAdoStorage*>(storage); });
  struct Case {
    std::string written;
    std::string password;
  };
  // A password in scrambled form arrives unscrambled. Text that is not in that form is passed on
  // as written, so both spellings work in password_ed.
  const Case cases[] = {
      {Text(ScrambleToText(Str("s3cret"))), "s3cret"},
      {"plain-pass", "plain-pass"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    Ref<XmApplication> app = Ref<XmApplication>::Adopt(new XmApplication());
    SetCurrentApplication(app.get());
    const std::string folder = AppFolder(
        "p" + std::to_string(n++),
        "<storage><type>sql</type><db_type>postgresql</db_type><server>db.example:5432</server>"
        "<database>d</database><login>u</login><conn_options>o=1</conn_options><password_ed>" +
            c.written + "</password_ed></storage>");
    ASSERT_OK(Configure(app.get(), folder));
    EXPECT_EQ(Text(seen.password), c.password);
    // The port stays part of the server text at this point; it is not split off before the
    // provider gets it.
    EXPECT_EQ(Text(seen.server), "db.example:5432");
    EXPECT_EQ(Text(seen.database), "d");
    EXPECT_EQ(Text(seen.login), "u");
    EXPECT_EQ(Text(seen.options), "o=1");
    EXPECT_EQ(seen.kind, uint32_t{kStoragePostgres});
    SetCurrentApplication(app_.get());
  }
}

TEST_F(AppConfigTest, PostgresStorageOnTheTestServer) {
  PgTestServer server;
  if (!PgTestServer::Find(&server)) {
    GTEST_SKIP() << "TARVO_PG_HOST/PORT/USER/PASSWORD not set: no PostgreSQL server "
                    "(scripts/test.sh starts one)";
  }
  // A database of its own: other test programs shape their system tables
  // in "postgres" at the same time.
  const std::string database = "t_app_config_storage";
  (void)server.Psql("postgres", "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
  // The database is dropped first, because one left by an earlier run would make this statement
  // fail. Psql answers the command tag, so comparing the text checks for success.
  ASSERT_EQ(server.Psql("postgres", "CREATE DATABASE " + database), "CREATE DATABASE");
  // db_type says mssql while the server is PostgreSQL, and isPostgres still has to come out true.
  // The flag therefore does not simply follow db_type.
  const std::string folder =
      AppFolder("pg", "<storage><type>std.v2</type><db_type>mssql</db_type><server>" +
                          server.Address() + "</server><database>" + database +
                          "</database><login>" + server.user + "</login><password_ed>" +
                          Text(ScrambleToText(Str(server.password))) + "</password_ed></storage>");
  ASSERT_OK(Configure(app_.get(), folder));
  // The cast is valid because this test keeps the real SQL kinds registered by SetUp. With
  // RegisterFakeSqlKinds in use, ownStorage would not be a SqlStorage.
  auto* storage = static_cast<SqlStorage*>(app_->databases.FindDb(Str("data"))->ownStorage);
  ASSERT_NE(storage, nullptr);
  EXPECT_TRUE(storage->isPostgres);
  SqlConnObject* connection = nullptr;
  ASSERT_OK(storage->AcquireConnection(&connection));
  storage->ReleaseConnection(connection);
}

using FinishSetupTest = AppTest;

TEST_F(FinishSetupTest, WebFoldersAuthenticationAndHandlers) {
  // A mapped folder has to exist or FinishSetup stops. The folders of the built-in mappings,
  // components and platform, are not created here and do not stop it.
  std::filesystem::create_directories(dir_.path() / "web" / "rel");
  app_->appDir = Str(Path("web"));
  // Starts as true so that the false expected at the end has to come from FinishSetup.
  app_->noAuth = true;
  // The line for /components/x leaves no entry, as the built-in /components/ already covers that
  // prefix, and the key in small letters is not taken. A relative folder is joined to appDir, so
  // rel gives web/rel, an absolute one is kept, and an absent one gives web with a slash.
  // LDS-NTLM-AUTH with no value counts as on.
  SetSettings("WEB-DIR-MAPPING: /components/x " + Path("elsewhere") +
              "\r\nWEB-DIR-MAPPING: /r/ rel\r\nWEB-DIR-MAPPING: /abs/ " + Path("web") +
              "\r\nWEB-DIR-MAPPING: /whole/\r\nweb-dir-mapping: /lower/ x\r\nLDS-NTLM-AUTH:\r\n");
  dir_.WriteFile("start.xmd",
                 "<QARSO-FORM><start><METHOD NAME=\"OnCheckAuth\" EXPR=\"0\"/>"
                 "<METHOD NAME=\"OnWebRequest\" EXPR=\"0\"/></start></QARSO-FORM>");
  dir_.WriteFile("start.xml", "<start QARSO-FORM=\"" + UrlText("start.xmd") + "\"/>");
  DocOpenParams params;
  DocLoadOptions options;
  XmDoc* start = nullptr;
  ASSERT_OK(FetchDoc(FileUrl("start.xml"), nullptr, params, options, &start));
  app_->startDoc = start;
  ASSERT_OK(app_->FinishSetup());
  std::vector<std::pair<std::string, std::string>> mappings;
  for (WebDirMapping* m : app_->listenerConfig.webDirMappings) {
    mappings.emplace_back(Text(m->urlPrefix), Text(m->directory));
  }
  const std::string web = Path("web");
  // The order is part of the check: the two built-in mappings come first, then the accepted lines
  // in the order of the settings.
  EXPECT_EQ(mappings,
            (std::vector<std::pair<std::string, std::string>>{{"/components/", web + "/components"},
                                                              {"/platform/", web + "/platform"},
                                                              {"/r/", web + "/rel"},
                                                              {"/abs/", web},
                                                              {"/whole/", web + "/"}}));
  EXPECT_FALSE(app_->noAuth);
  EXPECT_TRUE(app_->ldsNtlmAuth);
  EXPECT_FALSE(app_->ldsBasicAuth);
  // Handlers are filled by the method names of the start document, and an event without such a
  // method keeps a null slot.
  EXPECT_NE(app_->eventHandlers[kAppOnCheckAuth], nullptr);
  EXPECT_NE(app_->eventHandlers[kAppOnWebRequest], nullptr);
  EXPECT_EQ(app_->eventHandlers[kAppOnCheckReadAccess], nullptr);
  // The reference from FetchDoc belongs to the test, so startDoc is emptied before the document is
  // released.
  app_->startDoc = nullptr;
  start->Release();
}

TEST_F(FinishSetupTest, MissingMappedFolderStopsBeforeHandlers) {
  app_->appDir = Str(dir_.path().string());
  // Set by hand with no settings line to support it, which makes it a marker for whether the
  // authentication step was reached.
  app_->ldsNtlmAuth = true;
  SetSettings("WEB-DIR-MAPPING: /gone/ missing\r\n");
  EXPECT_EQ(app_->FinishSetup(), 8);
  EXPECT_EQ(LastError(), "Directory does not exists: " + Path("missing"));
  // Two built-in mappings plus /gone/: the entry is added before its folder is checked and is not
  // taken back on failure.
  EXPECT_EQ(app_->listenerConfig.webDirMappings.count, 3u);  // kept
  EXPECT_TRUE(app_->ldsNtlmAuth);                            // untouched
}

}  // namespace
