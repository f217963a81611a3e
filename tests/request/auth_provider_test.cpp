// The external authentication provider: its library, its key and the gate
// in external mode.
#include <filesystem>

#include "auth_fixture.h"
#include "web/web_settings.h"

namespace authtest {
namespace {

// WriteProvider has to run before the settings name the provider, because the library is read from
// the fixture's directory when it is loaded.
class ProviderTest : public AuthTest {
 protected:
  // The name goes into both the folder and the file: "sso" gives
  // conn_sso_auth/sso_auth_provider.bs.
  void WriteProvider(const std::string& name, const std::string& script) {
    std::filesystem::create_directories(dir_.path() / ("conn_" + name + "_auth"));
    dir_.WriteFile("conn_" + name + "_auth/" + name + "_auth_provider.bs", script);
  }
};

// Both functions leave a note, so a test can tell which of them ran and read the key that Init was
// handed.
constexpr const char* kProvider =
    "function Init(init) { record('key ' + init.provider_key); }\n"
    "function ProcessAuth(request) { record('process'); }\n";

TEST_F(ProviderTest, StartLoadsTheLibraryWithAFreshKey) {
  WriteProvider("sso", kProvider);
  SetMethods({{"OnCheckAuth", "note(AuthType); return 1;"}});
  Start("EXTERNAL-AUTH: sso");
  // The settings reader loads the provider once its hook is set.
  ASSERT_OK(ReadWebSettings());
  ASSERT_OK(LoadAuthProviderLibrary());
  auto notes = NoteProbe::Notes();
  // One note from each of the two loads above, since every load runs Init again.
  ASSERT_EQ(notes.size(), 2u);
  for (const std::string& note : notes) {
    SCOPED_TRACE(note);
    // "key " takes 4 characters and the key 16. The key has the shape of the start of a version 4
    // UUID: 8 digits, a dash, 4 digits, a dash, then the '4' at index 14.
    ASSERT_EQ(note.size(), 4u + 16u);
    const std::string key = note.substr(4);
    EXPECT_EQ(key[8], '-');
    EXPECT_EQ(key[13], '-');
    EXPECT_EQ(key[14], '4');
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef-"), std::string::npos);
  }
  // A reload replaces the key, so the one from the first load must stop working.
  EXPECT_NE(notes[0], notes[1]);
  EXPECT_TRUE(IsProviderKey(Str(notes[1].substr(4))));
  EXPECT_FALSE(IsProviderKey(Str(notes[0].substr(4))));
  EXPECT_FALSE(IsProviderKey(Str("")));
}

TEST_F(ProviderTest, GateHandsUnknownCallersToTheProvider) {
  WriteProvider("sso", kProvider);
  SetMethods({{"OnCheckAuth", "note(AuthType); return 1;"}});
  Start("EXTERNAL-AUTH: sso");
  ASSERT_OK(LoadAuthProviderLibrary());
  // Drops the "key ..." note that loading left, so the comparison below sees the request alone.
  NoteProbe::notes.clear();
  std::string reply = Get("/gate", "-u bob:pw");
  EXPECT_EQ(BodyOf(reply).rfind("status=2 login=bob", 0), 0u) << reply;
  // The single note proves that OnCheckAuth, which would have noted AuthType, was not asked.
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"process"});
}

TEST_F(ProviderTest, FailuresOfTheLibrary) {
  Start("EXTERNAL-AUTH: none");
  EXPECT_NE(LoadAuthProviderLibrary(), 0);  // no script
  EXPECT_EQ(GetAuthProviderLibrary(), nullptr);
  EXPECT_FALSE(IsProviderKey(Str("")));
  // Without a provider the gate cannot authenticate anyone.
  SetMethods({{"OnCheckAuth", "return 1;"}});
  EXPECT_EQ(BodyOf(Get("/gate", "-u bob:pw")).rfind("status=3", 0), 0u);

  WriteProvider("noinit", "function ProcessAuth(request) { }\n");
  // Start has already read "none", so the settings are emptied before another provider is named.
  GlobalSettings.Clear();
  ASSERT_OK(GlobalSettings.ReadHeaderText("EXTERNAL-AUTH: noinit", true, false));
  // A missing Init stops the settings reader, and so the start-up, with
  // the library kept.
  EXPECT_EQ(ReadWebSettings(), 15);
  EXPECT_NE(GetAuthProviderLibrary(), nullptr);
}

TEST_F(ProviderTest, ExternalLoginIsRefusedWithoutAnAnswer) {
  SetMethods({{"OnCheckAuth", "note(AuthType + ' ' + Login);"}});
  Start();
  KvTrans* trans = new KvTrans();
  trans->isExternalAuth = true;
  ASSERT_OK(trans->authLogin.AssignBytes("carol", 5));
  // OnCheckAuth takes its note but returns nothing, which counts as a refusal: status 2, no
  // response status set, and a delay of 2000 ms.
  EXPECT_EQ(trans->ProcessAuth(), 2);
  EXPECT_EQ(trans->respStatus, 0);
  EXPECT_EQ(slept_ms, 2000u);
  trans->Release();
  EXPECT_EQ(NoteProbe::Notes(), std::vector<std::string>{"external carol"});
}

}  // namespace
}  // namespace authtest
