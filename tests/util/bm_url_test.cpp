/*
 * Checks how URL text is split into scheme, host, path, query and fragment, resolved against a
 * base and written back. Tables drive much of the work: the base of a row is parsed first, the
 * text is parsed against it, and the resulting parts are compared. Other tests cover the
 * conversion between file paths and "file" URLs, the helpers for path pieces, and the atoms that
 * stand for a URL in source positions. Status 0 is success, and 13 is what a malformed text gives.
 */
#include "util/bm_url.h"

#include <gtest/gtest.h>

#include <string>

#include "base/name_atom_table.h"
#include "platform/program_path.h"
#include "text_values.h"

namespace {

// EXPECT is used because ASSERT cannot stand in a function that returns a value; after a failure
// the caller still gets url as Parse left it. Without a second argument the text is parsed against
// the empty URL.
BmUrl Parsed(const char* text, const BmUrl& base = BmUrl::Empty()) {
  BmUrl url;
  EXPECT_EQ(url.Parse(text, base), 0) << text;
  return url;
}

// A path that starts with '/' keeps its dots, as "/a/../b" shows, while a relative one replaces
// the last segment of the base path and is resolved. For "../../../x" on "/a/b/c" the name c is
// dropped, two steps up reach the root and the third has no effect, which leaves "/x". Missing
// parts come from the base: "?q=1" keeps the path but not the old query, and "#top" keeps both.
TEST(BmUrlTest, ParseAndResolveTable) {
  struct Case {
    const char* text;
    const char* base;
    const char *scheme, *host, *path, *query, *fragment, *composed;
  };
  // Text before the first ':' is the scheme if no '/' precedes it, even behind a '?', so
  // "page.htm?a:b" has the scheme "page.htm?a" and a drive letter becomes the scheme "c". Under
  // the exact scheme "file" a '#' starts no fragment: "#top" is then a file name, which on the
  // base path "/c:/dir/p.htm" gives "/c:/dir/#top".
  const Case cases[] = {
      {"http://srv/a/../b", "", "http", "srv", "/a/../b", "", "", "http://srv/a/../b"},
      {"../x", "x-app://mod/dir/page.htm", "x-app", "mod", "/x", "", "", "x-app://mod/x"},
      {"../../../x", "http://h/a/b/c", "http", "h", "/x", "", "", "http://h/x"},
      {"?q=1", "http://srv/p?old#f", "http", "srv", "/p", "q=1", "", "http://srv/p?q=1"},
      {"#top", "http://srv/dir/p.htm?x", "http", "srv", "/dir/p.htm", "x", "top",
       "http://srv/dir/p.htm?x#top"},
      {"#top", "file:///c:/dir/p.htm", "file", "", "/c:/dir/#top", "", "", "file:///c:/dir/#top"},
      {"file:///c:/a#b.txt", "", "file", "", "/c:/a#b.txt", "", "", "file:///c:/a#b.txt"},
      // Only "file" exactly composes with "//" and no host.
      {"FILE:///c:/x#1", "", "FILE", "", "/c:/x", "", "1", "FILE:/c:/x#1"},
      {"c:\\dir\\x", "", "c", "", "\\dir\\x", "", "", "c:\\dir\\x"},
      {"page.htm?a:b", "", "page.htm?a", "", "b", "", "", "page.htm?a:b"},
      {"a/b", "", "", "", "/a/b", "", "", "/a/b"},
      {"a//b/", "", "", "", "/a//b/", "", "", "/a//b/"},
      {"dir/.", "", "", "", "/dir", "", "", "/dir"},
      {"./x/./y?z", "http://h/base/", "http", "h", "/base/x/y", "z", "", "http://h/base/x/y?z"},
      {"/abs/../p", "http://h/base/", "http", "h", "/abs/../p", "", "", "http://h/abs/../p"},
      {"//other/p", "https://h/base/", "https", "other", "/p", "", "", "https://other/p"},
      {"http://srv", "", "http", "srv", "/", "", "", "http://srv/"},
      {"http://srv?q", "", "http", "srv", "/", "q", "", "http://srv/?q"},
      {"http://srv#f", "", "http", "srv", "/", "", "f", "http://srv/#f"},
      {"file://srv#f", "", "file", "srv", "/#f", "", "", "file://srv/#f"},
      {"file:a/b", "", "file", "", "a/b", "", "", "file:a/b"},
      {"file:", "", "file", "", "", "", "", "file:"},
      {"http:////x", "", "http", "", "//x", "", "", "http:////x"},
      // A scheme-less text against a "file" base keeps its '#' as a "file"
      // URL does, even when a ':' follows.
      {"d/a:b#c", "file:///x/p", "file", "", "/x/d/a:b#c", "", "", "file:///x/d/a:b#c"},
      {"x-app:/m", "", "x-app", "", "/m", "", "", "x-app:/m"},
      {"mailto:a@b", "", "mailto", "", "a@b", "", "", "mailto:a@b"},
      // The fragment runs from the first '#' and keeps any later one.
      {"http://example.com/a#b#", "", "http", "example.com", "/a", "", "b#",
       "http://example.com/a#b#"},
      {"p?q#x#y", "http://h/d/", "http", "h", "/d/p", "q", "x#y", "http://h/d/p?q#x#y"},
      // A relative path that resolves to nothing is the root.
      {".", "http://www.example.com/test", "http", "www.example.com", "/", "", "",
       "http://www.example.com/"},
      {"a/..", "x-app://mod/p", "x-app", "mod", "/", "", "", "x-app://mod/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' against '" << c.base << "'");
    const BmUrl base = Parsed(c.base);
    // Each row needs a fresh url, as a refused text can leave parts of an earlier parse behind.
    BmUrl url;
    ASSERT_EQ(url.Parse(c.text, base), 0);
    EXPECT_EQ(Str(url.scheme), c.scheme);
    EXPECT_EQ(Str(url.host), c.host);
    EXPECT_EQ(Str(url.path), c.path);
    EXPECT_EQ(Str(url.query), c.query);
    EXPECT_EQ(Str(url.fragment), c.fragment);
    EXPECT_EQ(Str(url.ToText()), c.composed);
  }
}

// Every URL that Parse gives reads back from its ToText with the same parts.
TEST(BmUrlTest, ToTextParsesBackToTheSameParts) {
  struct Case {
    const char* text;
    const char* base;
  };
  const Case cases[] = {
      {"http://srv/a/../b", ""},
      {"../x", "x-app://mod/dir/page.htm"},
      {"../../../x", "http://h/a/b/c"},
      {"?q=1", "http://srv/p?old#f"},
      {"#top", "http://srv/dir/p.htm?x"},
      {"#top", "file:///c:/dir/p.htm"},
      {"x:y#top", "file:///c:/dir/p.htm"},
      {"file:///c:/a#b.txt", ""},
      {"FILE:///c:/x#1", ""},
      {"c:\\dir\\x", ""},
      {"page.htm?a:b", ""},
      {"a//b/", ""},
      {"./x/./y?z", "http://h/base/"},
      {"//other/p", "https://h/base/"},
      {"http://srv", ""},
      {"http://srv?a=b", ""},
      {"http://srv#frag", ""},
      {"http://srv?a=b#frag", ""},
      {"http://u:p@srv:8080/p?q#f", ""},
      {"x-app:/m", ""},
      {"mailto:a@b", ""},
      {"file:rel/x.txt", ""},
      {"file:", ""},
      {"file:?q", ""},
      {"file://srv/share/100%25.txt", ""},
      {"file://srv#x?y", ""},
      {"file:////x", ""},
      {"http:////x/y", ""},
      {"////x", ""},
      {"//h", ""},
      {"x:", ""},
      {"other.htm", "file:///dir/page.htm"},
      {"a:b#c", "file:///dir/page.htm"},
      {"#", "http://srv/p"},
      {"http://example.com/a#b#", ""},
      {"http://example.com/a##", ""},
      {"#b#", "http://srv/p"},
      {".", "http://www.example.com/test"},
      {"..", "http://www.example.com/test"},
      {"./", "http://www.example.com/test"},
      {".", "x-app:/m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' against '" << c.base << "'");
    BmUrl url;
    ASSERT_EQ(url.Parse(c.text, Parsed(c.base)), 0);
    const BmStr text = url.ToText();
    SCOPED_TRACE(Str(text));
    BmUrl again;
    ASSERT_EQ(again.Parse(text.Text(), BmUrl::Empty()), 0);
    EXPECT_EQ(Str(again.scheme), Str(url.scheme));
    EXPECT_EQ(Str(again.host), Str(url.host));
    EXPECT_EQ(Str(again.path), Str(url.path));
    EXPECT_EQ(Str(again.query), Str(url.query));
    EXPECT_EQ(Str(again.fragment), Str(url.fragment));
  }
}

// An empty text takes nothing from the base and also clears what the target held, which is why
// both start out filled.
TEST(BmUrlTest, EmptyTextGivesTheEmptyUrl) {
  BmUrl url = Parsed("http://srv/p?q#f");
  ASSERT_EQ(url.Parse("", Parsed("http://other/x")), 0);
  EXPECT_TRUE(url.Equals(BmUrl::Empty()));
}

// The refused text still leaves its fragment "frag" in the URL, while the path remains the "/p" of
// the earlier parse. A caller that gets 13 therefore must not take the URL as unchanged.
TEST(BmUrlTest, LeadingColonIsInvalidAndKeepsTheOtherParts) {
  BmUrl url = Parsed("http://srv/p");
  EXPECT_EQ(url.Parse(":x#frag", BmUrl::Empty()), 13);
  EXPECT_EQ(Str(url.fragment), "frag");
  EXPECT_EQ(Str(url.path), "/p");
  EXPECT_FALSE(IsAbsoluteUrlText(":x"));
}

// Parse gets one object as target and base, so it must not lose the base path before it has
// resolved against it. Here "page.htm" gives way to "other.htm", and the old query "x" goes with
// it.
TEST(BmUrlTest, BaseMayBeTheTarget) {
  BmUrl url = Parsed("http://srv/dir/page.htm?x");
  ASSERT_EQ(url.Parse("other.htm", url), 0);
  EXPECT_EQ(Str(url.ToText()), "http://srv/dir/other.htm");
}

// Even the scheme is compared with case, so "http" and "HTTP" make two different URLs.
TEST(BmUrlTest, EqualsComparesEveryPartWithCase) {
  EXPECT_TRUE(Parsed("http://srv/p?q#f").Equals(Parsed("http://srv/p?q#f")));
  EXPECT_FALSE(Parsed("http://srv/p?q#f").Equals(Parsed("http://srv/P?q#f")));
  EXPECT_FALSE(Parsed("http://srv/p?q#f").Equals(Parsed("http://srv/p?q")));
  EXPECT_FALSE(Parsed("http://srv/p").Equals(Parsed("HTTP://srv/p")));
}

// A scheme alone does not make a text absolute: "mailto:a" has one but no "//" after it.
TEST(BmUrlTest, AbsoluteTextsAndPathPieces) {
  EXPECT_TRUE(IsAbsoluteUrlText("x-app://mod/page.htm"));
  EXPECT_TRUE(IsAbsoluteUrlText("http://srv"));
  EXPECT_FALSE(IsAbsoluteUrlText("mailto:a"));
  EXPECT_FALSE(IsAbsoluteUrlText("page.htm"));
  // A trailing '/' leaves an empty last segment. The suffix is looked for in that segment alone
  // and runs from its last dot, so "/a.b/c" has none and "x.tar.gz" has ".gz".
  EXPECT_EQ(Str(GetUrlPathLastSegment(BmStr::FromText("/a/b.txt"))), "b.txt");
  EXPECT_EQ(Str(GetUrlPathLastSegment(BmStr::FromText("b.txt"))), "b.txt");
  EXPECT_EQ(Str(GetUrlPathLastSegment(BmStr::FromText("/a/"))), "");
  EXPECT_EQ(Str(GetUrlPathSuffix(BmStr::FromText("/a.b/c"))), "");
  EXPECT_EQ(Str(GetUrlPathSuffix(BmStr::FromText("/d/x.tar.gz"))), ".gz");
}

// A '%' becomes "%25" so that it is not read as an escape on the way back, while a blank stays as
// it is. Backslashes turn into slashes, and a leading pair of either makes the next name the host.
// The round trip does not restore "rel/x": the URL form gives it a leading slash, and it returns
// as "/rel/x".
TEST(BmUrlTest, FilePathsAndFileUrlsRoundTrip) {
  struct Case {
    const char* path;
    const char* url;
    const char* back;
  };
  const Case cases[] = {
      {"/srv/app/100%.txt", "file:///srv/app/100%25.txt", "/srv/app/100%.txt"},
      {"/srv/app/a b.txt", "file:///srv/app/a b.txt", "/srv/app/a b.txt"},
      {"\\dir\\x.txt", "file:///dir/x.txt", "/dir/x.txt"},
      {"//srv/share/100%.txt", "file://srv/share/100%25.txt", "//srv/share/100%.txt"},
      {"\\\\srv\\share\\x", "file://srv/share/x", "//srv/share/x"},
      {"rel/x", "file:///rel/x", "/rel/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const BmUrl url = FilePathToFileUrl(c.path);
    EXPECT_EQ(Str(url.ToText()), c.url);
    EXPECT_EQ(Str(url.FileUrlToPath()), c.back);
    // The text form parses back to the same URL.
    EXPECT_TRUE(Parsed(c.url).Equals(url));
  }
  // Both escape forms are decoded: "%20" to a blank and "%u0416" to the character with that
  // hexadecimal code.
  EXPECT_EQ(Str(Parsed("file:///dir/a%20b%u0416.txt").FileUrlToPath()), "/dir/a bЖ.txt");
}

TEST(BmUrlTest, ParseUrlOrFilePath) {
  const BmUrl base = Parsed("http://srv/dir/");
  BmUrl url;
  ASSERT_EQ(ParseUrlOrFilePath("/dir/x", base, &url), 0);
  EXPECT_EQ(Str(url.ToText()), "file:///dir/x");
  ASSERT_EQ(ParseUrlOrFilePath("\\dir\\x", base, &url), 0);
  EXPECT_EQ(Str(url.ToText()), "file:///dir/x");
  ASSERT_EQ(ParseUrlOrFilePath("sub\\page.htm", base, &url), 0);
  EXPECT_EQ(Str(url.ToText()), "http://srv/dir/sub/page.htm");
  ASSERT_EQ(ParseUrlOrFilePath("c:/x", base, &url), 0);
  EXPECT_EQ(Str(url.scheme), "c");
  EXPECT_EQ(ParseUrlOrFilePath(":x", base, &url), 13);
}

// Atom 0 stands for no URL: a text without a scheme gives it, and it turns back into the empty
// URL. Asking the same URL twice must give the same atom, and the atom must lead back to an equal
// URL.
TEST(BmUrlTest, AtomsAndSourcePositions) {
  EXPECT_EQ(Parsed("page.htm").ToAtom(), 0u);
  const BmUrl url = Parsed("x-app://mod/lib.js");
  const uint64_t atom = url.ToAtom();
  ASSERT_NE(atom, 0u);
  EXPECT_EQ(url.ToAtom(), atom);
  EXPECT_TRUE(BmUrl::FromAtom(atom).Equals(url));
  EXPECT_TRUE(BmUrl::FromAtom(0).Equals(BmUrl::Empty()));

  // Lines are counted from 0 but shown from 1, so 4 prints as 5.
  EXPECT_EQ(Str(FormatSourcePosition(0, 4)), "Unknown source,   line 5");
  EXPECT_EQ(Str(FormatSourcePosition(atom, 0)), "x-app://mod/lib.js,   line 1");

  // A file below the program's folder is shown relative to it. One elsewhere is shown as its full
  // path with the escapes decoded, and a scheme written "FILE" is treated as a file there too.
  const std::string dir = platform::GetProgramDirectory();
  ASSERT_FALSE(dir.empty());
  const uint64_t inside = FilePathToFileUrl((dir + "/app/code.js").c_str()).ToAtom();
  EXPECT_EQ(Str(FormatSourcePosition(inside, 9)), "app/code.js,   line 10");
  BmUrl upper = Parsed("FILE:///elsewhere/a%20b.js");
  EXPECT_EQ(Str(FormatSourcePosition(upper.ToAtom(), 1)), "/elsewhere/a b.js,   line 2");
}

}  // namespace
