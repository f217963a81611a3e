/*
 * Feeds "KEY: value" lines to an application and checks the XmDbSpec records and switches that
 * come out. ReadDbSettings works through the lines in order, and several keys may change the same
 * database record, so a later line can undo part of an earlier one. The per-database keys tested
 * here count only in capitals, while the single-valued LOAD-DOC is also found in small letters.
 * ObjectModel and StandardDataDbMode are process-wide and influence the records, so tests set them
 * by hand at the points that matter.
 */
#include "app_fixture.h"
#include "storage/xm_db_spec.h"
#include "util/url_mapping.h"

namespace {

using DbSettingsTest = AppTest;

// Answers null for a name without a record, unlike ObtainDbSpec, which creates one. That makes it
// fit to show that a line was ignored.
XmDbSpec* Spec(XmApplication* app, const char* name) { return app->FindDbSpec(Str(name)); }

TEST_F(DbSettingsTest, PerDatabaseKeys) {
  // Needed before the read, since storage folders that are not absolute are built from it at that
  // moment.
  app_->dataDir = Str("/srv/data");
  SetSettings(
      "SHARED-DB: s1\r\nDB-DIR: s1\r\n"
      "DB-DIR: plain\r\nDB-DIR: abs /var/db\r\nDB-DIR: back \\sub\\dir\r\nDB-DIR: rel x/y\r\n"
      "db-dir: lower /nowhere\r\n"
      "PACKAGE-DB: pk\r\nDB-DIR: pk2 q\r\nFTI: ft\r\nDESIGN-DB: des\r\nDATA-DB: dat\r\n"
      "USE-TRASH: ut bin\r\nUSE-TRASH: ut2\r\n"
      "FTI: hooked\r\nDB-STORE-HOOK: hooked\r\n"
      "LOAD-DOC: app.xml\r\n");
  ASSERT_OK(app_->ReadDbSettings());

  XmDbSpec* s1 = Spec(app_.get(), "s1");
  ASSERT_NE(s1, nullptr);
  EXPECT_TRUE(s1->data);
  EXPECT_FALSE(s1->shared);  // DB-DIR clears it again
  EXPECT_EQ(Text(s1->storageDir), "/srv/data");
  struct DirCase {
    const char* db;
    const char* dir;
  };
  // A name alone gets the data folder itself. A folder starting with a backslash is not absolute:
  // \sub\dir has its separators turned and goes below /srv/data.
  const DirCase dirs[] = {
      {"plain", "/srv/data"},
      {"abs", "/var/db"},
      {"back", "/srv/data/sub/dir"},
      {"rel", "/srv/data/x/y"},
  };
  for (const DirCase& c : dirs) {
    SCOPED_TRACE(c.db);
    ASSERT_NE(Spec(app_.get(), c.db), nullptr);
    EXPECT_EQ(Text(Spec(app_.get(), c.db)->storageDir), c.dir);
  }
  EXPECT_EQ(Spec(app_.get(), "lower"), nullptr);
  EXPECT_TRUE(Spec(app_.get(), "pk")->design && Spec(app_.get(), "pk")->package);
  EXPECT_TRUE(Spec(app_.get(), "ft")->fullText);
  EXPECT_TRUE(Spec(app_.get(), "des")->design);
  EXPECT_TRUE(Spec(app_.get(), "dat")->data);
  EXPECT_TRUE(Spec(app_.get(), "ut")->useTrash);
  EXPECT_EQ(Text(Spec(app_.get(), "ut")->trashText), "bin");
  EXPECT_TRUE(Spec(app_.get(), "ut2")->useTrash);
  EXPECT_TRUE(Spec(app_.get(), "ut2")->trashText.IsEmpty());
  XmDbSpec* hooked = Spec(app_.get(), "hooked");
  EXPECT_TRUE(hooked->hookDeclared);
  // FTI came first and had turned full text on; DB-STORE-HOOK turns it off. Without a URL the hook
  // is only declared, so hookDoc stays null.
  EXPECT_FALSE(hooked->fullText);
  EXPECT_EQ(hooked->hookDoc, nullptr);
  EXPECT_EQ(Text(app_->appDocUrl.scheme), "file");
}

// With no data folder even the absolute /x is not taken over, though the record itself is made.
TEST_F(DbSettingsTest, DataFolderMissingLeavesStorageFolderEmpty) {
  SetSettings("DB-DIR: a /x\r\n");
  ASSERT_OK(app_->ReadDbSettings());
  EXPECT_TRUE(Spec(app_.get(), "a")->storageDir.IsEmpty());
}

TEST_F(DbSettingsTest, SingleValuedKeysIgnoreCase) {
  SetSettings("load-doc: x-app://app/start.xml\r\n");
  ASSERT_OK(app_->ReadDbSettings());
  EXPECT_EQ(Text(app_->appDocUrl.ToText()), "x-app://app/start.xml");
}

TEST_F(DbSettingsTest, AuthenticationSwitchesAndServer) {
  struct Case {
    const char* lines;
    bool ntlm;
    bool basic;
    int port;
  };
  // Basic authentication is on when NTLM is off. With NTLM on it has to be asked for by its own
  // key. An empty value, "1" and "true" switch on, "TRUE" does not. A disabled server shows as
  // port 0.
  const Case cases[] = {
      {"", false, true, 9000},
      {"LDS-NTLM-AUTH: true\r\n", true, false, 9000},
      {"LDS-NTLM-AUTH: TRUE\r\n", false, true, 9000},
      {"LDS-NTLM-AUTH:\r\nLDS-BASIC-AUTH: 1\r\n", true, true, 9000},
      {"DISABLE-SERVER: 1\r\n", false, true, 0},
      {"DISABLE-SERVER: no\r\n", false, true, 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Ref<XmApplication> app = Ref<XmApplication>::Adopt(new XmApplication());
    ASSERT_EQ(app->settings.ReadHeaderText(c.lines, true, false), 0);
    ASSERT_OK(app->ReadDbSettings());
    EXPECT_EQ(app->ldsNtlmAuth, c.ntlm);
    EXPECT_EQ(app->ldsBasicAuth, c.basic);
    EXPECT_EQ(app->listenerConfig.mainPort, c.port);
  }
}

TEST_F(DbSettingsTest, StandardDataDatabase) {
  StandardDataDbMode = false;
  SetSettings("DEFAULT-DATABASE: zq_data\r\n");
  ASSERT_OK(app_->ReadDbSettings());
  EXPECT_TRUE(StandardDataDbMode);
  for (const char* name : {"zq_data", "trash"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Spec(app_.get(), name)->data);
    EXPECT_TRUE(Spec(app_.get(), name)->shared);
  }
  EXPECT_EQ(Text(app_->defaultDbName.Get()), "zq_data");
  // Process-wide, so it is cleared to see that a second application without the key leaves it off.
  StandardDataDbMode = false;

  Ref<XmApplication> other = Ref<XmApplication>::Adopt(new XmApplication());
  ASSERT_OK(other->ReadDbSettings());
  EXPECT_TRUE(other->defaultDbName.IsEmpty());
  EXPECT_FALSE(StandardDataDbMode);
}

// ObjectModel is consulted when a record is created: "trash" becomes a data database with it on,
// "storage" a design database with it off.
TEST_F(DbSettingsTest, NamesCarryTheirRoleByObjectModel) {
  ObjectModel = true;
  EXPECT_FALSE(app_->ObtainDbSpec(Str("storage"))->design);
  EXPECT_TRUE(app_->ObtainDbSpec(Str("trash"))->data);
  Ref<XmApplication> plain = Ref<XmApplication>::Adopt(new XmApplication());
  ObjectModel = false;
  EXPECT_TRUE(plain->ObtainDbSpec(Str("storage"))->design);
  EXPECT_FALSE(plain->ObtainDbSpec(Str("trash"))->data);
  // A known record keeps its flags whatever the switch says later.
  ObjectModel = true;
  EXPECT_TRUE(plain->ObtainDbSpec(Str("storage"))->design);
}

TEST_F(DbSettingsTest, PackageDatabasesAndLocalData) {
  SetSettings("PACKAGE-DB: p1\r\npackage-db: p2\r\n");
  ASSERT_OK(app_->ApplyPackageDbSettings());
  EXPECT_TRUE(Spec(app_.get(), "p1")->package);
  EXPECT_EQ(Spec(app_.get(), "p2"), nullptr);
  // No line names data_local; ApplyPackageDbSettings adds it by itself.
  EXPECT_TRUE(Spec(app_.get(), "data_local")->data);
}

TEST_F(DbSettingsTest, AppConfigObjectHoldsEverySetting) {
  SetSettings("APP-X: one\r\nAPP-Y: two\r\n");
  ASSERT_OK(app_->ReadDbSettings());
  ASSERT_NE(app_->appConfigObject, nullptr);
  BmVariant value;
  ASSERT_OK(app_->appConfigObject->GetProperty(MemberNameTable().InternText("APP-Y"), &value));
  EXPECT_EQ(Text(value.ToStr()), "two");
  ReleaseValueObject(value);
}

TEST_F(DbSettingsTest, FailuresStopTheReadKeepingEarlierKeys) {
  SetSettings("FTI: before\r\nDB-STORE-HOOK: h " + UrlText("missing_hook.xml") +
              "\r\nFTI: after\r\n");
  // Reading stops at the hook that cannot be loaded. There is no rollback: "before" keeps its flag
  // and "h" keeps a record without a hook document.
  EXPECT_NE(app_->ReadDbSettings(), 0);
  EXPECT_TRUE(Spec(app_.get(), "before")->fullText);
  EXPECT_EQ(Spec(app_.get(), "after"), nullptr);
  EXPECT_EQ(Spec(app_.get(), "h")->hookDoc, nullptr);
}

}  // namespace
