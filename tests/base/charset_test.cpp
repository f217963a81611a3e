/*
 * Checks charset names, conversion between code pages and the decoding of text files by their byte
 * order mark. EncodeCharsetStr and DecodeCharsetStr convert from and to the process code page,
 * which is not among their arguments, so tests of them first set it through ScopedTextState.
 * Expected bytes are literals or come from the iconv program, which keeps them independent of the
 * conversion tables being tested.
 */
#include "base/charset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/bm_alloc.h"
#include "base/raise_error.h"
#include "text_state.h"

namespace {

// Passes the length explicitly, so zero bytes inside the text survive, as the UTF-16 inputs need.
BmStr StrOfBytes(const std::string& bytes) {
  BmStr s;
  EXPECT_EQ(s.AssignBytes(bytes.data(), bytes.size()), 0);
  return s;
}

// The oracle: glibc iconv converting bytes between two charsets.
std::string Iconv(const std::string& from, const std::string& to, const std::string& bytes) {
  // mkstemp fills in the X characters in place, so this has to be a writable array.
  char in_path[] = "/tmp/tarvo_charset_XXXXXX";
  int fd = mkstemp(in_path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  std::string command = "iconv -f " + from + " -t " + to + " " + in_path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  // pclose returns the exit status of the command, so a failed conversion or an absent iconv fails
  // the test and does not pass as empty output.
  EXPECT_EQ(pclose(pipe), 0);
  unlink(in_path);
  return out;
}

class DefaultTextFileCodePageScope {
 public:
  // The old value is saved in the initializer, before the body overwrites it. In the table test
  // below, the destructor restores it at the end of each round.
  explicit DefaultTextFileCodePageScope(uint64_t code_page) : saved_(DefaultTextFileCodePage) {
    DefaultTextFileCodePage = code_page;
  }
  ~DefaultTextFileCodePageScope() { DefaultTextFileCodePage = saved_; }

 private:
  uint64_t saved_;
};

const std::string kRussianUtf8 = "Съешь же ещё этих мягких булок";

TEST(CharsetTest, NamesGiveCodePagesWithoutCase) {
  struct Case {
    const char* name;
    uint64_t code_page;
  };
  const Case cases[] = {
      {"UTF-8", 65001},       {"utf-8", 65001},       {"uTf-8", 65001},      {"windows-1251", 1251},
      {"WINDOWS-1250", 1250}, {"windows-1252", 1252}, {"iso-8859-1", 28591}, {"ISO-8859-2", 28592},
      {"cp866", 866},         {"CP-866", 866},        {"koi8-r", 20866},     {"KOI8-U", 21866},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t code_page = 0;
    ASSERT_EQ(BmStr::GetCodePage(c.name, &code_page), 0);
    EXPECT_EQ(code_page, c.code_page);
  }
  // Apart from letter case a name must match exactly. A missing hyphen or a trailing space makes
  // it unknown, and "cp1251" is no alias although "cp866" is accepted.
  for (const char* unknown : {"utf8", "cp1251", "", "utf-8 "}) {
    SCOPED_TRACE(unknown);
    uint64_t code_page = 7;
    EXPECT_EQ(BmStr::GetCodePage(unknown, &code_page), 8);
    EXPECT_EQ(std::string(GetLastRaisedMessageForTest()),
              std::string("Unknown charset: ") + unknown);
    // The output keeps its starting value 7, so a failed lookup does not touch the caller's
    // variable.
    EXPECT_EQ(code_page, 7u);
  }
  // A declared name of any length is echoed only in part, never cut inside
  // a UTF-8 character.
  struct Long {
    std::string name;
    std::string echoed;
  };
  // The echo is limited to 64 bytes, with dots added only when something was cut. In the last row
  // byte 64 would be D0, the first half of a two-byte character, so the cut falls back to 63.
  const Long long_names[] = {
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(100000, 'x'), std::string(64, 'x') + "..."},
      {std::string(63, 'x') + "\xD0\x96" + std::string(100, 'y'), std::string(63, 'x') + "..."},
  };
  for (const Long& c : long_names) {
    uint64_t code_page = 0;
    EXPECT_EQ(BmStr::GetCodePage(c.name.c_str(), &code_page), 8);
    EXPECT_EQ(std::string(GetLastRaisedMessageForTest()), "Unknown charset: " + c.echoed);
  }
}

// The reverse lookup reports nothing found as empty text, not as an error, so a caller has to test
// for it.
TEST(CharsetTest, OnlyThreeCodePagesHaveNames) {
  EXPECT_STREQ(GetCharsetName(1251).Text(), "windows-1251");
  EXPECT_STREQ(GetCharsetName(20866).Text(), "koi8-r");
  EXPECT_STREQ(GetCharsetName(65001).Text(), "utf-8");
  EXPECT_STREQ(GetCharsetName(1252).Text(), "");  // a known name, but not in the reverse list
  EXPECT_STREQ(GetCharsetName(866).Text(), "");
}

TEST(CharsetTest, EncodeAndDecodeAgreeWithIconv) {
  ScopedTextState state(65001, true, false);
  BmStr text = StrOfBytes(kRussianUtf8);
  struct Case {
    uint64_t code_page;
    const char* iconv_name;
  };
  for (const Case& c : {Case{1251, "WINDOWS-1251"}, Case{20866, "KOI8-R"}, Case{866, "CP866"}}) {
    SCOPED_TRACE(c.iconv_name);
    BmStr encoded;
    EncodeCharsetStr(&encoded, c.code_page, text);
    EXPECT_EQ(StrBytes(encoded), Iconv("UTF-8", c.iconv_name, kRussianUtf8));
    BmStr decoded;
    DecodeCharsetStr(&decoded, c.code_page, encoded);
    EXPECT_EQ(StrBytes(decoded), kRussianUtf8);
  }
  // A character the code page lacks becomes '?', not a look-alike.
  BmStr encoded;
  EncodeCharsetStr(&encoded, 1251, StrOfBytes("a\u2713\u00e9b"));
  // One '?' stands for each character, not for each byte: the check mark takes three bytes in
  // UTF-8 and the accented letter two, yet they leave two marks.
  EXPECT_EQ(StrBytes(encoded), "a??b");
  // The same code page copies unchanged, invalid bytes included.
  EncodeCharsetStr(&encoded, 65001, StrOfBytes("\xff\xfe"));
  EXPECT_EQ(StrBytes(encoded), "\xff\xfe");
}

TEST(CharsetTest, SingleByteProcessCodePageRoundTripsThroughUtf8) {
  std::string cp1251 = Iconv("UTF-8", "WINDOWS-1251", kRussianUtf8);
  ScopedTextState state(1251, false, false);
  BmStr utf8;
  EncodeCharsetStr(&utf8, 65001, StrOfBytes(cp1251));
  EXPECT_EQ(StrBytes(utf8), kRussianUtf8);  // two bytes per Cyrillic letter
  BmStr back;
  DecodeCharsetStr(&back, 65001, utf8);
  EXPECT_EQ(StrBytes(back), cp1251);
}

TEST(CharsetTest, WideConversionsCutUtf8AndKeepOneUnitPerByte) {
  BmStr out;
  // A length of -1 means that the text runs to its terminator; other lengths count UTF-16 units.
  WideToCodePage(65001, u"\u0416x", -1, &out);
  EXPECT_EQ(StrBytes(out), "\xd0\x96x");
  WideToCodePage(1251, u"\u0416x\u2713", 3, &out);
  EXPECT_EQ(StrBytes(out), "\xc6x?");
  WideToCodePage(932, u"abc", -1, &out);  // double-byte pages are not supported
  // An unsupported code page empties the output, so the result of the previous conversion does not
  // linger in it.
  EXPECT_EQ(out.length, 0u);

  // Starts as null and is then passed from call to call. The conversion allocates the buffer and
  // ends the text with a terminator, and the caller frees it once, with BmFreeBuffer.
  char16_t* wide = nullptr;
  CodePageToWide(65001, "\xd0\x96x", 3, &wide);
  EXPECT_EQ(std::u16string(wide), u"\u0416x");
  CodePageToWide(20866, "\xf6", 1, &wide);  // the same buffer grows or shrinks
  EXPECT_EQ(std::u16string(wide), u"\u0416");
  BmFreeBuffer(wide);
}

TEST(CharsetTest, DecodeUnicodeTextFollowsTheByteOrderMark) {
  std::string cp1251 = Iconv("UTF-8", "WINDOWS-1251", "Пример");
  struct Case {
    const char* label;
    uint64_t process;
    // Code page for files without a mark; 0 means none is set, and the process code page is used.
    uint64_t default_file;
    std::string in;
    std::string out;
  };
  // Inputs with a zero byte are built with an explicit length, since a plain literal would end
  // there. In the Cyrillic row 1F 04 is U+041F in little-endian order, which is CF in code page
  // 1251. In the last row FE FF is read as two characters of code page 1252 and becomes two bytes
  // for each in UTF-8.
  const Case cases[] = {
      {"UTF-16LE mark, UTF-8 process", 65001, 0, std::string("\xff\xfe\x41\x00", 4), "A"},
      {"UTF-16LE mark, 1251 process", 1251, 0, std::string("\xff\xfe\x41\x00", 4), "A"},
      {"UTF-16LE Cyrillic", 1251, 0, std::string("\xff\xfe\x1f\x04", 4), "\xcf"},
      {"UTF-8 mark alone", 65001, 0, "\xef\xbb\xbf", ""},
      {"UTF-8 mark dropped", 65001, 0,
       "\xef\xbb\xbf"
       "Пример",
       "Пример"},
      {"UTF-8 mark in a 1251 process", 1251, 0,
       "\xef\xbb\xbf"
       "Пример",
       cp1251},
      {"ASCII stays", 65001, 1251, "plain text\r\n", "plain text\r\n"},
      {"no mark: default code page", 65001, 1251, cp1251, "Пример"},
      {"no mark: process code page", 65001, 0, "Пример", "Пример"},
      {"FE FF is not a mark", 65001, 1252, "\xfe\xff", "\xc3\xbe\xc3\xbf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedTextState state(c.process, true, false);
    DefaultTextFileCodePageScope default_file(c.default_file);
    BmStr text = StrOfBytes(c.in);
    // Works in place: the same string holds the file bytes before the call and process text after
    // it.
    text.DecodeUnicodeText();
    EXPECT_EQ(StrBytes(text), c.out);
  }
}

}  // namespace
