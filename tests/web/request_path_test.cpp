// The one form of a request path: escapes, separators and dot segments.
#include "web/request_path.h"

#include <gtest/gtest.h>

#include <string>

#include "web/private_query_paths.h"

namespace {

TEST(RequestPathTest, OneFormForEverySpelling) {
  struct Case {
    const char* raw;
    const char* canonical;  // null: refused
  } cases[] = {
      {"/", "/"},
      {"/a/b.htm", "/a/b.htm"},
      {"/%61/%62.htm", "/a/b.htm"},
      {"/a%2eb", "/a.b"},
      {"/%7e%2D%5f", "/~-_"},
      {"/a%20b", "/a%20b"},
      {"/a%3f%23", "/a%3F%23"},
      {"/a b\"<", "/a%20b%22%3C"},
      {"/\xc3\xa4", "/%C3%A4"},
      {"/%c3%a4", "/%C3%A4"},
      {"/%uabcd", "/%uABCD"},
      {"/100%", "/100%25"},
      {"/a%zz", "/a%25zz"},
      {"/a%21%40%3D", "/a!@="},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b/../c", "/a/c"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/a/%2e%2e/b", "/b"},
      {"/a/b/", "/a/b/"},
      {"/a/b/..", "/a/"},
      {"/a/.", "/a/"},
      {"/..", "/"},
      {"/a:b", "/a:b"},  // the reading refuses the ':' itself
      {"/a%3Ab", "/a%3Ab"},
      {"/a%2Fb", nullptr},
      {"/a%2fb", nullptr},
      {"/a%5Cb", nullptr},
      {"/a\\b", nullptr},
      {"/a%00", nullptr},
      {"/a%u002F", nullptr},
      {"/%u0061", nullptr},
      {"/a\tb", nullptr},
      {"/a\x7f", nullptr},
      {"a", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    BmStr out;
    int status = CanonicalizeRequestPath(BmStr::FromText(c.raw), &out);
    if (c.canonical == nullptr) {
      EXPECT_NE(status, 0);
    } else {
      ASSERT_EQ(status, 0);
      EXPECT_STREQ(out.Text(), c.canonical);
      // The form is a fixed point.
      BmStr again;
      ASSERT_EQ(CanonicalizeRequestPath(out, &again), 0);
      EXPECT_STREQ(again.Text(), c.canonical);
    }
  }
}

// A private query path is matched ignoring case and one trailing '/', so
// no spelling of it brings its query into a log.
TEST(RequestPathTest, PrivateQueryPathsMatchEverySpelling) {
  ASSERT_TRUE(RegisterPrivateQueryPath("/api/secret"));
  for (const char* path : {"/api/secret", "/API/Secret", "/api/secret/"}) {
    BmUrl url;
    ASSERT_EQ(url.Parse((std::string("http://h") + path + "?text=pw").c_str(), BmUrl::Empty()), 0);
    EXPECT_EQ(std::string(LoggedUrlText(url).Text()).find("pw"), std::string::npos) << path;
  }
  EXPECT_FALSE(IsPrivateQueryPath(BmStr::FromText("/api/secrets")));
  EXPECT_FALSE(IsPrivateQueryPath(BmStr::FromText("/api/secret//")));
  RemovePrivateQueryPath("/api/secret");
}

}  // namespace
