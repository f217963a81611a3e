/*
 * Writes small application specs and modules as XML and script files into a temporary folder,
 * loads them through the application object and checks what it keeps of them. Each test writes its
 * files first, then hands over settings text or calls a load method directly. Results are read
 * back from the notes left by module scripts, from database specs, the code file list, status
 * codes and error texts. Several switches involved are process-wide, so they have to be set before
 * the load and put back once a test ends.
 */
#include <filesystem>

#include "app/app_module.h"
#include "app/global_switches.h"
#include "app/ui_texts.h"
#include "app_script_fixture.h"
#include "base/ui_text.h"
#include "documents/document_hooks.h"
#include "documents/xm_doc.h"
#include "elements/element_settings.h"
#include "host/disk_files.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_code_library.h"
#include "storage/bm_file_package.h"
#include "storage/db_url_schemes.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "util/global_settings.h"
#include "xdb/xdb_storage.h"

namespace {

// SetUp stores this as app/qa_module.xmd, and the module descriptions written by the tests use its
// element names. The exist_req_expr fields are plain strings that hold script, which lets a test
// put a note call into a condition and see when it is evaluated.
const char kModuleForm[] =
    "<QARSO-FORM><module>"
    "<ui_texts><entry MULTIPLE=\"1\"><url TYPE=\"string\"/></entry></ui_texts>"
    "<client_start><lib_name TYPE=\"string\"/><method_name TYPE=\"string\"/>"
    "<skip_for_restricted_zones TYPE=\"string\"/></client_start>"
    "<sample_forms><entry MULTIPLE=\"1\"><url TYPE=\"string\"/></entry></sample_forms>"
    "<shared_docs><entry MULTIPLE=\"1\"><exist_req_expr TYPE=\"string\"/><url TYPE=\"string\"/>"
    "<form_url TYPE=\"string\"/><server_only TYPE=\"string\"/></entry></shared_docs>"
    "<code_source_files><entry MULTIPLE=\"1\"><url TYPE=\"string\"/>"
    "<server_only TYPE=\"string\"/><client_only TYPE=\"string\"/>"
    "<native_only TYPE=\"string\"/></entry></code_source_files>"
    "<object_types><entry MULTIPLE=\"1\"><exist_req_expr TYPE=\"string\"/>"
    "<form_url TYPE=\"string\"/><db_name TYPE=\"string\"/></entry></object_types>"
    "</module></QARSO-FORM>";

// Stored as app/qa_application.xmd. build_date is a string here, not a date, so a text such as
// "not a date" gets past the form and reaches the loader, which then leaves hasBuildDate false.
const char kApplicationForm[] =
    "<QARSO-FORM><application><name TYPE=\"string\"/><version TYPE=\"string\"/>"
    "<build_date TYPE=\"string\"/>"
    "<databases><entry MULTIPLE=\"1\"><name TYPE=\"string\"/><trash_db TYPE=\"string\"/>"
    "<file_name TYPE=\"string\"/></entry></databases><default_db TYPE=\"string\"/>"
    "<modules><entry MULTIPLE=\"1\"><name TYPE=\"string\"/><exist_req_expr TYPE=\"string\"/>"
    "</entry></modules><start_url TYPE=\"string\"/></application></QARSO-FORM>";

// A module's functions that note each phase with the module's name.
std::string TracingCode(const std::string& tag) {
  // Builds one function per phase. The tag conn_sales gives, among others, function OnModuleLoad()
  // { note('OnModuleLoad conn_sales'); }. The tag lands inside a single-quoted script string, so
  // it must hold no quote.
  std::string code;
  for (const char* fn :
       {"OnModuleLoadUiText", "OnModuleLoad", "OnModulePrepare", "OnModuleInit", "OnModuleStart"}) {
    code += std::string("function ") + fn + "() { note('" + fn + " " + tag + "'); }\n";
  }
  return code;
}

// Adds the module and application forms, the URL schemes and a data folder to the script fixture,
// and restores the process-wide state that loading a module can change.
class ModulesTest : public AppScriptTest {
 protected:
  // The base SetUp has to run first, because the lines after it already use app_ and dir_.
  void SetUp() override {
    AppScriptTest::SetUp();
    RegisterXdbCatalogKind();  // object types keep their documents in block files
    ASSERT_EQ(RegisterUrlSchemes(), 0);  // x-local and x-db-obj; the fixture's x-app stays
    Write("app/qa_module.xmd", kModuleForm);
    Write("app/qa_application.xmd", kApplicationForm);
    Write("app/item.xmd", "<QARSO-FORM><item><id TYPE=\"integer\"/></item></QARSO-FORM>");
    // Relative storage folders of databases are placed under this one: the file_name ord/files
    // ends up as data/ord/files inside the test folder.
    app_->dataDir = Str(Path("data"));
    saved_lds_ = LdsClientMode();
  }
  // The globals outlive app_, so whatever is left set here would carry over into the next test in
  // the same process.
  void TearDown() override {
    // The script fixture releases the catalogs that object types made.
    SetLdsClientMode(saved_lds_);
    // Drops the USE-MODULE pairs a test appended; otherwise a later spec load would still see
    // them.
    GlobalSettings.Clear();
    FtV2 = false;
    DisableDataObjects = false;
    LdsLegacyProtocol = true;
    LargeFieldsMode = false;
    // A server-side load registers script files of this test's folder in the process-wide
    // collection, so the collection is reset along with the switches.
    ResetProcessCodeCollection();
    AppScriptTest::TearDown();
  }
  // Creates the parent folders first, since names such as module_sales/texts.xml lead into folders
  // that do not exist yet. Folders that are already there are no error.
  void Write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir_.path() / name).parent_path());
    dir_.WriteFile(name, text);
  }
  // A module database with its description (the module element's content)
  // and code.
  void WriteModule(const std::string& name, const std::string& base, const std::string& content,
                   const std::string& code) {
    // The base is passed apart from the name because file names drop the module prefix:
    // module_sales with base sales gives module_sales/sales_module.xml. The content goes in
    // unescaped, so a script && in it must be written &amp;&amp; by the caller.
    Write(name + "/" + base + "_module.xml", "<module>" + content + "</module>");
    Write(name + "/" + base + "_module.js", code);
  }
  // The initial value matters when an assertion ends SetUp early: TearDown runs even then and
  // hands this value to SetLdsClientMode.
  bool saved_lds_ = false;
};

// At most one prefix is taken off: module_conn_x gives conn_x, not x. A name that is nothing but
// the prefix gives an empty base, and a name without a prefix comes back unchanged.
TEST_F(ModulesTest, BaseNames) {
  EXPECT_EQ(Text(ModuleBaseName(Str("module_sales"))), "sales");
  EXPECT_EQ(Text(ModuleBaseName(Str("conn_sales"))), "sales");
  EXPECT_EQ(Text(ModuleBaseName(Str("module_"))), "");
  EXPECT_EQ(Text(ModuleBaseName(Str("module_conn_x"))), "conn_x");
  EXPECT_EQ(Text(ModuleBaseName(Str("sales"))), "sales");
}

// Loads one application with three modules and follows the whole sequence from settings to started
// modules, then checks each thing the spec was meant to set.
TEST_F(ModulesTest, SpecificationLoadsModulesPhaseByPhase) {
  Write("module_sales/texts.xml", "<t><sales VALUE=\"Sales\"/></t>");
  // The condition leaves a note before giving its answer, so the expected list below also fixes
  // the moment at which object types are set up.
  WriteModule("module_sales", "sales",
              "<ui_texts><entry><url>texts.xml</url></entry></ui_texts>"
              "<object_types><entry><exist_req_expr>note('types module_sales') || true"
              "</exist_req_expr><form_url>x-app://app/item.xmd</form_url></entry></object_types>",
              TracingCode("module_sales"));
  // Shares the base name sales with module_sales. The two stay apart because each has its own
  // folder, and the full name is used as the tag.
  WriteModule("conn_sales", "sales",
              "<object_types><entry><exist_req_expr>note('types conn_sales') &amp;&amp; false"
              "</exist_req_expr><form_url>x-app://app/item.xmd</form_url></entry></object_types>",
              TracingCode("conn_sales"));
  // Has none of the phase functions. It must still load and count as a module, but it adds nothing
  // to the notes.
  WriteModule("plain", "plain", "", "function helper() { return 1; }\n");
  Write("shop/shop_application.xml",
        "<application><name>Shop</name><version>1.2</version><build_date>not a date"
        "</build_date><databases><entry><name>orders</name><trash_db>bin</trash_db>"
        "<file_name>ord/files</file_name></entry></databases><default_db>orders</default_db>"
        "<modules><entry><name>module_sales</name></entry><entry><name>conn_sales</name>"
        "</entry><entry><name>plain</name></entry></modules>"
        "<start_url>start.xml</start_url></application>");
  Write("shop/start.xml", "<start/>");
  // The default database is named both here and in the spec, with different values. The spec's
  // orders must win.
  SetSettings("APPLICATION-MODULE: shop\r\nDEFAULT-DATABASE: set_by_settings\r\n");
  ASSERT_OK(app_->ReadDbSettings());
  app_->uiLanguage.Set(Str("en"));
  ASSERT_OK(InitUiTexts());
  ASSERT_OK(app_->SelectAppModule());

  // Load texts, load and prepare each run over all modules before the next phase begins. Object
  // types and OnModuleInit then go module by module: the types of module_sales, its init, then the
  // types of conn_sales and its init. OnModuleStart comes last, when every module has been
  // initialised.
  EXPECT_EQ(NoteProbe::Notes(),
            (std::vector<std::string>{
                "OnModuleLoadUiText module_sales", "OnModuleLoadUiText conn_sales",
                "OnModuleLoad module_sales", "OnModuleLoad conn_sales",
                "OnModulePrepare module_sales", "OnModulePrepare conn_sales", "types module_sales",
                "OnModuleInit module_sales", "types conn_sales", "OnModuleInit conn_sales",
                "OnModuleStart module_sales", "OnModuleStart conn_sales"}));
  EXPECT_TRUE(app_->specLoaded);
  // ObjectModel and LdsLegacyProtocol are process-wide, so loading a spec changes more than the
  // application object itself.
  EXPECT_TRUE(ObjectModel);
  EXPECT_FALSE(LdsLegacyProtocol);
  EXPECT_EQ(Text(app_->appName), "Shop");
  EXPECT_EQ(Text(app_->appVersion), "1.2");
  EXPECT_FALSE(app_->hasBuildDate);
  EXPECT_EQ(Text(app_->defaultDbName.Get()), "orders");
  XmDbSpec* orders = app_->FindDbSpec(Str("orders"));
  ASSERT_NE(orders, nullptr);
  EXPECT_TRUE(orders->data && orders->shared && orders->useTrash);
  EXPECT_EQ(Text(orders->trashText), "bin");
  EXPECT_EQ(Text(orders->storageDir), Path("data") + "/ord/files");
  // The application's folder becomes a database of its own, named shop and marked as design,
  // although the spec lists only orders.
  EXPECT_TRUE(app_->FindDbSpec(Str("shop"))->design);
  ASSERT_NE(app_->startDoc, nullptr);
  EXPECT_EQ(Text(app_->appDocUrl.ToText()), "x-app://shop/start.xml");
  EXPECT_EQ(Text(GetUiText("sales", "")), "Sales");
  // Neither module gives a db_name for its object types, and they end up in the default database.
  XmDb* db = app_->databases.FindDb(Str("orders"));
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->objectTypes.count, 1u);  // conn_sales's entry answered false
  ASSERT_EQ(app_->modules.count, 3u);
  for (AppModule* module : app_->modules) {
    EXPECT_EQ(module->descriptionDoc, nullptr);  // released after init
    EXPECT_NE(module->moduleObject, nullptr);
  }
}

// The spec lists base twice and the global settings name it once more. Two notes from base and one
// from extra are expected: a repeat inside the spec loads again, while a setting for a module the
// spec already has adds nothing.
TEST_F(ModulesTest, ModulesFromSettingsAndTwiceListed) {
  WriteModule("extra", "extra", "", "function OnModuleLoad() { note('extra'); }\n");
  WriteModule("base", "base", "", "function OnModuleLoad() { note('base'); }\n");
  Write("app2/app2_application.xml",
        "<application><modules><entry><name>base</name></entry><entry><name>base</name>"
        "</entry></modules><start_url>x-app://app2/s.xml</start_url></application>");
  Write("app2/s.xml", "<s/>");
  GlobalSettings.AppendPair("USE-MODULE", "base");
  GlobalSettings.AppendPair("USE-MODULE", "extra");
  // This pair must not make the load fail, though there is no folder for the module it names.
  GlobalSettings.AppendPair("use-module", "nonexistent");
  SetSettings("APPLICATION-MODULE: app2\r\n");
  ASSERT_OK(app_->SelectAppModule());
  EXPECT_EQ(NoteProbe::Notes(), (std::vector<std::string>{"base", "base", "extra"}));
  EXPECT_TRUE(app_->FindDbSpec(Str("extra"))->shared);
  // custom_code appears in neither the spec nor the settings, yet a design database of that name
  // exists after the load.
  EXPECT_TRUE(app_->FindDbSpec(Str("custom_code"))->design);
  EXPECT_TRUE(app_->AppModuleUsed(Str("extra")));
  // Module names are compared exactly, so a different case is a different module.
  EXPECT_FALSE(app_->AppModuleUsed(Str("Extra")));
}

// Loads the same application twice, first as a remote client and then as a server, and compares
// which modules ran and what became of the server-only script file.
TEST_F(ModulesTest, RemoteClientsSkipServerOnlyModulesAndCode) {
  WriteModule("srv", "srv", "", "function OnModuleLoad() { note('srv'); }\n");
  Write("srv/srv_lib.js", "function f() { return 1; }\n");
  WriteModule("cli", "cli",
              // The code collection reads code libraries from files.
              "<code_source_files><entry><url>" + UrlText("srv/srv_lib.js") +
                  "</url><server_only>true</server_only></entry></code_source_files>",
              "function OnModuleLoad() { note('cli'); }\n");
  // The condition of srv is script over the UseLds switch. It is false for a remote client, so srv
  // is left out there, and true on the server.
  Write("a3/a3_application.xml",
        "<application><modules><entry><name>srv</name><exist_req_expr>! UseLds "
        "</exist_req_expr></entry><entry><name>cli</name></entry></modules>"
        "<start_url>x-app://a3/s.xml</start_url></application>");
  Write("a3/s.xml", "<s/>");
  SetSettings("APPLICATION-MODULE: a3\r\n");
  SetLdsClientMode(true);
  ASSERT_OK(app_->SelectAppModule());
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"cli"});
  ASSERT_EQ(app_->codeSourceFiles.count, 1u);
  EXPECT_TRUE(app_->codeSourceFiles[0]->serverOnly);
  EXPECT_EQ(app_->codeSourceFiles[0]->libraryNamespace, 0u);  // listed, not registered

  // A separate application object is used for the server run, so its module and code file lists
  // start empty. It has to be made current before the load and replaced by app_ again afterwards.
  Ref<XmApplication> server = Ref<XmApplication>::Adopt(new XmApplication());
  SetCurrentApplication(server.get());
  SetLdsClientMode(false);
  ASSERT_EQ(server->settings.ReadHeaderText("APPLICATION-MODULE: a3\r\n", true, false), 0);
  // The notes are static and still hold the client run's entry.
  NoteProbe::notes.clear();
  // The status is kept and asserted only after app_ is current again, because a failing ASSERT
  // returns at once and would leave the current application pointing at an object about to be
  // released.
  const int status = server->SelectAppModule();
  // A file without a namespace joins the root library of the server's code.
  const bool joined =
      GetCurrentCodeCollection()->rootLibrary->FindSourceFile(FileUrl("srv/srv_lib.js")) != nullptr;
  server->sharedDocs.Clear();
  SetCurrentApplication(app_.get());
  ASSERT_OK(status);
  EXPECT_EQ(NoteProbe::Notes(), (std::vector<std::string>{"srv", "cli"}));
  ASSERT_EQ(server->codeSourceFiles.count, 1u);
  EXPECT_TRUE(joined);
}

// Fetches single modules without an application spec, first one whose shared documents load and
// then three that fail in different ways.
TEST_F(ModulesTest, SharedDocumentsAndTheirFailures) {
  // The element name of a shared script comes from the part after the underscore, so
  // tools_formatting.js becomes formatting.
  Write("m1/tools_formatting.js", "function Bold(t) { return '*' + t + '*'; }\n");
  Write("m1/list.xml", "<list/>");
  WriteModule("m1", "m1",
              "<shared_docs><entry><url>tools_formatting.js</url></entry>"
              "<entry><url>list.xml</url><server_only>true</server_only></entry>"
              "<entry><exist_req_expr>false</exist_req_expr><url>gone.xml</url></entry>"
              "</shared_docs>",
              "");
  ASSERT_OK(app_->FetchAppModule(Str("m1")));
  EXPECT_EQ(Text(app_->defaultDbName.Get()), "data");
  XmDb* db = app_->databases.FindDb(Str("m1"));
  ASSERT_NE(db, nullptr);
  // Three entries give two documents. The condition of the third is false, so gone.xml is not
  // opened and its absence does no harm. The others keep the order of the entries.
  ASSERT_EQ(db->sharedDocs.Count(), 2u);
  EXPECT_EQ(Text(MemberNameTable().GetName(db->sharedDocs.At(0)->TopElem()->NameAtom())),
            "formatting");
  EXPECT_TRUE(db->sharedDocs.At(1)->ServerOnly);
  // A loaded module changes nothing on a second fetch.
  app_->defaultDbName.Set(BmStr());
  // The default name was emptied just before. A real second load would set it to data again, so
  // finding it still empty shows that the fetch stopped early.
  ASSERT_OK(app_->FetchAppModule(Str("m1")));
  EXPECT_TRUE(app_->defaultDbName.IsEmpty());

  struct Case {
    const char* module;
    const char* entry;
    int status;
    // Compared as a prefix of the last error. An empty text means that only the status is checked.
    std::string error;
  };
  // In turn: a script name with no underscore to take an element name from, a document that does
  // not exist, and a condition that yields the string 'yes', which is refused and not converted to
  // a boolean.
  const Case cases[] = {
      {"m2", "<entry><url>nounderscore.js</url></entry>", 3, ""},
      {"m3", "<entry><url>missing.xml</url></entry>", 8,
       "Unable to load document x-app://m3/missing.xml"},
      {"m4", "<entry><exist_req_expr>'yes'</exist_req_expr><url>a.xml</url></entry>", 8,
       "Value is not boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    WriteModule(c.module, c.module, std::string("<shared_docs>") + c.entry + "</shared_docs>", "");
    EXPECT_EQ(app_->FetchAppModule(Str(c.module)), c.status);
    if (!c.error.empty()) {
      EXPECT_EQ(LastError().rfind(c.error, 0), 0u) << LastError();
    }
    EXPECT_TRUE(app_->AppModuleUsed(Str(c.module)));  // the record stays
  }
}

// Loads a spec whose start document is missing, then the same spec again once the document exists.
TEST_F(ModulesTest, SpecificationEdges) {
  Write("a4/a4_application.xml",
        "<application><build_date>2024-05-01T10:00:00</build_date><default_db></default_db>"
        "<start_url>missing_start.xml</start_url></application>");
  // Static so that the lambda can use it without a capture. It is set to zero separately because a
  // static keeps its value when the test is repeated in one process.
  static int tasks;
  tasks = 0;
  GetAppServiceHooks().start_ft_task = [](XmApplication*) -> AppFtTask* {
    ++tasks;
    return nullptr;
  };
  SetSettings("APPLICATION-MODULE: a4\r\nDEFAULT-DATABASE: from_settings\r\n");
  ASSERT_OK(app_->ReadDbSettings());
  DisableDataObjects = true;
  EXPECT_NE(app_->SelectAppModule(), 0);  // the start document is missing
  // The empty default_db element counts as a value and removes the name given in the settings.
  // This and the build date are in place despite the failure, so both are taken over before the
  // start document is opened.
  EXPECT_TRUE(app_->defaultDbName.IsEmpty());
  EXPECT_TRUE(app_->hasBuildDate);
  EXPECT_EQ(tasks, 0);
  EXPECT_FALSE(app_->specLoaded);

  DisableDataObjects = false;
  Write("a4/missing_start.xml", "<s/>");
  // LoadSpec has no argument and works from moduleName.
  app_->moduleName.Set(Str("a4"));
  ASSERT_OK(app_->LoadSpec());
  EXPECT_EQ(tasks, 1);
  EXPECT_TRUE(app_->specLoaded);
}

TEST_F(ModulesTest, StructureMethods) {
  EXPECT_FALSE(app_->IsPackageDb(Str("fresh")));
  // Merely asking whether fresh is a package database leaves a spec of that name behind.
  ASSERT_NE(app_->FindDbSpec(Str("fresh")), nullptr);
  EXPECT_EQ(Text(app_->GetDbFilePath(Str("pkg"))), Text(GetAppDirectoryPath()) + "/pkg.xfp");

  // Only a file package may become a database's package.
  BmFilePackage* package = BmFilePackage::New();
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(app_->SetDbFilePackage(Str("fresh"), package), 3);  // no package database
  // Only the package flag is set by hand. With it, the same package that was refused with 3 for
  // fresh is accepted for pk.
  app_->ObtainDbSpec(Str("pk"))->package = true;
  EXPECT_EQ(app_->SetDbFilePackage(Str("pk"), app_.get()), 3);  // not a FilePackage
  EXPECT_OK(app_->SetDbFilePackage(Str("pk"), package));
  package->Release();

  app_->restrictedFileAccess = true;
  ASSERT_OK(app_->AddAllowedDir(Str(Path("allowed"))));
  // The folder is checked before the spec is made, so a refused call leaves no trace of h. A
  // folder below an allowed one, such as allowed/h, passes.
  EXPECT_EQ(app_->SetDbHostDir(Str("h"), FilePathToFileUrl("/etc")), 21);
  EXPECT_EQ(app_->FindDbSpec(Str("h")), nullptr);
  EXPECT_OK(app_->SetDbHostDir(Str("h"), FilePathToFileUrl(Path("allowed/h").c_str())));
  EXPECT_EQ(Text(app_->FindDbSpec(Str("h"))->storageDir), Path("allowed/h"));

  MultiTenantMode = false;
  EXPECT_EQ(RegisterTenantApplication(Str("t"), Str("/a"), Str("/d")), 8);
  EXPECT_EQ(LastError(), "Multi-tenant mode is not enabled");
  MultiTenantMode = true;
  // The same call gets one step further with the mode switched on and meets the second refusal,
  // which has the same status but another text.
  EXPECT_EQ(RegisterTenantApplication(Str("t"), Str("/a"), Str("/d")), 8);
  EXPECT_EQ(LastError(), "Prohibited");  // a tenant makes no tenants
}

// The script faces of the structure operations, with their arguments.
TEST_F(ModulesTest, StructureMethodsFromScript) {
  app_->appDir = Str(Path("app"));
  EXPECT_EQ(Eval("return GetAppSpecDirectoryPath();"), Path("app"));
  EXPECT_EQ(Eval("return GetDbFilePath('pkg');"), Text(GetAppDirectoryPath()) + "/pkg.xfp");
  EXPECT_EQ(Eval("return IsPackageDb('fresh');"), "false");
  EXPECT_EQ(Eval("SetDbHostDir('zz', '" + UrlText("hosted") + "'); return 1;"), "1");
  EXPECT_EQ(Text(app_->FindDbSpec(Str("zz"))->storageDir), Path("hosted"));
  EXPECT_EQ(Eval("return FetchDb('zz') === FetchDb('zz');"), "true");
  ASSERT_NE(app_->databases.FindDb(Str("zz")), nullptr);
  // Eval gives a failed script as an exclamation mark, the status and the message. A string is
  // refused with 8 as not being an object; a database object gets past that and is refused with 3.
  EXPECT_EQ(Eval("SetDbFilePackage('fresh', 'text');"), "!8: Value is not an object");
  EXPECT_EQ(Eval("SetDbFilePackage('fresh', FetchDb('zz'));").substr(0, 3), "!3:");

  Write("m1/m1_module.xml", "<module/>");
  Write("m1/m1_module.js", "function OnModuleStart() { note('started m1'); }\n");
  EXPECT_EQ(Eval("return AppModuleUsed('m1');"), "false");
  EXPECT_EQ(Eval("FetchAppModule('m1'); return AppModuleUsed('m1');"), "true");
  // Fetching a single module from script runs it through to the last phase, not just the load.
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"started m1"});
  EXPECT_EQ(Eval("LoadAppSpec('nosuch'); return 1;").substr(0, 1), "!");
  // The name is set before the spec is read and is not taken back when that fails.
  EXPECT_EQ(Text(app_->moduleName.Get()), "nosuch");

  MultiTenantMode = false;
  // With an argument missing the status is 16 even though the mode is off, so the argument count
  // is checked before the mode.
  EXPECT_EQ(Eval("RegisterTenantApplication('t', '/a');").substr(0, 4), "!16:");
  EXPECT_EQ(Eval("RegisterTenantApplication('t', '/a', '/d');"),
            "!8: Multi-tenant mode is not enabled");
  MultiTenantMode = true;

  // Under restricted file access the storage folder must be an allowed one.
  app_->restrictedFileAccess = true;
  EXPECT_EQ(Eval("SetDbHostDir('yy', 'file:///etc');").substr(0, 4), "!21:");
  EXPECT_EQ(app_->FindDbSpec(Str("yy")), nullptr);
}

}  // namespace
