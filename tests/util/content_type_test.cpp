/*
 * Checks the mapping between file suffixes and content types in both directions, and the function
 * that accepts either form. An empty text is the answer for an unknown suffix or type.
 */
#include "util/content_type.h"

#include <gtest/gtest.h>

#include <string>

#include "text_values.h"
#include "util/bm_url.h"

namespace {

TEST(ContentTypeTest, ByPathSuffix) {
  struct Case {
    const char* url;
    const char* type;
  };
  // The suffix is taken from the last path segment and compared without case. Query and fragment
  // do not count, so "page.htm?x=1.txt" is still text/html, and a folder named "dir.png" gives
  // nothing.
  const Case cases[] = {
      {"http://h/index.HTML", "text/html"},
      {"http://h/index.htm", "text/html"},
      {"http://h/photo.Jpeg", "image/jpeg"},
      {"http://h/page.htm?x=1.txt", "text/html"},
      {"http://h/page.htm#a.png", "text/html"},
      {"http://h/a.b/photo.png", "image/png"},
      {"http://h/x.tar.gz", ""},
      {"http://h/x.json", ""},
      {"http://h/x.pdf", ""},
      {"http://h/dir.png/", ""},
      {"http://h/xpng", ""},
      {".js", "application/x-javascript"},
      {"js", ""},
      {"/f/book.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"/f/song.3g2", "video/3gpp2"},
      {"/f/pic.tiff", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    BmUrl url;
    ASSERT_EQ(url.Parse(c.url, BmUrl::Empty()), 0);
    EXPECT_EQ(Str(url.GetStdContentType()), c.type);
  }
  EXPECT_EQ(Str(ContentTypeForPath(BmStr())), "");
}

TEST(ContentTypeTest, SuffixForContentType) {
  // Types are compared with case here, and a text that already is a suffix comes back as it is.
  // The two directions are not mirror images: image/tiff gives ".tiff", while the path "pic.tiff"
  // above has no type.
  for (auto [type, suffix] : {std::pair{"image/jpeg", ".jpg"},
                              {"text/html", ".htm"},
                              {"image/tiff", ".tiff"},
                              {"Image/JPEG", ""},
                              {".xml", ".xml"},
                              {"video/mp4", ""},
                              {"", ""}}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Str(ContentTypeToSuffix(BmStr::FromText(type))), suffix);
  }
}

TEST(ContentTypeTest, NormalizeContentType) {
  // A text with a '/' passes as a content type, even "images/photo.png", unless it starts with a
  // dot: ".a/b.css" is looked up by its suffix. Without a '/' the suffix decides, so "png" alone
  // gives nothing.
  for (auto [text, type] : {std::pair{".png", "image/png"},
                            {"photo.PNG", "image/png"},
                            {"png", ""},
                            {"", ""},
                            {"images/photo.png", "images/photo.png"},
                            {"text/html; charset=utf-8", "text/html; charset=utf-8"},
                            {".a/b.css", "text/css"}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Str(NormalizeContentType(BmStr::FromText(text))), type);
  }
}

}  // namespace
