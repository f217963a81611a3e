// Error texts as clients see them: the server's paths cut to base names.
#include <gtest/gtest.h>

#include "web/kv_trans.h"
#include "web/web_settings.h"

namespace {

TEST(ClientErrorTextTest, ServerPathsBecomeBaseNames) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"Unknown object property: file (/home/u/samples/web/upload.htm, line 2)",
       "Unknown object property: file (upload.htm, line 2)"},
      {"Unable to open file:///srv/data/a.xml\r\n   at /srv/x/lib.js,   line 4",
       "Unable to open a.xml\r\n   at lib.js,   line 4"},
      {"Cannot read '/etc/tarvo/secret.key'", "Cannot read 'secret.key'"},
      {"http://host/a/b.htm - 404 Not found", "http://host/a/b.htm - 404 Not found"},
      {"Unknown client v2 API method: x/y", "Unknown client v2 API method: x/y"},
      {"/tarvo_info failed", "/tarvo_info failed"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ClientErrorText(BmStr::FromText(c.text)).Text(), c.shown) << c.text;
  }
  // With this flag the same first message must come back uncut. The settings outlive the test, so
  // the flag is cleared again below.
  GetWebSettings().fullErrorTexts = true;
  EXPECT_STREQ(ClientErrorText(BmStr::FromText(cases[0].text)).Text(), cases[0].text);
  GetWebSettings().fullErrorTexts = false;
}

}  // namespace
