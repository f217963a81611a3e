/*
 * Pins down how a NameValueList is read from header text, streams, files and separated pairs, and
 * how it is written back. Most tests fill a list, turn it into standard strings with PairsOf and
 * compare names, values and order exactly, blanks included. Many start with a stale pair or a
 * marker value in an output, so that they also show what a call clears or leaves alone. The last
 * test sends pairs through real files in a temporary folder and reads its own output back.
 */
#include "util/name_value_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/raise_error.h"
#include "host/disk_service_hooks.h"
#include "name_value_pairs.h"
#include "support/test_streams.h"

namespace {

// Replaces the content, so one list can serve several cases. ASSERT_NE needs a void function and
// leaves only this helper on failure, not the calling test.
void Set(NameValueList* list, const Pairs& pairs) {
  list->Clear();
  for (const auto& [name, value] : pairs) ASSERT_NE(list->AppendPair(name, value), nullptr);
}

// Owns a folder that is removed with all its files when the test's scope ends, so paths from File
// must not be used after that.
class ListTempDir {
 public:
  ListTempDir() {
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable
    // array.
    char pattern[] = "/tmp/tarvo_nvl_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ListTempDir() { (void)!system(("rm -rf " + path_).c_str()); }
  std::string File(const std::string& name, const std::string& bytes) const {
    std::string path = path_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(NameValueListTest, HeaderModeAndFileMode) {
  struct Case {
    const char* label;
    std::string text;
    Pairs header_mode;
    Pairs file_mode;
  };
  // Two blanks after a colon tell the modes apart: header mode drops both, file mode only the
  // first. Both drop one leading blank from a continuation line, so "a", "\tb" and "  c" join to
  // "ab c". An empty line before the first pair ends neither mode.
  const Case cases[] = {
      {"blanks after the colon",
       "Content-Type:text/html\r\nX-A:  1 \r\n",
       {{"Content-Type", "text/html"}, {"X-A", "1 "}},
       {{"Content-Type", "text/html"}, {"X-A", " 1 "}}},
      {"the first empty line after a pair ends header mode",
       "\r\nA: 1\r\n\r\nB: 2\r\n",
       {{"A", "1"}},
       {{"A", "1"}, {"B", "2"}}},
      {"comments and a blank before the colon",
       "# x\nName : v\n#y: 2\n",
       {{"Name ", "v"}},
       {{"Name ", "v"}}},
      {"continuation lines",
       "S: a\n\tb\n  c\nT:\n",
       {{"S", "ab c"}, {"T", ""}},
       {{"S", "ab c"}, {"T", ""}}},
      {"an empty name and a colon in the value",
       ":x\nU: http://h:1\n",
       {{"", "x"}, {"U", "http://h:1"}},
       {{"", "x"}, {"U", "http://h:1"}}},
      {"a last line without a line end",
       "A: 1\r\nB: 2",
       {{"A", "1"}, {"B", "2"}},
       {{"A", "1"}, {"B", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NameValueList list;
    ASSERT_EQ(list.ReadHeaderText(c.text, false, false), 0);
    EXPECT_EQ(PairsOf(list), c.header_mode);
    // The second argument selects file mode. The third is false, so this reading replaces the
    // pairs of the one before.
    ASSERT_EQ(list.ReadHeaderText(c.text, true, false), 0);
    EXPECT_EQ(PairsOf(list), c.file_mode);
  }
  NameValueList list;
  ASSERT_EQ(list.ReadHeaderText("Name : v\n", false, false), 0);
  // The blank before the colon belongs to the name, so "Name" finds nothing. Find ignores case,
  // while FindExact does not.
  EXPECT_EQ(list.Find("Name"), nullptr);
  EXPECT_NE(list.Find("name "), nullptr);
  EXPECT_EQ(list.FindExact("name "), nullptr);
}

// A mail header unfolds by losing only its line breaks; the folds of a
// long value are joined in one pass.
TEST(NameValueListTest, MailHeadersKeepTheBlanksOfTheirFolds) {
  NameValueList list;
  ASSERT_EQ(list.ReadMailHeaderText("S: a\r\n\tb\r\n  c\r\nT:\r\n\r\nbody"), 0);
  // Unlike ReadHeaderText, this keeps the tab and both blanks that begin the folded lines. The
  // empty line ends the header, so "body" is not taken for a bad line.
  EXPECT_EQ(PairsOf(list), (Pairs{{"S", "a\tb  c"}, {"T", ""}}));
  std::string many = "Long: x";
  for (int i = 0; i < 100000; ++i) many += "\r\n y";
  ASSERT_EQ(list.ReadMailHeaderText(many), 0);
  ASSERT_EQ(list.pairs.count, 1u);
  // One byte for the "x", then a blank and a "y" from each of the 100000 folds.
  EXPECT_EQ(list.pairs[0]->value.length, 1u + 100000u * 2u);
}

TEST(NameValueListTest, BadLinesStopTheReadingAndKeepEarlierPairs) {
  struct Case {
    std::string text;
    bool keep;
    Pairs pairs;
    uint64_t bad_line;
  };
  const Case cases[] = {
      {"A: 1\n# c\nx\nB: 2\n", false, {{"A", "1"}}, 2},
      {" continued\nA: 1\n", false, {}, 0},
      {" continued\n", true, {{"Old", "o"}}, 0},  // a kept pair is not this reading's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    NameValueList list;
    ASSERT_NE(list.AppendPair("Old", "o"), nullptr);
    // No case expects 99, so a call that never set the number would show.
    uint64_t bad_line = 99;
    EXPECT_EQ(list.ReadHeaderText(c.text, true, c.keep, &bad_line), 13);
    EXPECT_EQ(PairsOf(list), c.pairs);
    EXPECT_EQ(bad_line, c.bad_line);
  }
}

TEST(NameValueListTest, ReadsAHeaderBlockFromAStreamAndLeavesTheBody) {
  // The pieces break inside the name X-Long and just before a continuation line, so the reader
  // must carry a partial line over and look past a line end before it closes a pair.
  PieceSource stream({"Host: a\r\nX-", "Long: 1\r\n", " 2\r\n\r\nbody"});
  NameValueList list;
  ASSERT_NE(list.AppendPair("Old", "o"), nullptr);
  ASSERT_EQ(list.ReadHeaders(&stream, false, false), 0);
  EXPECT_EQ(PairsOf(list), (Pairs{{"Host", "a"}, {"X-Long", "12"}}));
  // The empty line is consumed with the header, and the stream stands at the first byte of the
  // body.
  EXPECT_EQ(stream.Rest(), "body");

  PieceSource failing({"A: 1\n"}, 3);
  // The stream's failure status comes back unchanged, and the pair completed before it stays in
  // the list.
  EXPECT_EQ(list.ReadHeaders(&failing, true, true), 3);
  EXPECT_EQ(PairsOf(list).back(), (std::pair<std::string, std::string>{"A", "1"}));
}

TEST(NameValueListTest, WritesHeadersAndRefusesLineBreaks) {
  NameValueList list;
  Set(&list, {{"A", "1"}, {"B", ""}});
  RecordingSink sink;
  ASSERT_EQ(list.WriteHeaders(&sink), 0);
  // An empty value still gets the colon and blank, and an empty line closes the block.
  EXPECT_EQ(sink.data, "A: 1\r\nB: \r\n\r\n");
  EXPECT_EQ(sink.status, 0);

  // A CR or LF in a name or value, or a colon in a name, would make a reader see other headers
  // than the list holds.
  const Pairs forged[] = {
      {{"X", "a\r\nSet-Cookie: s=1"}},
      {{"X", "a\nb"}},
      {{"X", "a\rb"}},
      {{"X\r\nY", "1"}},
      {{"X:Y", "1"}},
      {{"Ok", "1"}, {"Bad\n", "2"}},
  };
  for (const Pairs& pairs : forged) {
    SCOPED_TRACE(pairs.back().first + "|" + pairs.back().second);
    Set(&list, pairs);
    RecordingSink refused;
    EXPECT_EQ(list.WriteHeaders(&refused), 3);
    // In the last case the first pair is valid, yet nothing is written: the whole list is checked
    // before any output.
    EXPECT_EQ(refused.data, "");
    BmStr text = BmStr::FromText("unchanged");
    EXPECT_EQ(list.FormatHeaders(&text), 3);
    EXPECT_STREQ(text.Text(), "unchanged");
  }
}

TEST(NameValueListTest, ParsePairs) {
  struct Case {
    const char* text;
    char pair_separator;
    bool quotes;
    bool blanks;
    int status;
    Pairs pairs;
  };
  // Blanks around the name and before the value are dropped, but "1 " keeps the blank before its
  // separator. Leading separators make empty pairs, while a final one adds none. On status 13 the
  // pair being read stays in the list: "x y" without a value, or "q" when text follows the closing
  // quote. With quotes off, the quote mark is an ordinary character and the separator inside
  // splits the value.
  const Case cases[] = {
      {"a=1; b = 'x;y' ; c", ';', true, false, 0, {{"a", "1"}, {"b", "x;y"}, {"c", ""}}},
      {"a = 1 ; b=2", ';', true, false, 0, {{"a", "1 "}, {"b", "2"}}},
      {"x y=1", ';', true, false, 13, {{"x y", ""}}},
      {"x y=1", ';', true, true, 0, {{"x y", "1"}}},
      {";;a=1", ';', true, false, 0, {{"", ""}, {"", ""}, {"a", "1"}}},
      {"a='x", ';', true, false, 13, {{"a", ""}}},
      {"a=\"q\" junk;b=1", ';', true, false, 13, {{"a", "q"}}},
      {"a='x;y'", ';', false, false, 0, {{"a", "'x"}, {"y'", ""}}},
      {"  a=  ", ';', true, false, 0, {{"a", ""}}},
      {"a=1;", ';', true, false, 0, {{"a", "1"}}},
      {"realm=x, nonce=\"a,b\"", ',', true, false, 0, {{"realm", "x"}, {"nonce", "a,b"}}},
      {"", ';', true, false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    NameValueList list;
    // This pair must vanish in every case, even when the text is empty or malformed.
    ASSERT_NE(list.AppendPair("stale", "1"), nullptr);
    EXPECT_EQ(list.ParsePairs(c.text, c.pair_separator, '=', c.quotes, c.blanks), c.status);
    EXPECT_EQ(PairsOf(list), c.pairs);
  }
  NameValueList list;
  Set(&list, {{"a", "1"}, {"b", "2"}});
  EXPECT_STREQ(list.ToText(';').Text(), "a=1;b=2;");
  list.Clear();
  EXPECT_STREQ(list.ToText(';').Text(), "");
}

TEST(NameValueListTest, TypedValues) {
  NameValueList list;
  Set(&list, {{"hex", "0x1F"},
              {"HEXUP", "0X1F"},
              {"neg", "-5"},
              {"empty", ""},
              {"bare", "0x"},
              {"dec", "42"},
              {"big", "18446744073709551617"},
              {"wide", "4294967298"},
              {"t", "true"},
              {"one", "1"},
              {"f", "false"},
              {"zero", "0"},
              {"T", "True"}});
  struct IntCase {
    const char* name;
    int status;
    int64_t value;
  };
  // "big" is 2^64 + 1 and wraps to 1 without an error. Only a lower-case 0x prefix is accepted,
  // and it needs digits after it. A malformed value gives 13, a missing name 4, and both leave the
  // output at -1.
  const IntCase ints[] = {
      {"hex", 0, 31},   {"HEXUP", 13, -1}, {"neg", 13, -1}, {"empty", 13, -1},
      {"bare", 13, -1}, {"dec", 0, 42},    {"big", 0, 1},   {"missing", 4, -1},
  };
  for (const auto& c : ints) {
    SCOPED_TRACE(c.name);
    int64_t value = -1;
    EXPECT_EQ(list.GetInt(c.name, &value), c.status);
    EXPECT_EQ(value, c.value);
  }
  int32_t small = -1;
  bool absent = true;
  EXPECT_EQ(list.GetOptInt("wide", &small, &absent), 0);
  // 4294967298 is 2^32 + 2, so the 32-bit result keeps the 2.
  EXPECT_EQ(small, 2);
  EXPECT_FALSE(absent);
  EXPECT_EQ(list.GetOptInt("missing", &small, &absent), 0);
  EXPECT_TRUE(absent);
  // A missing name is a success that sets only the absent flag; the 2 is from the previous call.
  EXPECT_EQ(small, 2);
  EXPECT_EQ(list.GetOptInt("neg", &small, &absent), 13);

  struct BoolCase {
    const char* name;
    bool value;
  };
  for (const auto& c : {BoolCase{"t", true}, BoolCase{"one", true}, BoolCase{"f", false},
                        BoolCase{"zero", false}}) {
    SCOPED_TRACE(c.name);
    // Starting from the opposite value makes an output that was never set fail the comparison.
    bool value = !c.value;
    EXPECT_EQ(list.GetOptBool(c.name, &value, &absent), 0);
    EXPECT_EQ(value, c.value);
    EXPECT_FALSE(absent);
  }
  bool value = false;
  EXPECT_EQ(list.GetOptBool("hex", &value, &absent), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Attribute value is not boolean: '0x1F'");
  // "T" and "t" in the first list differ only in case, so the capitalised value gets a list of its
  // own where no other name can match.
  NameValueList upper;
  Set(&upper, {{"flag", "True"}});
  EXPECT_EQ(upper.GetOptBool("flag", &value, &absent), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Attribute value is not boolean: 'True'");
  EXPECT_EQ(upper.GetOptBool("other", &value, &absent), 0);
  EXPECT_TRUE(absent);
}

TEST(NameValueListTest, ObtainFindsWithoutCaseOrAppends) {
  NameValueList list;
  Set(&list, {{"Content-Type", "a"}, {"content-type", "b"}});
  // Both names match without case, and the earlier pair wins.
  EXPECT_EQ(list.Obtain("CONTENT-TYPE"), list.pairs[0]);
  NameValuePair* added = list.Obtain("X-New");
  ASSERT_NE(added, nullptr);
  // Obtain returns the pair inside the list, so a value set through the pointer is what later
  // lookups see.
  added->value = BmStr::FromText("v");
  EXPECT_EQ(PairsOf(list).back(), (std::pair<std::string, std::string>{"X-New", "v"}));
  EXPECT_EQ(list.FindExact("content-type"), list.pairs[1]);
  EXPECT_STREQ(list.GetValue("x-new"), "v");
  EXPECT_EQ(list.GetValue("none"), nullptr);
}

TEST(NameValueListTest, HeaderMainValueAndParameters) {
  struct Case {
    const char* header;
    const char* param;
    const char* main_value;
    const char* param_value;
  };
  // The main value loses the blanks before its semicolon, but a header without any semicolon is
  // returned whole, blanks included. A parameter keeps blanks before the next semicolon ("v1 ")
  // and loses them at the end of the text ("last"). A missing parameter and an unclosed quote both
  // give an empty text.
  const Case cases[] = {
      {"text/html; charset=\"utf-8\"", "charset", "text/html", "utf-8"},
      {"text/html; CHARSET=koi8-r", "charset", "text/html", "koi8-r"},
      {"a; flag; charset=x", "charset", "a", ""},  // "flag" swallows the next name
      {"multipart/mixed ; boundary=x", "boundary", "multipart/mixed", "x"},
      {" text/plain ", "charset", " text/plain ", ""},
      {"a; n = v1 ;m=\"q;r\"; z=last  ", "n", "a", "v1 "},
      {"a; n = v1 ;m=\"q;r\"; z=last  ", "m", "a", "q;r"},
      {"a; n = v1 ;m=\"q;r\"; z=last  ", "z", "a", "last"},
      {"a; m=\"open", "m", "a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " / " + c.param);
    EXPECT_STREQ(GetHeaderMainValue(c.header).Text(), c.main_value);
    EXPECT_STREQ(GetHeaderParam(c.header, c.param).Text(), c.param_value);
  }
}

TEST(NameValueListTest, FilesLoadThroughTheirByteOrderMarkAndSaveAsHeaders) {
  InstallDiskServiceHooks();  // files go through the layered file access
  ListTempDir dir;
  std::string utf16 = std::string("\xff\xfe", 2);
  // Each character is followed by a zero byte, which makes little-endian UTF-16 to match the mark
  // FF FE.
  for (char c : std::string("A: 1\r\nB: 2\r\n")) utf16 += std::string({c, '\0'});
  NameValueList list;
  ASSERT_EQ(list.LoadFile(dir.File("u16.ini", utf16).c_str(), true, false), 0);
  EXPECT_EQ(PairsOf(list), (Pairs{{"A", "1"}, {"B", "2"}}));

  // The literal is split after the mark because "C" is a hex digit and would otherwise extend the
  // \xbf escape. The last argument keeps A and B.
  ASSERT_EQ(list.LoadFile(dir.File("more.ini",
                                   "\xef\xbb\xbf"
                                   "C: 3\n")
                              .c_str(),
                          true, true),
            0);
  EXPECT_EQ(PairsOf(list), (Pairs{{"A", "1"}, {"B", "2"}, {"C", "3"}}));

  EXPECT_EQ(list.LoadFile((dir.path() + "/missing.ini").c_str(), false, false), 20);
  // Keep was false, yet the pairs survive: a file that cannot be opened does not empty the list.
  EXPECT_EQ(list.pairs.count, 3u);                                 // untouched
  EXPECT_EQ(list.LoadFile(dir.path().c_str(), false, false), 19);  // a folder, as the system says

  // Old Mac files end lines with a lone CR; header mode still stops at the
  // first empty line.
  ASSERT_EQ(list.LoadFile(dir.File("mac.ini", "A: 1\rB: 2\r\rC: 3\r").c_str(), false, false), 0);
  EXPECT_EQ(PairsOf(list), (Pairs{{"A", "1"}, {"B", "2"}}));
  ASSERT_EQ(list.LoadFile(dir.File("mixed.ini", "A: 1\r\nB: 2\rC: 3\n").c_str(), true, false), 0);
  EXPECT_EQ(PairsOf(list), (Pairs{{"A", "1"}, {"B", "2"}, {"C", "3"}}));
  // Header blocks of peers keep LF as the only line end.
  ASSERT_EQ(list.ReadHeaderText("A: 1\rB: 2\r\n", false, false), 0);
  EXPECT_EQ(PairsOf(list), (Pairs{{"A", "1\rB: 2"}}));
  // The previous reading left a single pair, so the list is filled again before it is saved.
  ASSERT_EQ(list.LoadFile(dir.File("all.ini", "A: 1\r\nB: 2\r\nC: 3\r\n").c_str(), true, false), 0);

  std::string saved = dir.path() + "/saved.ini";
  ASSERT_EQ(list.SaveFile(saved.c_str()), 0);
  std::ifstream in(saved, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "A: 1\r\nB: 2\r\nC: 3\r\n\r\n");
  NameValueList again;
  // Header mode reads everything back because the only empty line in the saved file is the last
  // one.
  ASSERT_EQ(again.LoadFile(saved.c_str(), false, false), 0);
  EXPECT_EQ(PairsOf(again), PairsOf(list));
}

}  // namespace
