/*
 * Checks the path functions against tables in which one row holds a path and the results expected
 * from a family of functions. Two styles are compared: functions that return a status, where 12
 * means refusal, and functions that return text, where the same refusal shows as an empty string.
 * Split turns the first style into a string, so that results and refusals fit one table column.
 */
#include "util/file_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

BmStr Text(const char* text) { return BmStr::FromText(text); }

// "12" for a refused path, else the text.
template <typename Fn>
std::string Split(Fn fn, const char* path) {
  BmStr out;
  int status = fn(Text(path), &out);
  // A nonzero status becomes its number, so a failure with a code other than 12 also breaks the
  // comparison with the table.
  return status == 0 ? std::string(out.Text()) : std::to_string(status);
}

TEST(FilePathTest, FileNameAndParent) {
  struct Case {
    const char* path;
    const char* name;
    const char* parent;
  };
  const Case cases[] = {
      {"/a/b.txt", "b.txt", "/a"},
      {"/a/dir/", "dir", "/a"},
      {"/a", "a", "/"},
      {"/a/", "a", "/"},
      {"/", "12", "12"},
      {"", "12", "12"},
      {"abc", "abc", "12"},
      {"a/b", "b", "a"},
      {"/a//", "12", "/a"},
      {"//server/share", "share", "12"},
      {"//server/share/dir", "dir", "//server/share"},
      // '\' reads as a separator; results use '/'.
      {"\\a\\b.txt", "b.txt", "/a"},
      {"/base\\sub\\", "sub", "/base"},
      {"\\\\server\\share", "share", "12"},
      {"\\\\server\\share\\dir", "dir", "//server/share"},
      {"\\", "12", "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Split(GetFileName, c.path), c.name);
    EXPECT_EQ(Split(GetParentDirOf, c.path), c.parent);
    // A "12" in the table stands for a refusal, not for a name; the text forms must then give an
    // empty string, as for "/" in both columns.
    bool name_ok = std::string(c.name) != "12";
    bool parent_ok = std::string(c.parent) != "12";
    EXPECT_STREQ(GetFileNameText(Text(c.path)).Text(), name_ok ? c.name : "");
    EXPECT_STREQ(GetParentDirOrEmpty(Text(c.path)).Text(), parent_ok ? c.parent : "");
  }
}

TEST(FilePathTest, SuffixAndSeparator) {
  struct Case {
    const char* path;
    const char* suffix;
    const char* with_separator;
  };
  // The suffix comes from the last component only: the dot of "/dir.x/file" belongs to a folder
  // and gives nothing. An empty path gets no separator, since "/" would name the root.
  const Case cases[] = {
      {"/a/file.tar.gz", ".gz", "/a/file.tar.gz/"},
      {"/dir.x/file", "", "/dir.x/file/"},
      {"\\dir.x\\file", "", "/dir.x/file/"},
      {"/a/b/", "", "/a/b/"},
      {"/a\\", "", "/a/"},
      {"name.", ".", "name./"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(GetFileSuffix(Text(c.path)).Text(), c.suffix);
    EXPECT_STREQ(AppendPathSeparator(Text(c.path)).Text(), c.with_separator);
  }
}

TEST(FilePathTest, JoiningFamily) {
  struct Case {
    const char* dir;
    const char* path;
    const char* join;       // JoinPath
    const char* to_base;    // JoinPathToBase
    const char* separator;  // JoinPathWithSeparator
    const char* text;       // JoinPathText, "12" when refused
  };
  const Case cases[] = {
      {"/base", "sub/x.txt", "/base/sub/x.txt", "/base/sub/x.txt", "/base/sub/x.txt",
       "/base/sub/x.txt"},
      {"/base", "sub\\x.txt", "/base/sub/x.txt", "/base/sub/x.txt", "/base/sub/x.txt",
       "/base/sub/x.txt"},
      {"/base/", "\\sub", "/base/sub", "/base/sub", "/base/sub", "/base/sub"},
      {"/base\\", "sub", "/base/sub", "/base/sub", "/base/sub", "/base/sub"},
      // An absolute path replaces the folder, except where the separator is
      // always added.
      {"/base", "/other", "/other", "/other", "/base/other", "/other"},
      {"/base", "", "/base", "/base/", "/base/", "/base/"},
      {"/base/", "", "/base/", "/base/", "/base/", "/base/"},
      {"", "x", "", "", "", "12"},
      {"", "", "", "", "", "12"},
      {"rel", "x", "rel/x", "rel/x", "rel/x", "rel/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.path);
    // With an empty path the forms differ: "/base" stays as it is here, while the next two end it
    // with a separator. An empty folder gives an empty text in all three, and status 12 in
    // JoinPathText.
    EXPECT_STREQ(JoinPath(Text(c.dir), Text(c.path)).Text(), c.join);
    EXPECT_STREQ(JoinPathToBase(Text(c.dir), Text(c.path)).Text(), c.to_base);
    EXPECT_STREQ(JoinPathWithSeparator(Text(c.dir), Text(c.path)).Text(), c.separator);
    char out[64];
    int status = JoinPathText(c.dir, c.path, out, sizeof out);
    EXPECT_EQ(status == 0 ? std::string(out) : std::to_string(status), c.text);
  }
}

TEST(FilePathTest, JoinPathTextRefusesWhatDoesNotFit) {
  char out[8];
  EXPECT_EQ(JoinPathText("/base", "x.tx", out, sizeof out), 12);  // needs 11 bytes
  // The array starts uninitialised, so this zero was written by the refusing call itself.
  EXPECT_STREQ(out, "");
  EXPECT_EQ(JoinPathText("/base", "x", out, sizeof out), 0);  // exactly 8 with the zero
  EXPECT_STREQ(out, "/base/x");
}

}  // namespace
