/*
 * Feeds header text through the global settings into the web settings and checks the defaults, the
 * accepted forms and the refusals. The test helper replaces the global settings and reads them
 * again, so each call starts from the defaults and returns the reader's status. The state is
 * shared by the process, which is why it is put back after each test.
 */
#include "web/web_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "util/global_settings.h"

namespace {

class WebSettingsTest : public ::testing::Test {
 protected:
  int Read(const std::string& text) {
    GlobalSettings.Clear();
    EXPECT_EQ(GlobalSettings.ReadHeaderText(text, true, false), 0);
    return ReadWebSettings();
  }
  void TearDown() override {
    GlobalSettings.Clear();
    (void)ReadWebSettings();  // back to the defaults
  }
};

TEST_F(WebSettingsTest, KeysFollowTheirRules) {
  // The reference stays good across reads, as each one refills the same object.
  const WebSettings& s = GetWebSettings();
  ASSERT_EQ(Read(""), 0);
  EXPECT_EQ(s.maxReqSize, 67108864u);
  EXPECT_STREQ(s.sameSiteAttribute.Text(), "SameSite=Lax");
  EXPECT_TRUE(s.ntlmAuth);
  EXPECT_FALSE(s.useKeepAlive);
  EXPECT_FALSE(s.hasCacheControlMaxAge);
  EXPECT_EQ(s.authCacheTimeout, 900);
  EXPECT_EQ(s.maxFormFields, 10000u);
  EXPECT_EQ(s.maxFormParts, 1000u);
  EXPECT_FALSE(s.fullErrorTexts);

  ASSERT_EQ(Read("MAX-REQ-SIZE:\nSESSION-COOKIE-SAME-SITE: strict\nNTLM-AUTH: false\n"
                 "EXTERNAL-AUTH: provider\nSESSION-EXT-MODE: 1a\nUSE-KEEP-ALIVE:\n"
                 "CACHE-CONTROL-MAX-AGE: 0x10\n"),
            0);
  EXPECT_EQ(s.maxReqSize, 67108864u);
  EXPECT_STREQ(s.sameSiteAttribute.Text(), "SameSite=Lax");
  EXPECT_FALSE(s.ntlmAuth);
  EXPECT_TRUE(s.externalAuth);
  // External authentication without a timeout of its own lifts the limit to 1000000000; the next
  // block shows that an explicit 0x10 wins and gives 16.
  EXPECT_EQ(s.authCacheTimeout, 1000000000);
  EXPECT_EQ(s.sessionExtMode, 0);
  EXPECT_TRUE(s.useKeepAlive);
  EXPECT_TRUE(s.hasCacheControlMaxAge);
  EXPECT_EQ(s.cacheControlMaxAge, 16);

  ASSERT_EQ(Read("SESSION-COOKIE-SAME-SITE: None\nEXTERNAL-AUTH: p\nAUTH-CACHE-TIMEOUT: 0x10\n"
                 "SESSION-EXT-MODE: 2\nMAX-REQ-SIZE: 1000\nMAX-FORM-FIELDS: 5\n"
                 "MAX-FORM-PARTS: 7\nFULL-ERROR-TEXTS: 1\n"),
            0);
  EXPECT_EQ(s.maxFormFields, 5u);
  EXPECT_EQ(s.maxFormParts, 7u);
  EXPECT_TRUE(s.fullErrorTexts);
  EXPECT_STREQ(s.sameSiteAttribute.Text(), "SameSite=None");
  EXPECT_EQ(s.authCacheTimeout, 16);
  EXPECT_EQ(s.sessionExtMode, 2);
  EXPECT_EQ(s.maxReqSize, 1000u);
}

TEST_F(WebSettingsTest, MalformedMaxReqSizeStopsStartUp) {
  for (const char* key : {"MAX-REQ-SIZE", "MAX-FORM-FIELDS", "MAX-FORM-PARTS"}) {
    // Trailing space, exponent, sign and overflow are each refused with 13, not cut down to a
    // number.
    for (const char* value : {"100 ", "1e3", "-5", "99999999999999999999999"}) {
      SCOPED_TRACE(std::string(key) + ": " + value);
      EXPECT_EQ(Read(std::string(key) + ": " + value + "\n"), 13);
    }
  }
}

}  // namespace
