// The "x-app", "x-local" and "x-db-obj" schemes over real design, data,
// log and storage folders, reached through the scheme table like every
// caller does.
#include "storage/db_url_schemes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/bm_block.h"
#include "base/log_registry.h"
#include "base/t_read_buf_file.h"
#include "base/wide_lower_case_map.h"
#include "catalog_fixture.h"
#include "host/disk_files.h"
#include "storage/bm_file_package.h"
#include "storage/object_doc_url.h"
#include "storage/storage_provider_lookup.h"
#include "support/command_peer.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole stream and closes it.
std::string Drain(TFile* stream) {
  // The checks here are EXPECT ones, since gtest's ASSERT macros need a void function; after a
  // failed read the stream is therefore still closed.
  BmBlock block;
  EXPECT_EQ(stream->ReadAllTo(&block), 0);
  EXPECT_EQ(stream->Close(), 0);
  return std::string(reinterpret_cast<const char*>(block.data), block.size);
}

// Runs each test against a registry whose design and data folders lie under the test's own
// directory, with "ddb" as the data database and "des" as the design one. Tests mark further
// databases through Spec, place files with Write or the URL helpers, then compare statuses,
// LastError() and what is really on disk. Load and Put hand back the raw status, so refusals can
// be checked as exactly as successes.
class DbUrlSchemesTest : public CatalogTest {
 protected:
  static void SetUpTestSuite() {
    // This static function hides the base's one of the same name, so gtest would not run the
    // base's suite set-up without this call.
    CatalogTest::SetUpTestSuite();
    ASSERT_EQ(LoadLowerCaseMapping(), 0);  // x-app compares folders without case
  }
  void SetUp() override {
    // The base goes first: registry_ and dir_, used right below, are not declared in this class.
    CatalogTest::SetUp();
    registry_->designDir = BmStr::FromText((dir_.path() / "design").c_str());
    registry_->dataDir = BmStr::FromText((dir_.path() / "data").c_str());
    RegisterUrlSchemes();
    Spec("ddb")->data = true;
    Spec("des")->design = true;
  }
  // Obtains rather than finds, so a test may name a database not seen before and set flags on the
  // result. Checks that a name is unknown must use FindDbSpec instead, or they would create it.
  XmDbSpec* Spec(const char* name) { return registry_->ObtainDbSpec(BmStr::FromText(name)); }

  // On failure the text keeps its earlier value, so look at the status first. A caller that passes
  // no info gets a local one filled and dropped.
  static int Load(const char* url, std::string* text, UrlResourceInfo* info = nullptr) {
    TFile* stream = nullptr;
    UrlResourceInfo local;
    const int status = Url(url).Load(UrlLoadOptions{}, &stream, info ? info : &local);
    if (status == 0) *text = Drain(stream);
    return status;
  }
  // Sends a stream even for empty bytes. Deleting is a different call, Put(nullptr) on the URL
  // itself, which the tests make directly.
  static int Put(const char* url, const std::string& bytes) {
    TReadBufFile reader(bytes.data(), bytes.size());
    return Url(url).Put(&reader);
  }
  // For URLs that must resolve: a refusal fails the test here and prints the URL with its reason.
  // A call whose result is dropped is thus still a check.
  static std::string Path(const char* url) {
    BmStr path;
    EXPECT_EQ(Url(url).ToFilePath(&path), 0) << url << ": " << LastError();
    return TextOfStr(path);
  }
  // Goes straight to the disk and makes the parent folders, so tests can prepare files without
  // relying on the schemes they examine.
  void Write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  fs::path design() const { return dir_.path() / "design"; }
  fs::path data() const { return dir_.path() / "data"; }
};

TEST_F(DbUrlSchemesTest, RegistrationKeepsTakenNamesAndMarksFixedDatabases) {
  const UrlSchemeEntry* app = FindUrlScheme(BmStr::FromText("x-app"));
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->load, &LoadAppSchemeUrl);
  // An object scheme entry without an enumerate function: these URLs offer no folder listing.
  EXPECT_EQ(FindUrlScheme(BmStr::FromText("x-db-obj"))->enumerate, nullptr);
  // SetUp in this class flags only "ddb" and "des", so this looks at the design flags that
  // registration gives to its fixed names.
  for (const char* name : {"app", "app_ui", "qarso_web", "regional", "gate", "sctrl"}) {
    EXPECT_TRUE(Spec(name)->design) << name;
  }
  EXPECT_TRUE(Spec("data_machine")->data);
  EXPECT_FALSE(Spec("data_machine")->design);

  // A taken "x-app" stays the first owner's; a full table takes nothing.
  ResetUrlSchemesForTest();
  ASSERT_EQ(RegisterUrlScheme("x-app", &TestScheme::Load, nullptr, nullptr, nullptr, nullptr), 0);
  // Still 0 although one name was refused: a taken name is no error, and the remaining schemes are
  // added, as the "x-local" lookup below shows.
  EXPECT_EQ(RegisterUrlSchemes(), 0);
  EXPECT_EQ(FindUrlScheme(BmStr::FromText("x-app"))->load, &TestScheme::Load);
  EXPECT_NE(FindUrlScheme(BmStr::FromText("x-local")), nullptr);
  ResetUrlSchemesForTest();
  // Names s0 to s7 use up the table's eight places. The registration after the loop again returns
  // 0, so only a lookup or the count can tell that nothing was added.
  for (int i = 0; i < 8; ++i) {
    const std::string name = "s" + std::to_string(i);
    ASSERT_EQ(
        RegisterUrlScheme(name.c_str(), &TestScheme::Load, nullptr, nullptr, nullptr, nullptr), 0);
  }
  EXPECT_EQ(RegisterUrlSchemes(), 0);
  EXPECT_EQ(FindUrlScheme(BmStr::FromText("x-local")), nullptr);
  EXPECT_EQ(UrlSchemeCount(), 8u);
}

TEST_F(DbUrlSchemesTest, AppPathsAndErrors) {
  EXPECT_EQ(Path("x-app://app/forms/a.xml"), (design() / "app/forms/a.xml").string());
  // A storage folder replaces the design folder and the host together: "/x.xml" is appended to
  // "/srv/own", and no second "own" appears in the result.
  Spec("own")->storageDir = BmStr::FromText("/srv/own");
  EXPECT_EQ(Path("x-app://own/x.xml"), "/srv/own/x.xml");
  Spec("pkg")->package = true;
  struct Case {
    const char* url;
    const char* message;
  } cases[] = {
      {"x-app:///a.xml", "Empty url host"},
      {"x-app://pkg/a.xml", "Package database"},
      {"x-app://app/../a.xml", "Special path elements are prohibited in url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    BmStr path;
    // The three refusals share status 8, so only the message shows which check answered.
    EXPECT_EQ(Url(c.url).ToFilePath(&path), 8);
    EXPECT_EQ(LastError(), c.message);
  }
  BmUrl no_slash = Url("x-app://app/a.xml");
  // The path is overwritten after parsing and the scheme's function is called directly, so that a
  // path without its leading slash reaches the check.
  no_slash.path = BmStr::FromText("a.xml");
  BmStr path;
  EXPECT_EQ(AppSchemeUrlToPath(no_slash, &path, 0), 8);
  EXPECT_EQ(LastError(), "Url path must start with a slash: a.xml");
  // A host can only name a database folder.
  for (const char* host : {"a:b", "a\\b", "a/b"}) {
    // Written in the URL text, a slash would end the host and a colon would start a port. Setting
    // the host on a parsed URL brings these characters to the check intact.
    BmUrl url = Url("x-app://app/a.xml");
    url.host = BmStr::FromText(host);
    EXPECT_EQ(AppSchemeUrlToPath(url, &path, 0), 8) << host;
    EXPECT_EQ(LastError(), "Invalid url hostname");
  }
}

TEST_F(DbUrlSchemesTest, AppLoadAndPutOfPlainAndPackageDatabases) {
  Write(design() / "app/forms/a.xml", "<a/>");
  std::string text;
  UrlResourceInfo info;
  ASSERT_OK(Load("x-app://app/forms/a.xml", &text, &info));
  EXPECT_EQ(text, "<a/>");
  EXPECT_EQ(TextOfStr(info.url.ToText()), "x-app://app/forms/a.xml");
  EXPECT_FALSE(info.contentType.IsEmpty());
  ASSERT_OK(Put("x-app://app/forms/b.xml", "<b/>"));
  EXPECT_EQ(dir_.ReadFile("design/app/forms/b.xml"), "<b/>");
  // A null stream means delete, not an empty file.
  ASSERT_OK(Url("x-app://app/forms/b.xml").Put(nullptr));
  EXPECT_FALSE(fs::exists(design() / "app/forms/b.xml"));
  // x-app writes create no folders.
  EXPECT_NE(Put("x-app://app/nofolder/c.xml", "x"), 0);

  // A package database answers from its ".xfp" and ignores writes.
  Spec("pkg")->package = true;
  Spec("pkg")->design = true;
  BmFilePackage* package = BmFilePackage::New();
  FilePackageEntry* entry = nullptr;
  ASSERT_OK(package->AddEntry(&entry));
  entry->name = BmStr::FromText("forms/p.xml");
  entry->data->AssignStr(BmStr::FromText("<p/>"));
  // The test drops its own reference right after this, yet the loads below still read from the
  // package, so the database has to hold one of its own.
  ASSERT_OK(Db("pkg")->SetPackage(package));
  package->Release();
  ASSERT_OK(Load("x-app://pkg/forms/p.xml", &text));
  EXPECT_EQ(text, "<p/>");
  BmFileInfo file;
  ASSERT_OK(GetUrlFileInfo(Url("x-app://pkg/forms/p.xml"), &file));
  // The size is that of the entry's content: "<p/>" is 4 bytes.
  EXPECT_EQ(file.size, 4u);
  // A missing package entry gives 20 here, unlike the 8 that loading a missing x-local file gives.
  EXPECT_EQ(GetUrlFileInfo(Url("x-app://pkg/forms/none.xml"), &file), 20);
  // Writes and deletes report success though they change nothing, so a caller cannot learn from
  // the status that the package kept its content. The reload and the folder check below prove it.
  EXPECT_OK(Put("x-app://pkg/forms/p.xml", "changed"));
  EXPECT_OK(Put("x-local://pkg/x.xml", "changed"));
  EXPECT_OK(Url("x-local://pkg/x.xml").Put(nullptr));
  ASSERT_OK(Load("x-app://pkg/forms/p.xml", &text));
  EXPECT_EQ(text, "<p/>");
  EXPECT_FALSE(fs::exists(design() / "pkg"));
}

TEST_F(DbUrlSchemesTest, FromFilePathComparesAppCaseInsensitiveAndLocalExactly) {
  const std::string program = TextOfStr(GetAppDirectoryPath());
  std::string upper = program + "/App/Forms/a.xml";
  // Upper-cases the whole path, program directory included, so the match succeeds only if every
  // folder in it is compared without case.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  BmUrl out;
  // The host is an input: it names the database whose folder the path is compared with, so it must
  // be set before the call.
  out.host = BmStr::FromText("app");
  ASSERT_OK(FilePathToUrlByScheme(upper.c_str(), "x-app", &out));
  // The host keeps the spelling given by the caller, while the rest is taken from the file path as
  // it stands, here in upper case.
  EXPECT_EQ(TextOfStr(out.ToText()), "x-app://app/FORMS/A.XML");

  const std::string storage = (data() / "ddb").string();
  // The URL still holds the previous answer, so it is cleared and given its host again before
  // reuse.
  out.Clear();
  out.host = BmStr::FromText("ddb");
  ASSERT_OK(FilePathToUrlByScheme((storage + "/sub/b.xml").c_str(), "x-local", &out));
  EXPECT_EQ(TextOfStr(out.ToText()), "x-local://ddb/sub/b.xml");
  std::string other_case = storage + "/b.xml";
  // The last eight characters are "db/b.xml", so the letter changed is the second "d" of the
  // folder name, and the path now ends in "dDb/b.xml".
  other_case[other_case.size() - 8] = 'D';  // "Ddb": a different folder here
  out.Clear();
  out.host = BmStr::FromText("ddb");
  EXPECT_EQ(FilePathToUrlByScheme(other_case.c_str(), "x-local", &out), 3);
}

TEST_F(DbUrlSchemesTest, LocalPathsHostsAndSpecialFolders) {
  // "Logs" is a reserved host for the process log folder and is matched with case: "logs" is taken
  // for a database name and refused.
  EXPECT_EQ(Path("x-local://Logs/x.log"), TextOfStr(GetLogDir()) + "/x.log");
  BmStr path;
  EXPECT_EQ(Url("x-local://logs/x.log").ToFilePath(&path), 8);
  EXPECT_EQ(LastError(), "Url host is not allowed: logs");
  // Doubled slashes are folded only directly after the host; the next check shows that one further
  // along the path stays as written.
  EXPECT_EQ(Path("x-local://ddb//a.xml"), Path("x-local://ddb/a.xml"));
  EXPECT_EQ(Path("x-local://ddb/a//b.xml"), (data() / "ddb").string() + "/a//b.xml");
  // The database's kind picks the root, not the scheme: a design database reached through x-local
  // still lies under the design folder.
  EXPECT_EQ(Path("x-local://des/a.xml"), (design() / "des/a.xml").string());

  // The special folders are barred only while this global switch is on, and only in data
  // databases. "/OBJ/types" in capitals shows that the comparison ignores case.
  ObjectModel = true;
  for (const char* special : {"/OBJ/types/a.xml", "/ft2/x"}) {
    EXPECT_EQ(Url(("x-local://ddb" + std::string(special)).c_str()).ToFilePath(&path), 8);
    EXPECT_EQ(LastError(), "Special path is prohibited: " + std::string(special));
    Path(("x-local://des" + std::string(special)).c_str());  // design databases skip the check
  }
  // Not everything below "obj" is barred: "obj/xml" resolves even with the object model on.
  Path("x-local://ddb/obj/xml/a.xml");
  // With the switch off, the same "/OBJ/types/a.xml" that was refused above has to resolve.
  ObjectModel = false;
  Path("x-local://ddb/OBJ/types/a.xml");
}

TEST_F(DbUrlSchemesTest, LocalFilesLoadPutDeleteAndList) {
  std::string text;
  EXPECT_EQ(Load("x-local://ddb/none.xml", &text), 8);
  EXPECT_EQ(LastError(), "Object x-local://ddb/none.xml not found");
  ASSERT_OK(Put("x-local://ddb/deep/er/a.xml", "<a/>"));
  ASSERT_OK(Load("x-local://ddb/deep/er/a.xml", &text));
  EXPECT_EQ(text, "<a/>");
  ASSERT_OK(Put("x-local://ddb/deep/er/b.txt", "b"));
  // A subfolder beside the two files; the listing below must leave it out.
  fs::create_directories(data() / "ddb/deep/er/sub");

  TArray<BmUrl*> urls;
  ASSERT_OK(Url("x-local://ddb/deep/er").Enumerate(&urls));
  std::vector<std::string> listed;
  for (BmUrl* url : urls) listed.push_back(TextOfStr(url->ToText()));
  // Directory order is not defined, so the names are sorted before they are compared.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"x-local://ddb/deep/er/a.xml",
                                              "x-local://ddb/deep/er/b.txt"}));
  // A missing folder lists as empty with status 0. The count falls from two to zero, so a listing
  // does not add to what the array held before.
  ASSERT_OK(Url("x-local://ddb/missing/").Enumerate(&urls));
  EXPECT_EQ(urls.count, 0u);
  FreeUrlArray(&urls);

  ASSERT_OK(Url("x-local://ddb/deep/er/a.xml").Put(nullptr));
  EXPECT_FALSE(fs::exists(data() / "ddb/deep/er/a.xml"));

  // Old-style object documents do not exist with the object model.
  ObjectModel = true;
  EXPECT_EQ(Load("x-local://ddb/objects/0000/01.xml", &text), 8);
  EXPECT_EQ(LastError(), "Old-style object urls are not supported");
  EXPECT_EQ(Put("x-local://ddb/objects/0000/01.xml", "x"), 8);
  EXPECT_EQ(LastError(), "Old-style 'x-local://objects/' url cannot be used with this database");
}

// A writer's temporary beside its target (left by a killed upload until
// the start-up sweep) is no document: neither read nor listed by URL; a
// name that merely ends in ".tmp" is.
TEST_F(DbUrlSchemesTest, AWritersTemporaryIsNoDocument) {
  fs::create_directories(data() / "ddb/up");
  // This name is a target name, sixteen hex digits and ".tmp"; "notes.tmp" has just the ending.
  // Both are written directly to disk, so no scheme has a say in creating them.
  std::ofstream(data() / "ddb/up/doc.bin.00C0FFEE00C0FFEE.tmp") << "part";
  std::ofstream(data() / "ddb/up/notes.tmp") << "kept";
  std::string text;
  EXPECT_EQ(Load("x-local://ddb/up/doc.bin.00C0FFEE00C0FFEE.tmp", &text), 8);
  EXPECT_EQ(LastError(), "Special path is prohibited: /up/doc.bin.00C0FFEE00C0FFEE.tmp");
  ASSERT_OK(Load("x-local://ddb/up/notes.tmp", &text));
  EXPECT_EQ(text, "kept");
  TArray<BmUrl*> urls;
  ASSERT_OK(Url("x-local://ddb/up").Enumerate(&urls));
  // Asserted, not just expected, because the next line reads the first element.
  ASSERT_EQ(urls.count, 1u);
  EXPECT_EQ(TextOfStr(urls[0]->ToText()), "x-local://ddb/up/notes.tmp");
  FreeUrlArray(&urls);
}

// A missing file is named by its URL; the path goes to the log only.
TEST_F(DbUrlSchemesTest, MissingFilesAreNamedByTheirUrl) {
  // Has to exist before the loads, since their log lines are searched at the end.
  ScopedLogCapture log;
  std::string text;
  for (const char* url : {"x-local://ddb/nosuch.xml", "x-app://des/nosuch.xml"}) {
    SCOPED_TRACE(url);
    EXPECT_NE(Load(url, &text), 0);
    // Joins the texts of both "not found" codes, so a disk path in either one is caught whichever
    // status the load returned.
    const std::string shown = TextOfStr(GetFailureText(8)) + TextOfStr(GetFailureText(20));
    EXPECT_EQ(shown.find(dir_.path().string()), std::string::npos) << shown;
  }
  bool logged = false;
  for (const CapturedLogLine& line : log.All()) {
    logged = logged || line.text.find((data() / "ddb/nosuch.xml").string()) != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

// A restricted application's database URLs do not follow links out of the
// database folder (the folder itself may be a link); the unrestricted
// application follows the links its operators set up.
TEST_F(DbUrlSchemesTest, RestrictedApplicationsStayInTheirDatabaseFolders) {
  // "out" lies outside the databases and is reached through a "lnk" folder inside each of them.
  // "ddl" is the other case: there the database folder itself is the link.
  Write(dir_.path() / "out/secret.xml", "TOPSECRET");
  Write(data() / "ddb/own.xml", "own");
  Write(design() / "des/own.xml", "design");
  Write(dir_.path() / "elsewhere/linked.xml", "linked");
  fs::create_directory_symlink(dir_.path() / "out", data() / "ddb/lnk");
  fs::create_directory_symlink(dir_.path() / "out", design() / "des/lnk");
  fs::create_directory_symlink(dir_.path() / "elsewhere", data() / "ddl");
  Spec("ddl")->data = true;
  std::string text;
  // Loading through the link first, without the restriction, proves that the link works, so the 21
  // seen later can only come from the restriction.
  ASSERT_OK(Load("x-local://ddb/lnk/secret.xml", &text));
  EXPECT_EQ(text, "TOPSECRET");

  // Static because the hook is a lambda without captures, which could not read an ordinary local
  // variable.
  static bool restricted;
  restricted = true;
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetStorageAppHooks().restricted_file_access = [] { return restricted; };
  BmStr path;
  for (const char* url : {"x-local://ddb/lnk/secret.xml", "x-app://des/lnk/secret.xml"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Load(url, &text), 21);
    // Resolving the path is refused as well, so a caller cannot obtain the outside path and open
    // the file itself.
    EXPECT_EQ(Url(url).ToFilePath(&path), 21);
  }
  // The target does not exist yet, so the refusal has to come from the folder link on the way to
  // it. The disk checks below confirm that nothing was created or deleted.
  EXPECT_EQ(Put("x-local://ddb/lnk/new.xml", "x"), 21);
  EXPECT_EQ(Url("x-local://ddb/lnk/secret.xml").Put(nullptr), 21);
  EXPECT_FALSE(fs::exists(dir_.path() / "out/new.xml"));
  EXPECT_TRUE(fs::exists(dir_.path() / "out/secret.xml"));
  ASSERT_OK(Load("x-local://ddb/own.xml", &text));
  EXPECT_EQ(text, "own");
  ASSERT_OK(Load("x-app://des/own.xml", &text));
  EXPECT_EQ(text, "design");
  ASSERT_OK(Load("x-local://ddl/linked.xml", &text));
  EXPECT_EQ(text, "linked");
}

TEST_F(DbUrlSchemesTest, RequestHostsNeverFillTheDatabaseList) {
  // Loads, writes, listings and object lookups of hosts the settings do
  // not name are refused before anything is created: the list keeps room
  // for the configured databases.
  registry_->maxDbs = 3;
  Spec("ddb2")->data = true;
  // Counted after "ddb2" is set up, so the later comparison concerns only what the loop does.
  const uint64_t dbs_before = registry_->DbCount();
  for (int i = 0; i < 40; ++i) {
    const std::string host = "junk" + std::to_string(i);
    std::string text;
    for (const std::string& url : {"x-local://" + host + "/a.xml", "x-app://" + host + "/a.xml"}) {
      SCOPED_TRACE(url);
      EXPECT_EQ(Load(url.c_str(), &text), 8);
      EXPECT_EQ(LastError(), "Url host is not allowed: " + host);
      EXPECT_EQ(Put(url.c_str(), "x"), 8);
      EXPECT_EQ(LastError(), "Url host is not allowed: " + host);
    }
    TArray<BmUrl*> urls;
    EXPECT_EQ(Url(("x-local://" + host + "/").c_str()).Enumerate(&urls), 8);
    // This lookup returns no status; a null type is its refusal.
    EXPECT_EQ(GetUrlObjectType(Url(("x-db-obj://" + host + "/t/0x1").c_str())), nullptr);
    EXPECT_EQ(registry_->FindDbSpec(BmStr::FromText(host.c_str())), nullptr);
  }
  EXPECT_EQ(registry_->DbCount(), dbs_before);
  // "ddb2" is first used only now, after the 40 refused hosts, and must still find a place.
  ASSERT_OK(Put("x-local://ddb2/a.xml", "<a/>"));
  std::string text;
  ASSERT_OK(Load("x-local://ddb2/a.xml", &text));
  EXPECT_EQ(text, "<a/>");
  // The process log folder is no database either.
  ASSERT_OK(Put("x-local://Logs/kept.log", "line"));
  EXPECT_EQ(registry_->FindDbSpec(BmStr::FromText("Logs")), nullptr);
  fs::remove(TextOfStr(GetLogDir()) + "/kept.log");
}

TEST_F(DbUrlSchemesTest, DeclaredButUnboundHookLoadsNothing) {
  Spec("hooked")->data = true;
  // Declares a storage hook without binding one. Loading must then fail with 2 rather than fall
  // back to plain files.
  Spec("hooked")->hookDeclared = true;
  ScopedLogCapture logs;
  std::string text;
  EXPECT_EQ(Load("x-local://hooked/a.xml", &text), 2);
  // The whole list is compared, so an additional, missing or reordered line fails the test too.
  EXPECT_EQ(logs.TextsOf(""),
            (std::vector<std::string>{
                "Designated storage hook for database [hooked] is undefined when resolving url "
                "[x-local://hooked/a.xml]",
                "Check platform component to be initialized and/or tarvo.ini db-store-hook "
                "settings are valid."}));
}

// Stores nothing; loads one fixed document of its form.
class FixedDocProvider : public XmStorageProvider {
 public:
  // Must be set before the first load; LoadDoc binds each document to it.
  XmForm* form = nullptr;
  int LoadDoc(XmDoc* doc, const DocLoadOptions&) override {
    // Binding comes first, because the "id" and "name" elements filled in below are those the form
    // describes.
    if (int status = doc->BindForm(form, 0)) return status;
    XmElem* top = doc->TopElem();
    if (int status = top->FindChildByName(Atom("id"))->SetValueFromText(BmStr::FromText("7")))
      return status;
    // The value holds "<", "&" and quotes on purpose: written without escaping, it would make the
    // loaded XML malformed.
    return top->FindChildByName(Atom("name"))->SetValueFromText(BmStr::FromText("a < b & \"c\""));
  }
};

TEST_F(DbUrlSchemesTest, ObjectDocumentsLoadAsXmlAndRefuseWrites) {
  WriteForm(
      "person.xmd",
      R"(<QARSO-FORM><person><id TYPE="integer"/><name TYPE="string"/></person></QARSO-FORM>)");
  FixedDocProvider provider;
  provider.form = Form("person.xmd");
  auto* type = new ObjectTypeEntry;
  type->name = Atom("person");
  type->form = provider.form;
  type->provider = &provider;
  // From here on the URL's "person" part resolves to this entry, which leads the load to the
  // provider and the form.
  ASSERT_EQ(Db("ddb")->objectTypes.Append(type), 0);

  std::string text;
  UrlResourceInfo info;
  ASSERT_OK(Load("x-db-obj://ddb/person/0x0000000000000007.xml", &text, &info));
  // The content type follows from the ".xml" ending alone, so a URL with any other host serves for
  // the comparison.
  EXPECT_EQ(TextOfStr(info.contentType), TextOfStr(Url("x-db-obj://d/a.xml").GetStdContentType()));
  const std::string file = dir_.WriteFile("out.xml", text);
  // An outside parser judges the text. Its messages share the output with the exit code, so the
  // result is exactly "0" only if it also printed nothing.
  EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(file) + " 2>&1; echo $?"), "0") << text;
  // string() returns the decoded value, so equality shows that the special characters survived
  // escaping and parsing.
  EXPECT_EQ(RunCommand("xmllint --xpath 'string(/person/name)' " + ShellQuote(file)),
            "a < b & \"c\"");
  EXPECT_NE(text.find("QARSO-FORM"), std::string::npos);

  // The database is known but the type is not, which gives 3.
  EXPECT_EQ(Load("x-db-obj://ddb/nobody/0x0000000000000007.xml", &text), 3);
  // True stands for a write and false for a delete by null stream; both are refused alike.
  for (bool with_stream : {true, false}) {
    TReadBufFile reader("x", 1);
    EXPECT_EQ(
        Url("x-db-obj://ddb/person/0x0000000000000007.xml").Put(with_stream ? &reader : nullptr),
        8);
    EXPECT_EQ(LastError(), "Direct modification of 'x-db-obj' url is not supported.");
  }
}

}  // namespace
