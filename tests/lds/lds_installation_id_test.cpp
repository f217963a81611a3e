// The client names its installation when it opens its session with the
// data server: the same name at every opening of the same client (its
// machine and its settings file), so that the server frees at once what an
// earlier, killed process of it held.
#include "lds_script_server_fixture.h"
#include "util/global_settings.h"

namespace {

using LdsInstallationIdTest = LdsScriptServerTest;

TEST_F(LdsInstallationIdTest, EveryOpeningNamesTheSameInstallation) {
  client_mode = true;
  ASSERT_OK(ReleaseLdsCursor(5));
  ASSERT_OK(CloseLdsServerSession());
  ASSERT_OK(ReleaseLdsCursor(6));  // the same client opens again
  const std::string opened = Requests("select(.op == \"OpenSession\") | .params.InstallationID");
  const size_t line = opened.find('\n');
  ASSERT_NE(line, std::string::npos) << opened;
  const std::string first = opened.substr(0, line);
  EXPECT_EQ(opened, first + "\n" + first) << opened;
  EXPECT_EQ(first.rfind("\"tarvo-", 0), 0u) << first;
  // Another settings file is another installation.
  ASSERT_OK(CloseLdsServerSession());
  NameValuePair* ini = GlobalSettings.Obtain("TARVO-INI-PATH");
  ASSERT_NE(ini, nullptr);
  const BmStr saved = ini->value;
  ini->value = BmStr::FromText("/elsewhere/Tarvo.ini");
  ASSERT_OK(ReleaseLdsCursor(7));
  ini->value = saved;
  const std::string all = Requests("select(.op == \"OpenSession\") | .params.InstallationID");
  EXPECT_EQ(all.rfind(opened + "\n", 0), 0u) << all;
  EXPECT_NE(all.substr(opened.size() + 1), first) << all;
}

}  // namespace
