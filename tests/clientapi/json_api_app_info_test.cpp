// get_app_info through curl, every reply parsed by jq.
#include "app/app_module.h"
#include "base/charset.h"
#include "forms/form_registry.h"
#include "json_api_fixture.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_code_library.h"

namespace {

using jsonapitest::JsonApiTest;

// Asks a running server for get_app_info and checks the JSON against application objects that the
// test has set up directly in app_. MakeFixture fills in a full application and is called by the
// tests that want one; the others add just the databases, libraries or forms they need. One test
// compares the whole reply as bytes, while the rest mostly pick out members with jq, whose string
// results keep their quotes. The user passed to Get and the zone in zone_ decide how much of the
// application the reply shows.
class JsonApiAppInfoTest : public JsonApiTest {
 protected:
  // Two modules, a shared database with an object type and three catalogs,
  // a database that is not shared, and settings with secrets.
  void MakeFixture() {
    app_->appId = BmStr::FromText("crm");
    app_->appName = BmStr::FromText("Sales");
    app_->appVersion = BmStr::FromText("2.1");
    // The reply gives this time unchanged with the offset +00:00.
    app_->hasBuildDate = true;
    app_->buildDate = DateTime::Make(2026, 12, 1, 9, 30, 0, 0);
    app_->uiLanguage.Set(BmStr::FromText("en"));
    app_->defaultDbName.Set(BmStr::FromText("data"));
    ASSERT_EQ(app_->appDocUrl.Parse("x-app://app/start.xml", BmUrl::Empty()), 0);
    auto* core = new AppModule;
    core->name = BmStr::FromText("module_core");
    core->clientStartLib = BmStr::FromText("core_client");
    core->clientStartMethod = BmStr::FromText("Start");
    auto* reports = new AppModule;
    reports->name = BmStr::FromText("module_reports");
    // The quote in the name makes the reply prove its escaping: it must come out with a backslash
    // before it.
    reports->clientStartLib = BmStr::FromText("rep\"client");
    reports->clientStartMethod = BmStr::FromText("Open");
    // Has no effect for ordinary callers. In a restricted zone the module stays listed but loses
    // its client_start member.
    reports->skipForRestrictedZones = true;
    ASSERT_EQ(app_->modules.Append(core), 0);
    ASSERT_EQ(app_->modules.Append(reports), 0);
    XmDb* db = SharedDb("data");
    AddObjectType(db, "person");
    AddCatalog(db, "persons", "person");
    // No object type named city is registered, and the catalog is still reported with that name as
    // its object_type.
    AddCatalog(db, "cities", "city");
    // The counts lie on either side of the caching limit: 500 still earns use_full_caching and 501
    // does not.
    AddStat(db, "persons", true, 500);
    AddStat(db, "cities", true, 501);
    XmDb* local = nullptr;
    // Obtained but not shared, so it must be missing from the databases in the reply.
    ASSERT_EQ(app_->ObtainDb(BmStr::FromText("local"), &local), 0);
    // Of these nine entries only APP-TITLE and LANG may reach a client. Logins, passwords, the
    // mail user, USE-MODULE and OWN-SERVER are held back, and a password that already starts with
    // $1$ is no exception.
    ASSERT_EQ(app_->settings.ReadHeaderText(
                  "APP-TITLE: Sales\r\nUSE-MODULE: extra\r\nOWN-SERVER: 1\r\n"
                  "LOTUS-PASSWORD: notes\r\nSMTP-PASSWORD: $1$abcd\r\nLANG: en\r\n"
                  "LDS-ADMIN-LOGIN: root\r\nSAMPLE-LOGIN: admin\r\nSMTP-USER: mail\r\n",
                  true, false),
              0);
  }
};

TEST_F(JsonApiAppInfoTest, DescribesTheApplicationByteForByte) {
  MakeFixture();
  const std::string reply = Get("/api/qarso2/get_app_info");
  // Fixes the order of members as well as their values. Empty lists are written as [], and
  // has_derived_object_types and use_mdi are written even when false, whereas use_full_caching is
  // left out of the cities catalog altogether.
  EXPECT_EQ(reply,
            "{\"id\":\"crm\",\"name\":\"Sales\",\"version\":\"2.1\","
            "\"build_date\":\"2026-12-01T09:30:00+00:00\",\"ui_lang_id\":\"en\","
            "\"default_db_name\":\"data\","
            "\"modules\":[{\"id\":\"module_core\",\"client_start\":{\"lib_name\":\"core_client\","
            "\"method_name\":\"Start\"}},{\"id\":\"module_reports\",\"client_start\":{"
            "\"lib_name\":\"rep\\\"client\",\"method_name\":\"Open\"}}],"
            "\"databases\":[{\"id\":\"data\",\"object_types\":[{\"id\":\"person\","
            "\"form_url\":\"x-app://app/person.xmd\",\"has_derived_object_types\":false}],"
            "\"catalogs\":[{\"id\":\"persons\",\"form_url\":\"x-app://app/persons.xmd\","
            "\"object_type\":\"person\",\"use_full_caching\":true},{\"id\":\"cities\","
            "\"form_url\":\"x-app://app/cities.xmd\",\"object_type\":\"city\"}]}],"
            "\"shared_docs\":[],\"auto_docs\":[],\"code_libraries\":[],"
            "\"shared_sample_forms\":[],\"shared_sample_screen_forms\":[],\"ui_templates\":[],"
            "\"config_entries\":[{\"name\":\"APP-TITLE\",\"value\":\"Sales\"},"
            "{\"name\":\"LANG\",\"value\":\"en\"}],"
            "\"use_mdi\":false,\"start_url\":\"x-app://app/start.xml\"}");
  // jq has to parse the reply to answer, so this also shows that the text is valid JSON.
  EXPECT_EQ(Jq(reply, ".modules | length"), "2");
  EXPECT_EQ(Jq(reply, ".config_entries | map(.name) | join(\",\")"), "\"APP-TITLE,LANG\"");
}

TEST_F(JsonApiAppInfoTest, CallerStandingAndSettingsAddMembers) {
  MakeFixture();
  // The application_module member appears once this name is set; the byte comparison above runs
  // without it and has no such member.
  app_->moduleName.Set(BmStr::FromText("crm_main"));
  std::string reply = Get("/api/qarso2/get_app_info", "admin");
  EXPECT_EQ(Jq(reply, ".is_server_admin"), "true");
  EXPECT_EQ(Jq(reply, ".application_module"), "\"crm_main\"");
  // has() tells a missing member from one that is null or false, which reading the member would
  // not.
  EXPECT_EQ(Jq(reply, "has(\"prohibit_save_password\")"), "false");
  reply = Get("/api/qarso2/get_app_info", "ann");
  // For an ordinary user the member is absent, not false.
  EXPECT_EQ(Jq(reply, "has(\"is_server_admin\")"), "false");
}

TEST_F(JsonApiAppInfoTest, RestrictedZoneSeesOnlyItsCatalogsAndNoSettings) {
  MakeFixture();
  RestrictedZone zone;
  zone.name = BmStr::FromText("kiosk");
  // Lets the request below, which sends no credentials, be answered instead of refused.
  zone.allowAnonymousAccess = true;
  ASSERT_EQ(zone.catalogs.Append(AtomOf("cities")), 0);
  ASSERT_EQ(app_->RegisterRestrictedZone(zone), 0);
  // From here on the fixture's requests are made in this zone.
  zone_ = "kiosk";
  const std::string reply = Get("/api/qarso2/get_app_info", "");  // no credentials
  // The person type is registered in the shared database, yet a zone gets an empty list of object
  // types.
  EXPECT_EQ(Jq(reply, ".databases[0].object_types"), "[]");
  EXPECT_EQ(Jq(reply, ".databases[0].catalogs | map(.id)"), "[\"cities\"]");
  // Even APP-TITLE and LANG, which ordinary callers see, are withheld here.
  EXPECT_EQ(Jq(reply, ".config_entries"), "[]");
  // Both modules remain in the list; only module_reports, marked to be skipped in zones, has no
  // client_start.
  EXPECT_EQ(Jq(reply, ".modules | map(has(\"client_start\"))"), "[true,false]");
}

TEST_F(JsonApiAppInfoTest, FullCachingByFormOrBySmallKnownCount) {
  XmDb* db = SharedDb("data");
  AddCatalog(db, "small", "a");
  AddCatalog(db, "large", "b");
  AddCatalog(db, "unknown", "c");
  XmCatalog* declared = AddCatalog(db, "declared", "d");
  // The form's own caching settings win over statistics: with 100000 records the count alone would
  // rule caching out.
  declared->form->ldsCaching = true;
  declared->form->ldsCachingKind = 2;
  // Statistics in another order than the catalogs: found all the same.
  AddStat(db, "large", true, 501);
  AddStat(db, "small", true, 500);
  // The count is 0 but marked as not known, so it must not pass for a small catalog.
  AddStat(db, "unknown", false, 0);
  AddStat(db, "declared", true, 100000);
  const std::string reply = Get("/api/qarso2/get_app_info");
  // The jq operator // puts false where the member is missing, so the result keeps one entry per
  // catalog, in the order the catalogs were added: 500, 501, unknown, declared by the form.
  EXPECT_EQ(Jq(reply, ".databases[0].catalogs | map(.use_full_caching // false)"),
            "[true,false,false,true]");
}

TEST_F(JsonApiAppInfoTest, NameIsUtf8WhileOtherTextsKeepTheCodePage) {
  MakeFixture();
  // "Продажи" and "Отчёт" in windows-1251.
  app_->appName = BmStr::FromText("\xCF\xF0\xEE\xE4\xE0\xE6\xE8");
  app_->appVersion = BmStr::FromText("\xCE\xF2\xF7\xB8\xF2");
  // The setting holds for the whole process, and the server shares it with the test. It is put
  // back to UTF-8 as soon as the reply has arrived.
  SetProcessCodePage(1251);
  const std::string reply = Get("/api/qarso2/get_app_info");
  SetProcessCodePage(65001);
  // The seven bytes of the name are expected as UTF-8 text, so this literal depends on the source
  // file being saved as UTF-8.
  EXPECT_NE(reply.find("\"name\":\"Продажи\""), std::string::npos) << reply;
  // The five version bytes pass through unconverted and are not valid UTF-8, so the reply is
  // searched as raw bytes and not handed to jq.
  EXPECT_NE(reply.find("\"version\":\"\xCE\xF2\xF7\xB8\xF2\""), std::string::npos);
}

TEST_F(JsonApiAppInfoTest, RefusalsComeAsJsonErrors) {
  MakeFixture();
  std::string reply = GetWithHead("/api/qarso2/get_app_info", "-u ann:pw -X POST");
  EXPECT_NE(reply.find("Wrong HTTP method"), std::string::npos) << reply;
  // With no curl options there are no credentials; the 401 must still carry a JSON body, so
  // clients can parse refusals like other errors.
  reply = GetWithHead("/api/qarso2/get_app_info", "");
  EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
  EXPECT_EQ(Jq(webtest::BodyOf(reply), ".status"), "\"error\"") << reply;
  // The path names no method, so the message ends right after the colon and the space.
  reply = GetWithHead("/api/qarso2/", "-u ann:pw");
  EXPECT_NE(reply.find("Unknown client v2 API method: "), std::string::npos);
}

TEST_F(JsonApiAppInfoTest, ListsOfLibrariesSamplesAutoDocsAndDesignLayer) {
  // Code libraries: named ones with their files; server-only and empty
  // ones stay out.
  auto add_library = [this](const char* name, const char* file, bool server_only) {
    JsCodeLibrary* library = JsCodeLibrary::New();
    // Atom 0 stands for a library without a name.
    library->namespaceAtom = name != nullptr ? AtomOf(name) : 0;
    library->serverOnly = server_only;
    if (file != nullptr) {
      auto* entry = new JsCodeLibraryFile;
      EXPECT_EQ(entry->url.Parse(file, BmUrl::Empty()), 0);
      EXPECT_EQ(library->sourceFiles.Append(entry), 0);
    }
    EXPECT_EQ(app_->codeLibraries->libraries.Append(library), 0);
  };
  add_library("utils", "x-app://app/utils.js", false);
  add_library("secret", "x-app://app/secret.js", true);
  add_library(nullptr, nullptr, false);
  // A sample form with one sample next to its top element.
  XmForm* samples = NewForm("invoice");
  XmFormElem* sample = XmFormElem::New(kFormElemRecord, samples);
  sample->name = AtomOf("invoice_draft");
  // This flag is what puts the element among the samples of its form; the form's top element is
  // not listed.
  sample->sample = true;
  ASSERT_EQ(samples->children.Append(sample), 0);
  ASSERT_EQ(app_->forms.sharedSampleForms.Append(samples), 0);
  // Accounts for the shared list as one more holder of the form.
  samples->AddRef();
  // Auto documents; the hidden one belongs to a short storage.
  for (bool hidden : {false, true}) {
    auto* entry = new AutoDocEntry;
    ASSERT_EQ(entry->docUrl.Parse(hidden ? "x-local://data/own.xml" : "x-local://data/prefs.xml",
                                  BmUrl::Empty()),
              0);
    entry->form = samples;
    // The two entries differ only in url and in this flag, so the missing own.xml in the reply is
    // due to the flag.
    entry->hidden = hidden;
    ASSERT_EQ(app_->forms.autoDocs.Append(entry), 0);
  }
  // Sample screen forms and UI templates reach the reply through these hooks, not from app_.
  JsonApiDesignHooks& hooks = GetJsonApiDesignHooks();
  hooks.list_sample_screen_forms = [](XmApplication*, std::vector<JsonApiSampleScreenForm>* out) {
    JsonApiSampleScreenForm screen;
    EXPECT_EQ(screen.url.Parse("x-app://app/order.xms", BmUrl::Empty()), 0);
    screen.samples.push_back(BmStr::FromText("compact"));
    out->push_back(std::move(screen));
  };
  hooks.list_ui_templates = [](XmApplication*, std::vector<JsonApiUiTemplate>* out) {
    // Has no base url, and the reply then omits base_url instead of sending an empty string.
    JsonApiUiTemplate plain;
    plain.name = BmStr::FromText("plain");
    JsonApiUiTemplate based;
    based.name = BmStr::FromText("wide");
    EXPECT_EQ(based.baseUrl.Parse("x-app://app/ui/", BmUrl::Empty()), 0);
    out->push_back(std::move(plain));
    out->push_back(std::move(based));
  };
  const std::string reply = Get("/api/qarso2/get_app_info");
  EXPECT_EQ(Jq(reply, ".code_libraries"),
            "[{\"name\":\"utils\",\"source_files\":[{\"url\":\"x-app://app/utils.js\"}]}]");
  EXPECT_EQ(Jq(reply, ".shared_sample_forms"),
            "[{\"url\":\"x-app://app/invoice.xmd\",\"samples\":[{\"name\":\"invoice_draft\"}]}]");
  EXPECT_EQ(Jq(reply, ".auto_docs"),
            "[{\"url\":\"x-local://data/prefs.xml\",\"form_url\":\"x-app://app/invoice.xmd\"}]");
  EXPECT_EQ(Jq(reply, ".shared_sample_screen_forms"),
            "[{\"url\":\"x-app://app/order.xms\",\"samples\":[{\"name\":\"compact\"}]}]");
  EXPECT_EQ(Jq(reply, ".ui_templates"),
            "[{\"id\":\"plain\"},{\"id\":\"wide\",\"base_url\":\"x-app://app/ui/\"}]");
}

}  // namespace
