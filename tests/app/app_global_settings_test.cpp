/*
 * Passes start-up lines through GlobalSettings to ReadAppGlobalSettings and checks what it leaves
 * in the process-wide switches and in the current application. That application is the one AppTest
 * made current, so the reader needs no argument. The switches outlive a test, and the fixture puts
 * them back before and after it. The later tests skip the reader and call XmApplication directly
 * for the folders a restricted application may touch and for its restricted zones.
 */
#include "app/app_global_settings.h"

#include <filesystem>

#include "app/global_switches.h"
#include "app/restricted_zone.h"
#include "app_fixture.h"
#include "elements/element_settings.h"
#include "net/tcp_connect.h"
#include "platform/program_path.h"
#include "support/log_capture.h"
#include "util/global_settings.h"
#include "util/temp_file_name.h"

namespace {

// Puts the switches of the reader back to their start values.
void ResetSwitches() {
  // These have to match the values the program starts with, because the test without settings
  // expects the reader to leave most of them alone.
  FtV2 = false;
  SortIgnoreCase = true;
  SqlNoLock = true;
  LdsHttps = false;
  LdsLegacyProtocol = true;
  DisableDataObjects = false;
  FtWordForms = true;
  QueryWholeWords = false;
  LdsForceCompress = false;
  SimulateLdsDelay = 0;
  ObjectModel = false;
  TcpDefaultConnTimeout = 0;
}

class GlobalSettingsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ResetSwitches();
    // AppTest does not save the Notes hooks, so this fixture keeps its own copy.
    saved_notes_ = GetNotesHooks();
  }
  void TearDown() override {
    GlobalSettings.Clear();
    ResetSwitches();
    GetNotesHooks() = saved_notes_;
    AppTest::TearDown();
  }
  int Read(const std::string& lines) {
    // Drops the lines of an earlier call, so that a second Read in a test sees only its own. The
    // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    GlobalSettings.Clear();
    EXPECT_EQ(GlobalSettings.ReadHeaderText(lines, true, false), 0) << lines;
    return ReadAppGlobalSettings();
  }

 private:
  NotesHooks saved_notes_;
};

TEST_F(GlobalSettingsTest, NoSettings) {
  ASSERT_OK(Read(""));
  EXPECT_EQ(Text(app_->uiLanguage.Get()), "ru");
  EXPECT_TRUE(SortIgnoreCase && SqlNoLock && FtWordForms && LdsLegacyProtocol);
  EXPECT_FALSE(FtV2 || LdsHttps || DisableDataObjects || QueryWholeWords || LdsForceCompress ||
               ObjectModel);
  EXPECT_FALSE(app_->restrictedFileAccess);
  EXPECT_EQ(app_->allowedDirs.count, 0u);
  EXPECT_EQ(Text(app_->dataDir), platform::GetProgramDirectory());
  EXPECT_EQ(app_->settings.pairs.count, 0u);
}

TEST_F(GlobalSettingsTest, KeyTable) {
  struct Case {
    const char* lines;
    int status;
    const char* ui_language;
  };
  // UI-LANGUAGE beats LANGUAGE unless it is empty, and long names are shortened: english gives en.
  // The language is worked out afresh on each read, so the first row with a bad number has "ru"
  // again after "en". A status of -1 stands for any failure.
  const Case cases[] = {
      {"LANGUAGE: en\r\n", 0, "en"},
      {"LANGUAGE: english\r\nUI-LANGUAGE: russian\r\n", 0, "ru"},
      {"UI-LANGUAGE: de\r\n", -1, "de"},  // kept; its language file is missing
      {"LANGUAGE: en\r\nUI-LANGUAGE:\r\n", 0, "en"},
      {"SQL-COMMAND-TIMEOUT: 12a\r\n", 13, "ru"},
      {"SQL-COMMAND-TIMEOUT: 12\r\n", 0, "ru"},
      {"SIMULATE-LDS-DELAY: x\r\n", 13, "ru"},
      {"TCP-CONN-TIMEOUT: 5s\r\n", 13, "ru"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    if (c.status < 0) {
      EXPECT_NE(Read(c.lines), 0);
    } else {
      EXPECT_EQ(Read(c.lines), c.status);
    }
    EXPECT_EQ(Text(app_->uiLanguage.Get()), c.ui_language);
  }
  EXPECT_EQ(TcpDefaultConnTimeout, 5u);  // the digits before the bad character stay
}

TEST_F(GlobalSettingsTest, ApplicationModuleTurnsTheObjectModelOn) {
  ASSERT_OK(Read("APPLICATION-MODULE:\r\nLDS-PROTOCOL: 1\r\n"));
  EXPECT_TRUE(ObjectModel);
  EXPECT_TRUE(FtV2);  // its default follows the object model
  EXPECT_FALSE(LdsLegacyProtocol);
  // The switches stay on from the previous read, so without this call the next checks could pass
  // on old values.
  ResetSwitches();
  // An explicit FT-V2 beats the default that follows the object model.
  ASSERT_OK(Read("APPLICATION-MODULE: x\r\nFT-V2: 0\r\n"));
  EXPECT_FALSE(FtV2);
  ResetSwitches();
  ASSERT_OK(Read("LDS-PROTOCOL: 2\r\n"));
  EXPECT_FALSE(LdsLegacyProtocol);
  EXPECT_FALSE(ObjectModel);
  ResetSwitches();
  ASSERT_OK(Read("LDS-PROTOCOL: 3\r\n"));
  // Protocols 1 and 2 turn the legacy switch off; 3 leaves it at its start value.
  EXPECT_TRUE(LdsLegacyProtocol);
}

TEST_F(GlobalSettingsTest, SwitchesVersionTextsAndSettingsCopy) {
  // Keys are found in small letters too, and LDS-HTTPS with no value counts as on. SQL-NOLOCK and
  // FT-WORD-FORMS start as true, so the false results show that an unrecognised text switches off
  // rather than keeping the default.
  ASSERT_OK(
      Read("sort-ignore-case: 0\r\nSQL-NOLOCK: TRUE\r\nLDS-HTTPS:\r\nDISABLE-DATA-OBJECTS: true\r\n"
           "FT-WORD-FORMS: no\r\nQUERY-WHOLE-WORDS: 1\r\nLDS-FORCE-COMPRESS: true\r\n"
           "SIMULATE-LDS-DELAY: 40\r\nAPP-VERSION: 2.1\r\nAPP-SUB-NAME: east\r\n"));
  EXPECT_FALSE(SortIgnoreCase);
  EXPECT_FALSE(SqlNoLock);  // "TRUE" is no "true"
  EXPECT_TRUE(LdsHttps && DisableDataObjects && QueryWholeWords && LdsForceCompress);
  EXPECT_FALSE(FtWordForms);
  EXPECT_EQ(SimulateLdsDelay, 40u);
  EXPECT_EQ(Text(app_->appVersion), "2.1");
  EXPECT_EQ(Text(app_->appSubName), "east");
  // All ten lines are copied into the application's own settings, the one with the key in small
  // letters included.
  EXPECT_EQ(app_->settings.pairs.count, 10u);
}

TEST_F(GlobalSettingsTest, RestrictedAccessOpensTheProgramAndTemporaryFolders) {
  ASSERT_OK(Read("RESTRICTED-SYS-ACCESS: 1\r\n"));
  EXPECT_TRUE(app_->restrictedFileAccess);
  BmStr temp;
  ASSERT_OK(GetTempDir(&temp));
  ASSERT_EQ(app_->allowedDirs.count, 2u);
  // The order is fixed: program folder first, then the temporary one.
  EXPECT_EQ(Text(*app_->allowedDirs[0]), platform::GetProgramDirectory());
  EXPECT_EQ(Text(*app_->allowedDirs[1]), Text(temp));
  EXPECT_OK(app_->CheckPathAllowed(Str(platform::GetProgramDirectory() + "/x.txt")));
  EXPECT_EQ(app_->CheckPathAllowed(Str("/etc/passwd")), 21);
  EXPECT_EQ(CheckPathAllowed(Str("/etc/passwd")), 21);  // the host's callers reach it too
}

TEST_F(GlobalSettingsTest, LotusNotesWithoutTheApiStopsStartUp) {
  // No Notes hooks are set by this test yet, so either Lotus key alone is enough to stop the start
  // with status 8.
  EXPECT_EQ(Read("LOTUS-DIR: /opt/notes\r\n"), 8);
  EXPECT_NE(LastError().find("Lotus Notes access is not available"), std::string::npos);
  EXPECT_EQ(Read("LOTUS-ID-FILE: user.id\r\n"), 8);

  // Static so that the lambdas below, which capture nothing, can write to it.
  static std::vector<std::string> calls;
  calls.clear();
  GetNotesHooks().wait_ms = [](uint64_t ms) { calls.push_back("wait " + std::to_string(ms)); };
  GetNotesHooks().load_notes_api = [](const BmStr& dir) {
    calls.push_back("load " + Text(dir));
    return 0;
  };
  GetNotesHooks().switch_to_id_file = [](const BmStr& file, const BmStr& password) {
    calls.push_back("switch " + Text(file) + " " + Text(password));
    // A non-zero status makes the switch fail, which leads on to raise_notes_error and the error
    // text checked below.
    return int32_t{5};
  };
  GetNotesHooks().raise_notes_error = [](int32_t status) {
    return RaiseError(("Lotus error " + std::to_string(status)).c_str());
  };
  ScopedLogCapture log;
  EXPECT_EQ(Read("LOTUS-DIR: /opt/notes\r\nLOTUS-ID-FILE: u.id\r\nLOTUS-PASSWORD: pw\r\n"), 8);
  // LOTUS-DIR causes the wait and the load from its folder. LOTUS-ID-FILE then loads again with an
  // empty folder before it switches, so the load hook has to cope with being called twice.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"wait 3000", "load /opt/notes", "load ", "switch u.id pw"}));
  // rfind with position 0 tests for a prefix: the general line comes first and the hook's own
  // message follows it.
  EXPECT_EQ(LastError().rfind("Unable to switch to Lotus ID file:\r\n", 0), 0u) << LastError();
  EXPECT_EQ(log.TextsOf(""), std::vector<std::string>{"Lotus directory: /opt/notes"});
}

using AccessLimitsTest = AppTest;

TEST_F(AccessLimitsTest, AllowedPaths) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_.path() / "data" / "sub");
  fs::create_directories(dir_.path() / "data2");
  fs::create_directories(dir_.path() / "outside");
  // Three links inside the allowed folder: one leads out of it, one stays within it and one has no
  // target.
  fs::create_symlink(dir_.path() / "outside", dir_.path() / "data" / "escape");
  fs::create_symlink(dir_.path() / "data" / "sub", dir_.path() / "data" / "inner");
  fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "data" / "dangling");
  const std::string data = Path("data");

  EXPECT_OK(app_->CheckPathAllowed(Str("/etc/passwd")));  // not restricted
  app_->restrictedFileAccess = true;
  // Restriction with an empty list refuses everything, so the folders have to be added before
  // files are used.
  EXPECT_EQ(app_->CheckPathAllowed(Str(data)), 21);  // no allowed folder
  ASSERT_OK(app_->AddAllowedDir(Str(data)));
  struct Case {
    std::string path;
    int status;
  };
  // A path passes when its resolved form is the allowed folder or lies below it. data2 shares the
  // leading text but is another folder, and "sub/../../outside" climbs out. Links are followed, so
  // "escape" fails and "inner" passes. Parts that do not exist yet are fine, but a dangling link
  // is refused. Backslashes separate folders, letter case counts, and a relative path is refused.
  const Case cases[] = {
      {data, 0},
      {data + "/", 0},
      {data + "/sub/new.txt", 0},
      {data + "\\sub\\new.txt", 0},
      {data + "/missing/deeper/file", 0},
      {data + "/inner/file", 0},
      {data + "/./sub/../file", 0},
      {Path("data2"), 21},
      {Path("data2/file"), 21},
      {data + "/../outside/file", 21},
      {data + "/sub/../../outside", 21},
      {data + "/escape/file", 21},
      {data + "/escape", 21},
      {data + "/dangling", 21},
      {Path("DATA/file"), 21},
      {"data/file", 21},
      {"/", 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(app_->CheckPathAllowed(Str(c.path)), c.status);
  }
}

TEST_F(AccessLimitsTest, TenantListsAreTheirOwn) {
  Ref<XmApplication> tenant = Ref<XmApplication>::Adopt(new XmApplication());
  tenant->restrictedFileAccess = true;
  ASSERT_OK(tenant->AddAllowedDir(Str(Path("t1"))));
  app_->restrictedFileAccess = true;
  ASSERT_OK(app_->AddAllowedDir(Str(Path("global"))));
  // The tenant is not the current application here, so the method has to use the list of the
  // object it is called on.
  EXPECT_EQ(tenant->CheckPathAllowed(Str(Path("global/x"))), 21);
  EXPECT_OK(tenant->CheckPathAllowed(Str(Path("t1/x"))));
  EXPECT_EQ(app_->CheckPathAllowed(Str(Path("t1/x"))), 21);
}

TEST_F(AccessLimitsTest, RestrictedZones) {
  RestrictedZone zone;
  zone.name = Str("Public");
  zone.allowAnonymousAccess = true;
  ASSERT_OK(zone.catalogs.Append(MemberNameTable().InternText("items")));
  auto* url = new BmUrl();
  ASSERT_OK(url->Parse("x-app://app/public.xml", BmUrl::Empty()));
  ASSERT_OK(zone.urls.Append(url));
  ASSERT_OK(app_->RegisterRestrictedZone(zone));

  RestrictedZone again;
  again.name = Str("Public");
  // The second zone of that name is refused and, as checked below, does not change the first.
  // Names differ by letter case, so "public" is a zone of its own.
  EXPECT_EQ(app_->RegisterRestrictedZone(again), 8);
  EXPECT_EQ(LastError(), "Restricted application zone has already been registered: 'Public'");
  RestrictedZone lower;
  lower.name = Str("public");
  ASSERT_OK(app_->RegisterRestrictedZone(lower));

  const RestrictedZone* found = nullptr;
  ASSERT_OK(app_->GetRestrictedZone(Str("Public"), &found));
  EXPECT_TRUE(found->allowAnonymousAccess);  // the first registration stays
  ASSERT_EQ(found->urls.count, 1u);
  EXPECT_EQ(Text(found->urls[0]->ToText()), "x-app://app/public.xml");
  EXPECT_EQ(found->catalogs.count, 1u);
  EXPECT_NE(app_->FindRestrictedZone(Str("public")), found);
  // GetRestrictedZone turns an unknown name into status 8 with an error text.
  EXPECT_EQ(app_->GetRestrictedZone(Str("Hidden"), &found), 8);
  EXPECT_EQ(LastError(), "Restricted application zone does not exist: 'Hidden'");
}

}  // namespace
