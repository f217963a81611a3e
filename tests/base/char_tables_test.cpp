/*
 * Checks the single-byte character tables, the UTF-8 character coder, the wide lower-case map and
 * the string operations that fold case through them. Code page, tables and map are shared by the
 * process, so a test that depends on them first builds a ScopedTextState, and the same bytes can
 * compare differently under another state. Several operations fold by different rules, and the
 * expectations show where they part.
 */
#include "base/char_tables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/bm_str.h"
#include "base/owned_str_array.h"
#include "base/str_edit.h"
#include "base/utf8_char.h"
#include "base/wide_lower_case_map.h"
#include "text_bytes.h"
#include "text_state.h"

namespace {

// EXPECT is used because the ASSERT macros return without a value and so do not compile in a
// function that returns one.
OwnedStrArray List(std::initializer_list<const char*> items) {
  OwnedStrArray list;
  for (const char* item : items) EXPECT_EQ(AppendStringCopy(&list, S(item)), 0);
  return list;
}

TEST(CharTablesTest, LanguageSettingSelectsTableSet) {
  ScopedTextState state(1251, false, false);
  struct Case {
    const char* setting;
    bool english;
  } cases[] = {{"en", true}, {"english", true}, {"EN", false}, {"ru", false}, {nullptr, false}};
  // The setting is matched exactly: "EN" selects the same set as "ru", and so does a null pointer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    SelectCharacterTablesForLanguage(c.setting);
    EXPECT_EQ(ProcessLanguage == Language::kEnglish, c.english);
    // 0xA8 folds to 0xB8 only in the Cyrillic set.
    EXPECT_EQ(LowerCaseTable[0xA8], c.english ? 0xA8 : 0xB8);
    EXPECT_EQ(CharClassTable[0xFF], c.english ? 0 : kCharNational);
  }
}

// Class and folding are separate questions. Byte 0xD7 has class 0 and still folds to 0xF7, so a
// zero class must not be taken to mean that a byte has no lower-case form.
TEST(CharTablesTest, ClassesAreSingleBits) {
  ScopedTextState state(1251, true, false);
  EXPECT_EQ(CharClassTable[0], 0);
  EXPECT_EQ(CharClassTable['\t'], kCharSpace);
  EXPECT_EQ(CharClassTable[' '], kCharSpace);
  EXPECT_EQ(CharClassTable['7'], kCharDigit);
  EXPECT_EQ(CharClassTable['q'], kCharLatin);
  EXPECT_EQ(CharClassTable[0xD7], 0);  // the multiplication sign of code page 1250
  EXPECT_EQ(CharClassTable[0x8A], kCharNational);
  EXPECT_EQ(LowerCaseTable[0xD7], 0xF7);  // folds with the letters around it
}

TEST(BmStrCaseTest, EqualsNoCaseBySingleByteTables) {
  ScopedTextState state(1250, true, false);
  EXPECT_TRUE(S("\xC9t\xC9").EqualsNoCase(S("\xE9T\xE9")));
  EXPECT_TRUE(S("\xD7").EqualsNoCase(S("\xF7")));
  EXPECT_FALSE(S("\xA8").EqualsNoCase(S("\xB8")));
  EXPECT_FALSE(S("abc").EqualsNoCase(S("abcd")));
  EXPECT_EQ(StrCompareNoCase("HeLLo", "hello"), 0);
  EXPECT_LT(StrCompareNoCase("abc", "abd"), 0);
  // When one text is a prefix of the other, the shorter one sorts first.
  EXPECT_GT(StrCompareNoCase("abc", "ab"), 0);

  // From here the Cyrillic set is active, and the pair 0xA8 and 0xB8 that differed above now
  // matches. The pairs in the last check lie 0x0F, 0x10, 0x10 and 1 apart, so folding needs a
  // table and not a fixed offset.
  SelectCharacterTables(false);
  EXPECT_TRUE(S("\xA8").EqualsNoCase(S("\xB8")));
  EXPECT_TRUE(S("\xA5\xAA\xAF\xB2").EqualsNoCase(S("\xB4\xBA\xBF\xB3")));
}

TEST(BmStrCaseTest, Utf8ComparisonFoldsThroughTheMap) {
  ScopedTextState state(65001, false, true);
  ASSERT_TRUE(IsWideLowerCaseMapLoaded());
  // "ПРИВЕТ" and "привет": same byte length in UTF-8.
  EXPECT_TRUE(S("\xD0\x9F\xD0\xA0\xD0\x98").EqualsNoCase(S("\xD0\xBF\xD1\x80\xD0\xB8")));
  // The literals are split because a \x escape swallows every hex digit that follows: unsplit, 9F
  // and E would be read as one escape.
  EXPECT_TRUE(
      Utf8EqualNoCase("Stra\xC3\x9F"
                      "E",
                      "stra\xC3\x9F"
                      "e"));
  EXPECT_FALSE(Utf8EqualNoCase("abc", "abd"));
  EXPECT_FALSE(Utf8EqualNoCase("abc", "ab"));
  // U+023A and its lower-case form U+2C65 differ in byte length.
  EXPECT_TRUE(Utf8EqualNoCase("\xC8\xBA", "\xE2\xB1\xA5"));
  // EqualsNoCase refuses the pair that Utf8EqualNoCase accepts, 2 bytes against 3, so the two are
  // not interchangeable in UTF-8 mode.
  EXPECT_FALSE(S("\xC8\xBA").EqualsNoCase(S("\xE2\xB1\xA5")));

  // Without the map, letters outside ASCII no longer fold, so a Cyrillic pair compares as
  // different.
  UnloadLowerCaseMappingForTest();
  EXPECT_FALSE(Utf8EqualNoCase("\xD0\x9F", "\xD0\xBF"));
}

TEST(Utf8CharTest, DecodeTable) {
  struct Case {
    const char* bytes;
    uint32_t code_point;
    // Bytes consumed, given on failure too. It is at least 1 in every row, so a decoding loop
    // moves on. For E2 82 and the terminator it is 2, which leaves the loop standing on the
    // terminator and not behind it.
    int count;
    bool ok;
  } cases[] = {
      {"A", 'A', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xC3", '?', 1, false},  // C3 00: stops at the terminator
      {"\x80", '?', 1, false},  // lone continuation byte
      {"\xFF", '?', 1, false},
      {"\xE2\x82", '?', 2, false},      // missing third byte before the terminator
      {"\xE2\x41\x42", '?', 3, false},  // the announced length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    uint32_t cp = 0;
    int n = 0;
    EXPECT_EQ(Utf8DecodeChar(c.bytes, &cp, &n), c.ok);
    EXPECT_EQ(cp, c.code_point);
    EXPECT_EQ(n, c.count);
  }
}

// The last argument is the room left in the buffer. A character that does not fit gives 0 and is
// not written in part: U+20AC needs three bytes, so room for 2 is refused.
TEST(Utf8CharTest, EncodeNeedsRoom) {
  char buf[4] = {};
  EXPECT_EQ(Utf8EncodeChar(buf, 0x1F600, 3), 0);
  EXPECT_EQ(buf[0], 0);  // nothing written
  EXPECT_EQ(Utf8EncodeChar(buf, 0x20AC, 2), 0);
  ASSERT_EQ(Utf8EncodeChar(buf, 0x20AC, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "\xE2\x82\xAC");
  ASSERT_EQ(Utf8EncodeChar(buf, 0x1F600, 4), 4);
  // The length is passed explicitly because the four-byte character fills buf and leaves no place
  // for a terminator.
  EXPECT_EQ(std::string(buf, 4), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8EncodeChar(buf, 'x', 1), 1);
}

class WideLowerCaseMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(dir_, sizeof dir_, "/tmp/lcmapXXXXXX");
    // mkdtemp replaces the X characters in place, which is why dir_ is a writable array and not a
    // literal.
    ASSERT_NE(mkdtemp(dir_), nullptr);
  }
  void TearDown() override {
    // The file has to go first, since rmdir removes only empty directories. If the test wrote no
    // map, unlink merely fails and its result is ignored.
    unlink((std::string(dir_) + "/map.bin").c_str());
    rmdir(dir_);
  }
  std::string WriteMap(size_t bytes) {
    std::string path = std::string(dir_) + "/map.bin";
    FILE* f = fopen(path.c_str(), "wb");
    // Writes two-byte entries whose first byte is 0 and whose second is the low byte of the
    // entry's index. Entry 0x141 lies at bytes 0x282 and 0x283, which hold 00 and 41, so it reads
    // as 0x0041 in big-endian order and would read as 0x4100 in the other.
    for (size_t i = 0; i < bytes; ++i) fputc(i % 2 == 0 ? 0 : static_cast<int>((i / 2) & 255), f);
    fclose(f);
    return path;
  }
  char dir_[32];
  // As a member it is built before SetUp and destroyed after TearDown, so the text state covers
  // the whole test.
  ScopedTextState state_{65001, false, false};
};

TEST_F(WideLowerCaseMapTest, GeneratedMapBesideTheProgram) {
  ASSERT_EQ(LoadLowerCaseMapping(), 0);
  ASSERT_TRUE(IsWideLowerCaseMapLoaded());
  EXPECT_EQ(WideLowerCaseMap['A'], 'a');
  EXPECT_EQ(WideLowerCaseMap['a'], 'a');
  EXPECT_EQ(WideLowerCaseMap[0x0416], 0x0436);  // Ж
  EXPECT_EQ(WideLowerCaseMap[0x023A], 0x2C65);
  // A lone surrogate value maps to itself, like other units without a lower-case form.
  EXPECT_EQ(WideLowerCaseMap[0xD800], 0xD800);
  EXPECT_EQ(LoadLowerCaseMapping(), 0);  // loaded once
}

TEST_F(WideLowerCaseMapTest, ShortOrMissingFileLeavesMapUnloaded) {
  // A file one byte short is refused with 7 and a missing one with 20. In both cases the map must
  // still count as unloaded, so that no half-read table is used for folding.
  EXPECT_EQ(LoadLowerCaseMappingFrom(WriteMap(kWideLowerCaseMapBytes - 1).c_str()), 7);
  EXPECT_FALSE(IsWideLowerCaseMapLoaded());
  EXPECT_EQ(LoadLowerCaseMappingFrom((std::string(dir_) + "/absent.bin").c_str()), 20);
  EXPECT_FALSE(IsWideLowerCaseMapLoaded());

  // Bytes past the table are not read.
  ASSERT_EQ(LoadLowerCaseMappingFrom(WriteMap(kWideLowerCaseMapBytes + 10).c_str()), 0);
  EXPECT_EQ(WideLowerCaseMap[0x141], 0x41);  // big-endian entries
}

// Lowering can lengthen the text: C8 BA C8 BA followed by "END" is 7 bytes and becomes 9. A result
// buffer sized by the input length would cut such text.
TEST(BmStrCaseTest, ToLowerInUtf8ModeNeverCutsText) {
  ScopedTextState state(65001, false, true);
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ABC", "abc"},
      {"\xD0\x9F\xD1\x80\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},
      // U+023A (2 bytes) lowers to U+2C65 (3 bytes), at the end and inside.
      {"x\xC8\xBA", "x\xE2\xB1\xA5"},
      {"\xC8\xBA\xC8\xBA"
       "END",
       "\xE2\xB1\xA5\xE2\xB1\xA5"
       "end"},
      {"\xF0\x9F\x98\x80"
       "A",
       "\xF0\x9F\x98\x80"
       "a"},  // outside the plane: unchanged
      {"A\x80"
       "B",
       "a?b"},  // malformed bytes read as '?'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    BmStr lower = S(c.in).ToLower();
    EXPECT_EQ(StrBytes(lower), c.out);
    // The terminator must follow the new length, not the length of the input.
    EXPECT_EQ(lower.data[lower.length], 0);
  }
  EXPECT_EQ(S("").ToLower().length, 0u);
}

TEST(BmStrCaseTest, LocaleMappingsKeepUnits) {
  for (uint64_t code_page : {65001u, 1251u}) {
    SCOPED_TRACE(code_page);
    ScopedTextState state(code_page, false, false);
    // "жук" / "ЖУК" in the code page under test.
    BmStr small = code_page == 65001 ? S("\xD0\xB6\xD1\x83\xD0\xBA") : S("\xE6\xF3\xEA");
    BmStr capital = code_page == 65001 ? S("\xD0\x96\xD0\xA3\xD0\x9A") : S("\xC6\xD3\xCA");
    EXPECT_EQ(StrBytes(small.ToUpper()), StrBytes(capital));
    if (code_page != 65001) {
      EXPECT_EQ(StrBytes(capital.ToLower()), StrBytes(small));
    }
    // CapitalizeFirst also lowers everything after the first letter and does not start again at
    // the second word. LowerFirst leaves the rest alone.
    EXPECT_EQ(StrBytes(S("hELLO wORLD").CapitalizeFirst()), "Hello world");
    EXPECT_EQ(StrBytes(S("HELLO").LowerFirst()), "hELLO");
  }
}

TEST(BmStrCaseTest, AnsiFoldingTouchesOnlyAsciiLetters) {
  for (uint64_t code_page : {65001u, 1251u}) {
    SCOPED_TRACE(code_page);
    ScopedTextState state(code_page, false, true);
    uint64_t n = 0;
    EXPECT_TRUE(S("Content-Type").BeginsWithNoCaseAnsi("content-", &n));
    EXPECT_EQ(n, 8u);
    // 0xC6 and 0xE6 are a case pair in code page 1251 and match through the tables, but the Ansi
    // functions must keep them apart under either code page.
    EXPECT_FALSE(S("\xC6x").BeginsWithNoCaseAnsi("\xE6"));
    EXPECT_FALSE(S("ab").BeginsWithNoCaseAnsi("abc"));
    // Starts at a value no search here returns, so a position that was not written would show up.
    uint64_t at = 99;
    EXPECT_TRUE(S("Hello World").FindNoCase("WORLD", &at));
    EXPECT_EQ(at, 6u);
    EXPECT_TRUE(S("").FindNoCase("", &at));
    EXPECT_EQ(at, 0u);
    EXPECT_FALSE(S("a\xC6").FindNoCase("\xE6"));
    EXPECT_FALSE(S("abc").FindNoCase("abcd"));
  }
}

TEST(BmStrCaseTest, SuffixesAndDomains) {
  ScopedTextState state(1251, false, false);
  EXPECT_TRUE(S("index.HTML").EndsWithNoCaseByTable(".html"));
  EXPECT_TRUE(S("\xC6").EndsWithNoCaseByTable("\xE6"));
  EXPECT_TRUE(S("x").EndsWithNoCaseByTable(""));
  EXPECT_FALSE(S("ml").EndsWithNoCaseByTable("html"));
  EXPECT_TRUE(S("abc").EndsWith("bc"));
  EXPECT_FALSE(S("abc").EndsWith("Bc"));

  // A domain matches the whole host or a suffix that starts at a dot. In "badexample.com" the
  // suffix is preceded by 'd', so it fails. A domain with a leading dot brings the boundary along
  // itself.
  struct Case {
    const char* host;
    const char* domain;
    bool match;
  } cases[] = {
      {"example.com", "example.com", true},     {"www.example.com", "example.com", true},
      {"badexample.com", "example.com", false}, {"www.example.com", ".example.com", true},
      {"example.org", "example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(S(c.host).EndsWithDomain(c.domain), c.match);
  }

  EXPECT_TRUE(BeginsWithNoCase(S("HTTP://x"), "http:"));
  EXPECT_TRUE(EndsWithNoCase(S("FILE.TXT"), ".txt"));
  EXPECT_FALSE(EndsWithNoCase(S("txt"), ".txt"));
}

TEST(BmStrCaseTest, Utf8PrefixCountIsTheLowerCasedLength) {
  ScopedTextState state(65001, false, true);
  uint64_t n = 0;
  EXPECT_TRUE(BeginsWithNoCase(S("\xC8\xBA"
                                 "bc"),
                               "\xC8\xBA", &n));
  // The prefix takes 2 bytes in the text, but its lower-case form U+2C65 takes 3, and 3 is what
  // comes back. Used as an offset into the original text it would skip the 'b' at offset 2.
  EXPECT_EQ(n, 3u);
  EXPECT_TRUE(EndsWithNoCase(S("\xD0\x96\xD0\xA3\xD0\x9A"), "\xD1\x83\xD0\xBA"));
}

// The second argument is a bound that a match must start below. With 4, the match at 4 no longer
// counts and the one at 1 is found; with 0, even a match at the very start is out. An empty
// pattern returns the bound itself without clipping it to the text, here 42 for three bytes.
TEST(BmStrCaseTest, FindLast) {
  uint64_t at = 0;
  EXPECT_TRUE(S("abcabc").FindLast("bc", 100, &at));
  EXPECT_EQ(at, 4u);
  EXPECT_TRUE(S("abcabc").FindLast("bc", 4, &at));
  EXPECT_EQ(at, 1u);
  EXPECT_TRUE(S("abc").FindLast("", 42, &at));
  EXPECT_EQ(at, 42u);
  EXPECT_FALSE(S("abc").FindLast("a", 0, &at));
}

TEST(BmStrCaseTest, IsOneOfConsumesTheList) {
  ScopedTextState state(65001, false, true);
  // IsOneOf compares exactly, so "get" misses "GET" below. List makes a temporary that is handed
  // over with the call, and the test keeps nothing to free.
  EXPECT_TRUE(S("GET").IsOneOf(List({"POST", "GET"})));
  EXPECT_FALSE(S("get").IsOneOf(List({"POST", "GET"})));
  EXPECT_TRUE(S("get").IsOneOfNoCase(List({"POST", "GET"})));
  EXPECT_FALSE(S("PUT").IsOneOfNoCase(List({})));
  // The sanitizer's leak check shows the lists were freed.
}

}  // namespace
