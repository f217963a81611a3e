// What a restricted caller may not do: reach files outside the allowed
// folders through "file" URLs, read the process's secrets, or, from a Safe
// environment, use the members that touch files or change state; and the
// application texts that scripts replace while other threads read them.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "app_script_fixture.h"
#include "base/runtime_hooks.h"
#include "documents/save_hooks.h"
#include "util/global_settings.h"

namespace {

namespace fs = std::filesystem;

class RestrictedCallersTest : public AppScriptTest {
 protected:
  void SetUp() override {
    AppScriptTest::SetUp();
    fs::create_directories(dir_.path() / "allowed");
    fs::create_directories(dir_.path() / "out");
    dir_.WriteFile("out/secret.xml", "<s><v>TOPSECRET</v></s>");
    dir_.WriteFile("out/victim.txt", "keep");
    dir_.WriteFile("out/lib.js", "function Hello() { return 'foreign'; }\n");
    dir_.WriteFile("out/ui.xml", "<UiText><x VALUE=\"1\"/></UiText>");
    dir_.WriteFile("allowed/a.xml", "<s><v>OPEN</v></s>");
    dir_.WriteFile("allowed/lib.js", "function Hello() { return 'own'; }\n");
    fs::create_directory_symlink(dir_.path() / "out", dir_.path() / "allowed" / "lnk");
  }
  void Restrict() {
    app_->restrictedFileAccess = true;
    ASSERT_OK(app_->AddAllowedDir(Str(Path("allowed"))));
  }
  // The files of out/ with their contents.
  std::vector<std::string> OutFiles() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "out")) {
      files.push_back(entry.path().filename().string() + "=" +
                      dir_.ReadFile("out/" + entry.path().filename().string()));
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

// Every road of the file scheme outside the allowed folders answers 21,
// through a link too, and leaves the files as they were; the allowed
// folder still works.
TEST_F(RestrictedCallersTest, FileUrlsOutsideTheAllowedFoldersAreRefused) {
  // Without the restriction the file is there to read.
  EXPECT_EQ(Eval("return OpenDoc('" + UrlText("out/secret.xml") + "').s.v;"), "TOPSECRET");
  Restrict();
  const std::vector<std::string> before = OutFiles();
  const std::string out = UrlText("out");
  const std::string own = UrlText("allowed");
  const std::string roads[] = {
      "OpenDoc('" + out + "/secret.xml')",
      "FetchDoc('" + out + "/secret.xml')",
      "OpenDoc('" + own + "/lnk/secret.xml')",
      "DeleteDoc('" + out + "/victim.txt')",
      "MoveDoc('" + own + "/a.xml', '" + out + "/moved.xml')",
      "RegisterCodeLibrary('" + out + "/lib.js')",
      "OpenCodeLib('" + out + "/lib.js')",
      "OpenCodeLibDoc('" + out + "/secret.xml')",
      "RegisterUiTextDoc('" + out + "/ui.xml')",
      "ResolveXmlUiLangDataFromUrl('" + out + "/ui.xml')",
      "SetDbHostDir('zz', 'file:///etc')",
  };
  for (const std::string& road : roads) {
    SCOPED_TRACE(road);
    const std::string answer = Eval(road + "; return 'done';");
    EXPECT_NE(answer, "done");
    EXPECT_TRUE(answer.rfind("!21:", 0) == 0 ||
                answer.find("Prohibited by security policy") != std::string::npos)
        << answer;
  }
  EXPECT_EQ(OutFiles(), before);
  EXPECT_TRUE(fs::exists(dir_.path() / "allowed" / "a.xml"));
  EXPECT_EQ(app_->FindDbSpec(Str("zz")), nullptr);

  EXPECT_EQ(Eval("return OpenDoc('" + own + "/a.xml').s.v;"), "OPEN");
  EXPECT_EQ(Eval("MoveDoc('" + own + "/a.xml', '" + own + "/b.xml'); return 'moved';"), "moved");
  EXPECT_TRUE(fs::exists(dir_.path() / "allowed" / "b.xml"));
  EXPECT_EQ(Eval("return OpenCodeLib('" + own + "/lib.js').Hello();"), "own");
}

// A Safe script handed the object: every member that touches files,
// starts programs or changes state answers 21 and changes nothing.
TEST_F(RestrictedCallersTest, SafeCallersAreRefusedStateChangingMembers) {
  app_->defaultDbName.Set(Str("data"));
  app_->instanceId.Set(Str("inst"));
  app_->uiLanguage.Set(Str("en"));
  SetLdsLogin(Str("login"));
  SetCurrentApplication(nullptr);  // the global application: nothing else restricts
  GlobalSettings.Clear();
  (void)GlobalSettings.AppendPair("DB-PASSWORD", "s3cret");
  SetLdsPassword(Str("pw"));
  XmApplication* global = GlobalApplication();
  const BmStr global_db = global->defaultDbName.Get();
  const std::string out = UrlText("out");
  const std::string own = UrlText("allowed");
  const std::string members[] = {
      "return AppServerConfig",
      "return LdsPassword",
      "UseLds = true",
      "LdsLogin = 'x'",
      "GlobalEnv.LdsPassword = 'x'",  // a bare name would become a local variable
      "AppLanguage = 'ru'",
      "DefaultDbName = 'x'",
      "AppInstanceID = 'x'",
      "AppUiLangID = 'de'",
      "WriteDocInfo = false",
      "return OpenDoc('" + out + "/secret.xml')",
      "return FetchDoc('" + own + "/a.xml')",
      "DeleteDoc('" + out + "/victim.txt')",
      "MoveDoc('" + own + "/a.xml', '" + out + "/moved.xml')",
      "RegisterCodeLibrary('" + own + "/lib.js')",
      "return OpenCodeLib('" + own + "/lib.js')",
      "RegisterUiTextDoc('" + out + "/ui.xml')",
      "SetDbHostDir('zz', '" + own + "')",
      "return FetchDb('data')",
      "FetchAppModule('m1')",
      "LoadAppSpec('m1')",
      "RegisterTenantApplication('t', '/a', '/d')",
      "RegisterWebUrlHandler('/x', GlobalEnv, 'OpenDoc')",
  };
  const std::vector<std::string> before = OutFiles();
  for (const std::string& member : members) {
    SCOPED_TRACE(member);
    EXPECT_EQ(Eval(member, true).substr(0, 4), "!21:");
  }
  EXPECT_EQ(OutFiles(), before);
  EXPECT_EQ(Text(global->defaultDbName.Get()), Text(global_db));
  EXPECT_TRUE(global->writeDocInfo.load());
  EXPECT_FALSE(LdsClientMode());
  EXPECT_EQ(Text(GetLdsLogin()), "login");
  EXPECT_EQ(Text(GetLdsPassword()), "pw");
  EXPECT_EQ(global->FindDbSpec(Str("zz")), nullptr);
  // What only reads stays open to it; the same script outside Safe works.
  EXPECT_EQ(Eval("return IsX64Platform && AppModuleUsed('m1') == false;", true), "true");
  EXPECT_EQ(Eval("return LdsPassword;"), "pw");
  GlobalSettings.Clear();
  SetLdsPassword(BmStr());
  SetLdsLogin(BmStr());
  SetCurrentApplication(app_.get());
}

// "RESTRICTED-SYS-ACCESS" keeps the global application's scripts from the
// settings list and the remote data password, as a tenant's are.
TEST_F(RestrictedCallersTest, RestrictedGlobalApplicationSeesNoSecrets) {
  SetCurrentApplication(nullptr);
  GlobalSettings.Clear();
  (void)GlobalSettings.AppendPair("LOTUS-PASSWORD", "s3cret");
  SetLdsPassword(Str("pw"));
  XmApplication* global = GlobalApplication();
  EXPECT_EQ(Eval("return AppServerConfig['LOTUS-PASSWORD'];"), "s3cret");
  global->restrictedFileAccess = true;
  EXPECT_EQ(Eval("return AppServerConfig['LOTUS-PASSWORD'];").substr(0, 4), "!21:");
  EXPECT_EQ(Eval("return LdsPassword;"), "");
  global->restrictedFileAccess = false;
  GlobalSettings.Clear();
  SetLdsPassword(BmStr());
  SetCurrentApplication(app_.get());
}

// Setters replace the texts while other threads read them, through the
// script object and through the hooks of the lower folders: every read is
// a whole text of one of the written forms.
TEST_F(RestrictedCallersTest, ApplicationTextsAreReadWholeWhileReplaced) {
  app_->defaultDbName.Set(Str("d0"));
  app_->instanceId.Set(Str("i0"));
  app_->uiLanguage.Set(Str("en"));
  XmApplication* app = app_.get();
  std::atomic<int> torn{0};
  auto whole = [&](const BmStr& text, char head) {
    const std::string s = Text(text);
    bool ok = s.size() >= 2 && s[0] == head;
    for (size_t i = 1; ok && i < s.size(); ++i) ok = s[i] >= '0' && s[i] <= '9';
    if (!ok) ++torn;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      SetCurrentApplication(app);
      for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(t * 10000 + i);
        if (t % 2 == 0) {
          EXPECT_EQ(Set("DefaultDbName", TextValue(("d" + n).c_str())), 0);
          EXPECT_EQ(Set("AppInstanceID", TextValue(("i" + n).c_str())), 0);
          EXPECT_EQ(Set("AppUiLangID", TextValue(t == 0 ? "en" : "ru")), 0);
          continue;
        }
        BmVariant value;
        if (Get("DefaultDbName", &value) == 0) whole(value.ToStr(), 'd');
        if (Get("AppInstanceID", &value) == 0) whole(value.ToStr(), 'i');
        whole(GetStorageAppHooks().default_db_name(), 'd');
        whole(GetSaveHooks().app_instance_id(), 'i');
        const std::string language = Text(GetRuntimeHooks().ui_language());
        if (language != "en" && language != "ru") ++torn;
      }
      SetCurrentApplication(nullptr);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
