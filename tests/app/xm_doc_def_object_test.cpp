// The application script object: the lookup order of names, the
// properties and their setters, the request's view, and what a tenant's
// scripts may not read.
#include "app/xm_doc_def_object.h"

#include "app/app_module.h"
#include "app/restricted_zone.h"
#include "app/ui_texts.h"
#include "app_script_fixture.h"
#include "base/char_tables.h"
#include "scriptlib/js_code_library.h"
#include "util/global_settings.h"

namespace {

TEST_F(AppScriptTest, NamesResolveToPropertyLibraryDocumentCatalogInThatOrder) {
  dir_.WriteFile("shop.js", "namespace shop { function Kind() { return 'library'; } }\n");
  // This library has the name of a built-in property, and the property wins below. In the same way
  // the library shop wins over the catalog shop. The names tools and persons have no rival.
  dir_.WriteFile("appid.js", "namespace AppID { function Kind() { return 'library'; } }\n");
  dir_.WriteFile("tools.js", "function Twice(x) { return x * 2; }\n");
  ASSERT_OK(app_->codeLibraries->RegisterLibrary(FileUrl("shop.js")));
  ASSERT_OK(app_->codeLibraries->RegisterLibrary(FileUrl("appid.js")));
  XmCatalog* shop_catalog = AddCatalog("data", "shop");
  XmCatalog* persons = AddCatalog("data", "persons");
  XmDoc* entry = AddLibraryEntry("data", FileUrl("tools.js"), "tools");
  app_->appId = Str("sales");

  EXPECT_EQ(Eval("return AppID;"), "sales");
  EXPECT_EQ(Eval("return shop.Kind();"), "library");
  EXPECT_EQ(entry->TopElem(), nullptr);  // not loaded before its first use
  // The first use of the name loads the library document, which is why the entry has a top element
  // afterwards.
  EXPECT_EQ(Eval("return tools.Twice(21);"), "42");
  ASSERT_NE(entry->TopElem(), nullptr);

  BmVariant value;
  ASSERT_OK(Get("shop", &value));
  EXPECT_TRUE(value.object->IsClass("JsCodeLibrary"));
  EXPECT_NE(value.object, shop_catalog);
  // Get hands out a reference with the object, and the caller has to give it back after each
  // successful read.
  ReleaseValueObject(value);
  ASSERT_OK(Get("tools", &value));
  EXPECT_EQ(value.object, entry->TopElem());
  ReleaseValueObject(value);
  ASSERT_OK(Get("persons", &value));
  EXPECT_EQ(value.object, persons);
  ReleaseValueObject(value);

  // An unknown name yields status 15 from a direct read, and makes a script that uses it fail.
  EXPECT_EQ(Get("nothingOfThatName", &value), 15);
  EXPECT_NE(Run("return nothingOfThatName;"), 0);

  // HasMember knows the object's own properties, not the libraries or catalogs that a read would
  // also find. Starting from true shows that the later false was really written.
  bool is_method = true;
  EXPECT_FALSE(XmDocDefObject::Instance()->HasMember(AtomOf("persons"), &is_method));
  EXPECT_FALSE(XmDocDefObject::Instance()->HasMember(AtomOf("shop"), &is_method));
  EXPECT_TRUE(XmDocDefObject::Instance()->HasMember(AtomOf("AppID"), &is_method));
  EXPECT_FALSE(is_method);
  EXPECT_TRUE(XmDocDefObject::Instance()->IsDocDefObject());
}

TEST_F(AppScriptTest, ReadOnlyPropertiesAndObjectsMadePerRead) {
  // Writing a read-only property and writing an unknown one give the same status, 15.
  EXPECT_EQ(Set("AppID", TextValue("x")), 15);
  EXPECT_EQ(Set("NoSuchSetting", TextValue("x")), 15);

  BmVariant a;
  BmVariant b;
  ASSERT_OK(Get("Platform", &a));
  ASSERT_OK(Get("Platform", &b));
  // Both objects are still held at this point, so different addresses prove two objects and not a
  // reused one.
  EXPECT_NE(a.object, b.object);
  ReleaseValueObject(a);
  ReleaseValueObject(b);
  EXPECT_EQ(Eval("var p = Platform; return p.IsX64 + ',' + p.IsIsapi + ',' + IsX64Platform;"),
            "true,false,true");

  XmDocDefObject* object = XmDocDefObject::Instance();
  // GlobalEnv answers the shared instance itself with one more reference, so the count must rise
  // by exactly one until the value is released.
  const int32_t refs = object->RefCount();
  BmVariant env;
  ASSERT_OK(Get("GlobalEnv", &env));
  EXPECT_EQ(env.object, object);
  EXPECT_EQ(object->RefCount(), refs + 1);
  ReleaseValueObject(env);
  EXPECT_EQ(Eval("return GlobalEnv.AppLanguage == AppLanguage;"), "true");
  EXPECT_EQ(
      Eval("return LdsIsClient + ',' + LdsServerAppID + ',' + (LdsServerBuildDate === null);"),
      "false,,true");
}

TEST_F(AppScriptTest, SettersCheckTheirValuesAndChangeNothingOnFailure) {
  app_->uiLanguage.Set(Str("ru"));
  EXPECT_OK(Set("AppUiLangID", TextValue("de")));
  EXPECT_EQ(Text(app_->uiLanguage.Get()), "de");
  // The texts "deu" and "" are refused with status 3, and the "de" set before them remains in
  // force.
  EXPECT_EQ(Set("AppUiLangID", TextValue("deu")), 3);
  EXPECT_EQ(Set("AppUiLangID", TextValue("")), 3);
  EXPECT_EQ(Text(app_->uiLanguage.Get()), "de");
  // Assigning through GlobalEnv reaches the same setter as the bare name.
  EXPECT_EQ(Eval("GlobalEnv.AppUiLangID = 'fr'; return AppUiLangID;"), "fr");

  // The language belongs to the process and not to app_, so it is remembered here and selected
  // again after the checks.
  const Language saved = ProcessLanguage;
  // The name is matched without regard to case and a short form such as "En" is accepted; reading
  // gives the full name in lower case.
  EXPECT_OK(Set("AppLanguage", TextValue("RUSSIAN")));
  EXPECT_EQ(Eval("return AppLanguage;"), "russian");
  EXPECT_OK(Set("AppLanguage", TextValue("En")));
  EXPECT_EQ(Eval("return AppLanguage;"), "english");
  EXPECT_EQ(Set("AppLanguage", TextValue("german")), 3);
  EXPECT_EQ(Eval("return AppLanguage;"), "english");
  SelectCharacterTables(saved == Language::kEnglish);

  // The user's object URL is built with the default database name, so the name is set before the
  // user ID.
  app_->defaultDbName.Set(Str("data"));
  BmVariant id;
  id.SetInteger(7);
  EXPECT_OK(Set("LdsCurUserID", id));
  const std::string first = Text(GetLdsUserObjectUrl().ToText());
  EXPECT_EQ(first.rfind("x-local://data/objects/", 0), 0u) << first;
  id.SetInteger(8);
  // The user ID can be set only once. The refused 8 leaves the URL made for 7 as it was.
  EXPECT_EQ(Set("LdsCurUserID", id), 3);
  EXPECT_EQ(Text(GetLdsUserObjectUrl().ToText()), first);
  EXPECT_EQ(Set("LdsCurUserID", TextValue("9")), 3);

  // UseLds takes "1" and "0" as text. The refused "yes" does not change the mode.
  EXPECT_EQ(Set("UseLds", TextValue("yes")), 3);
  EXPECT_FALSE(LdsClientMode());
  EXPECT_OK(Set("UseLds", TextValue("1")));
  EXPECT_TRUE(LdsClientMode());
  EXPECT_EQ(Eval("return CurAuthObjectUrl;"), first);  // the recorded URL in client mode
  // Client mode is switched off again here, since the mode is not part of app_.
  EXPECT_OK(Set("UseLds", TextValue("0")));
  EXPECT_FALSE(LdsClientMode());

  EXPECT_EQ(
      Eval("GlobalEnv.WriteDocInfo = false; GlobalEnv.DefaultDbName = 'main';"
           "GlobalEnv.AppInstanceID = 'n1'; GlobalEnv.LdsLogin = 'ann';"
           "return WriteDocInfo + ',' + DefaultDbName + ',' + AppInstanceID + ',' + LdsLogin;"),
      "false,main,n1,ann");
  // The script's assignment is also checked on the application object, which shows that it did not
  // just create a script variable.
  EXPECT_FALSE(app_->writeDocInfo);
}

TEST_F(AppScriptTest, WithoutARequestOrContent) {
  // Absence has several forms that scripts can tell apart: undefined for the request, the zone and
  // the user object, null for the user ID, and empty text for the URL.
  EXPECT_EQ(Eval("return CurRequest === undefined;"), "true");
  EXPECT_EQ(Eval("return LdsCurUserID === null;"), "true");
  EXPECT_EQ(Eval("return CurAuthObjectUrl;"), "");
  EXPECT_EQ(Eval("return CurRestrictedZoneID === undefined;"), "true");
  EXPECT_EQ(Eval("return CurAuthObject === undefined;"), "true");

  BmVariant value;
  app_->defaultDbName.Set(BmStr());
  EXPECT_EQ(Get("DefaultDb", &value), 8);
  EXPECT_EQ(LastError(), "Default database has not been specified.");
  // These four fail with status 3 when there is nothing to show, where the properties above answer
  // an empty value.
  for (const char* name : {"AppConfig", "AppSpec", "UiText", "LdsCurAuthObjectUrl"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Get(name, &value), 3);
  }
  EXPECT_EQ(Eval("return AppBuildDate === null;"), "true");
  // The lists exist and are empty. Lengths cannot be negative, so a sum of 0 proves it for both.
  EXPECT_EQ(Eval("return SharedDocs.length + CodeSourceFiles.length;"), "0");
}

TEST_F(AppScriptTest, TheRequestOfTheThread) {
  // A NoteProbe acts as the transaction, so the script's call of CurRequest.note proves that
  // scripts get this very object.
  auto* transaction = new NoteProbe();
  FakeRequest::present = true;
  FakeRequest::view.transaction = transaction;
  FakeRequest::view.userId = 42;
  ASSERT_OK(
      FakeRequest::view.authObjectUrl.Parse("x-db-obj://data/person/0x1.xml", BmUrl::Empty()));
  RestrictedZone zone;
  zone.name = Str("partners");
  ASSERT_OK(app_->RegisterRestrictedZone(zone));
  // The zone is looked up again by name, so the view refers to the registered zone and not to the
  // local variable.
  FakeRequest::view.zone = app_->FindRestrictedZone(Str("partners"));

  EXPECT_EQ(Eval("CurRequest.note('seen'); return LdsCurUserID;"), "42");
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"seen"});
  EXPECT_EQ(Eval("return CurAuthObjectUrl;"), "x-db-obj://data/person/0x1.xml");
  EXPECT_EQ(Eval("return CurRestrictedZoneID;"), "partners");
  SetLdsClientMode(true);  // client mode shows no zone
  EXPECT_EQ(Eval("return CurRestrictedZoneID === undefined;"), "true");
  SetLdsClientMode(false);
  // A user ID of 0 means no user and reads as null in scripts, not as the number 0.
  FakeRequest::view.userId = 0;
  EXPECT_EQ(Eval("return LdsCurUserID === null;"), "true");
  // The request is withdrawn before the test gives up its reference to the transaction.
  FakeRequest::present = false;
  transaction->Release();
}

TEST_F(AppScriptTest, DefaultDatabaseAndSharedLists) {
  app_->defaultDbName.Set(Str("main"));
  BmVariant value;
  ASSERT_OK(Get("DefaultDb", &value));
  EXPECT_EQ(value.object, app_->databases.FindDb(Str("main")));
  ReleaseValueObject(value);

  // The two entries lie in different databases, yet SharedDocs shows them in one list, in the
  // order they were added.
  XmDoc* one = AddLibraryEntry("main", FileUrl("a.js"), "a");
  XmDoc* two = AddLibraryEntry("other", FileUrl("b.js"), "b");
  BmVariant docs;
  ASSERT_OK(Get("SharedDocs", &docs));
  BmVariant item;
  uint64_t count = 0;
  ASSERT_OK(docs.object->GetSize(&count));
  ASSERT_EQ(count, 2u);
  ASSERT_OK(docs.object->GetElemByIndex(0, &item));
  EXPECT_EQ(item.object, one);
  ASSERT_OK(docs.object->GetElemByIndex(1, &item));
  EXPECT_EQ(item.object, two);
  ReleaseValueObject(docs);
}

// Tenants share the process, not its secrets: the settings list and the
// remote data password stay with the global application's scripts.
TEST_F(AppScriptTest, TenantScriptsDoNotSeeProcessSecrets) {
  // The test program reads no settings files: the list is the test's.
  GlobalSettings.Clear();
  (void)GlobalSettings.AppendPair("DB-PASSWORD", "s3cret");
  SetLdsPassword(Str("pw"));

  BmVariant value;
  // A tenant is refused in two ways: the settings list fails with status 21, while the password
  // reads as empty text without an error.
  EXPECT_EQ(Get("AppServerConfig", &value), 21);
  EXPECT_EQ(Eval("return LdsPassword;"), "");

  SetCurrentApplication(nullptr);  // the global application
  EXPECT_EQ(Eval("return LdsPassword;"), "pw");
  EXPECT_EQ(Eval("return AppServerConfig['DB-PASSWORD'];"), "s3cret");
  SetLdsClientMode(true);  // the client's own list, which stays empty
  ASSERT_OK(Get("AppServerConfig", &value));
  // The cast relies on the list being handed out as a JsObject. Its count of 0 shows that the pair
  // added above does not appear in client mode.
  EXPECT_EQ(static_cast<JsObject*>(value.object)->members.Count(), 0u);
  ReleaseValueObject(value);
  // The tenant is made current again and the process-wide settings are emptied, so that the test's
  // pair does not stay behind.
  SetCurrentApplication(app_.get());
  GlobalSettings.Clear();
}

}  // namespace

TEST_F(AppScriptTest, UiTextsAndCodeSourceFilesOfTheApplication) {
  app_->uiLanguage.Set(BmStr::FromText("en"));
  // This call is what gives UiText its content; without it, reading the property fails with status
  // 3.
  ASSERT_OK(InitUiTexts());
  EXPECT_EQ(Eval("return UiText !== null && UiText !== undefined;"), "true");
  auto* file = new CodeSourceFile;
  ASSERT_OK(file->url.Parse("file:///srv/lib.js", BmUrl::Empty()));
  // Set to true so that the text expected below cannot come from a flag left at false.
  file->serverOnly = true;
  ASSERT_OK(app_->codeSourceFiles.Append(file));
  EXPECT_EQ(Eval("var f = CodeSourceFiles[0]; return f.Url + ' ' + f.ServerOnly;"),
            "file:///srv/lib.js true");
}
