// A zero byte decoded into a request parameter: pages read texts up to
// their first zero byte, so a value holding one would be used cut while
// the page reports success. Such a request is refused with 400 before any
// page code runs; a file part keeps its bytes. (The response header
// holding a zero byte is proved through the program: sample_kill_test.py.)
#include <gtest/gtest.h>

#include <string>

#include "web/page_cache.h"
#include "web_test_server.h"

namespace {

class ZeroByteParamsTest : public ::testing::Test {
 protected:
  void SetUp() override { GetPageCache().Clear(); }
};

TEST_F(ZeroByteParamsTest, AZeroByteInANameOrTextValueIsRefusedBeforeThePageRuns) {
  WebTestServer server;
  server.dir().WriteFile("p.htm", "<%= 'ran:' + Request.Query.v %>");
  std::string file = server.dir().WriteFile("z.bin", std::string("a\0b", 3));
  const std::string url = ShellQuote(server.Url("/p.htm"));
  std::string raw_last = server.dir().WriteFile("last.txt", std::string("v=RAW\0cut", 9));
  std::string raw_mid = server.dir().WriteFile("mid.txt", std::string("v=RAW\0cut&w=1", 13));
  struct Case {
    const char* name;
    std::string options;
    const char* status;
    const char* body;  // what the page wrote; null: nothing of it ran
  } cases[] = {
      {"query value", "'" + server.Url("/p.htm?v=a%00b") + "'", "400", nullptr},
      {"query name", "'" + server.Url("/p.htm?a%00b=1") + "'", "400", nullptr},
      {"query name, the value fine", "'" + server.Url("/p.htm?v=x&%00=1") + "'", "400", nullptr},
      {"form value", "--data 'v=a%00b' " + url, "400", nullptr},
      {"form name", "--data 'a%00=1' " + url, "400", nullptr},
      {"form value, '+' rules", "--data 'v=a+%00' " + url, "400", nullptr},
      // The raw byte in a form body means what its escape means, whether
      // fields follow it or not.
      {"raw byte in a form value", "--data-binary @" + ShellQuote(raw_last) + " " + url, "400",
       nullptr},
      {"raw byte, fields after it", "--data-binary @" + ShellQuote(raw_mid) + " " + url, "400",
       nullptr},
      {"multipart text field", "-F " + ShellQuote("v=<" + file) + " " + url, "400", nullptr},
      // Other control bytes are kept whole, as any byte of a value.
      {"control byte", "'" + server.Url("/p.htm?v=a%01b") + "'", "200",
       "ran:a\x01"
       "b"},
      {"escaped percent", "'" + server.Url("/p.htm?v=%2500") + "'", "200", "ran:%00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = server.Curl("-i " + c.options);
    EXPECT_EQ(reply.rfind(std::string("HTTP/1.1 ") + c.status + " ", 0), 0u) << reply;
    if (c.body == nullptr) {
      EXPECT_EQ(reply.find("ran:"), std::string::npos) << reply;
    } else {
      EXPECT_EQ(webtest::BodyOf(reply), c.body) << reply;
    }
  }
}

TEST_F(ZeroByteParamsTest, AFilePartKeepsItsZeroBytes) {
  WebTestServer server;
  server.dir().WriteFile("up.htm", "<%= Request.Form.f.FileName %>:<%= Request.Form.f %>");
  std::string file = server.dir().WriteFile("z.bin", std::string("a\0b\0\0c", 6));
  const std::string reply =
      server.Curl("-i -F " + ShellQuote("f=@" + file) + " " + ShellQuote(server.Url("/up.htm")));
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  EXPECT_EQ(webtest::BodyOf(reply), std::string("z.bin:a\0b\0\0c", 12)) << reply;
}

}  // namespace
