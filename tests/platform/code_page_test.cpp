/*
 * Checks the conversions between code pages and UTF-16. The single-byte tables are compared with
 * iconv byte by byte and then encoded back. The UTF-8 tests use fixed byte strings for surrogate
 * pairs, malformed input and characters that can't be mapped. The last test covers the cases in
 * which nothing is written.
 */
#include "platform/code_page.h"

#include <iconv.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/code_page_tables.h"

namespace {

struct IconvName {
  uint32_t code_page;
  const char* name;
};
// Every single-byte table needs an entry here; the count check in the first test fails if one is
// added without it.
constexpr IconvName kNames[] = {
    {866, "CP866"},       {1250, "CP1250"},       {1251, "CP1251"},      {1252, "CP1252"},
    {20866, "KOI8-R"},    {21866, "KOI8-U"},      {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},
};

// glibc iconv's reading of one byte, or U+FFFD when it refuses it.
char16_t IconvDecode(iconv_t cd, unsigned char byte) {
  char in[1] = {static_cast<char>(byte)};
  char16_t out[2] = {};
  char* inp = in;
  size_t inleft = 1;
  char* outp = reinterpret_cast<char*>(out);
  size_t outleft = sizeof(out);
  // One descriptor serves all 256 bytes, so its state is reset first; a refused byte must not
  // affect the next.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
  // The buffer holds two units, four bytes. Exactly one unit written leaves 2, so any other rest
  // counts as undefined, just like an error.
  return (r == static_cast<size_t>(-1) || outleft != 2) ? char16_t{0xFFFD} : out[0];
}

TEST(CodePageTest, SingleByteTablesAgreeWithIconvOnEveryByte) {
  ASSERT_EQ(platform::kSingleByteCodePageCount, std::size(kNames));
  for (const auto& page : kNames) {
    SCOPED_TRACE(page.name);
    // The explicit byte order keeps iconv from writing a byte order mark, which would take up a
    // unit of its own.
    iconv_t cd = iconv_open("UTF-16LE", page.name);
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int b = 0; b < 256; ++b) {
      char byte = static_cast<char>(b);
      char16_t ours = 0;
      ASSERT_EQ(platform::MultiByteToWide(page.code_page, &byte, 1, &ours, 1), 1u);
      EXPECT_EQ(ours, IconvDecode(cd, static_cast<unsigned char>(b))) << "byte " << b;
      // Every defined byte encodes back to itself.
      if (ours != 0xFFFD) {
        char back = 0;
        ASSERT_EQ(platform::WideToMultiByte(page.code_page, &ours, 1, &back, 1), 1u);
        EXPECT_EQ(static_cast<unsigned char>(back), b);
      }
    }
    iconv_close(cd);
  }
}

TEST(CodePageTest, UnmappableCharacterBecomesDefaultCharacter) {
  // U+0100 has a look-alike 'A' but no place in 1252; U+20AC (euro) has 0x80.
  const char16_t text[] = {0x0100, 0x20AC, u'z'};
  char out[3];
  ASSERT_EQ(platform::WideToMultiByte(1252, text, 3, out, 3), 3u);
  EXPECT_EQ(std::string(out, 3), std::string("?\x80z"));
}

TEST(CodePageTest, Utf8RoundTripsOutsideTheBasicPlane) {
  const char smile[] = "\xF0\x9F\x98\x80";  // U+1F600
  char16_t wide[4];
  ASSERT_EQ(platform::MultiByteToWide(65001, smile, 4, wide, 4), 2u);
  // 0x1F600 - 0x10000 is 0xF600. Its upper ten bits, 0x3D, are added to 0xD800 and its lower ten,
  // 0x200, to 0xDC00.
  EXPECT_EQ(wide[0], 0xD83D);
  EXPECT_EQ(wide[1], 0xDE00);
  char back[8];
  ASSERT_EQ(platform::WideToMultiByte(65001, wide, 2, back, 8), 4u);
  EXPECT_EQ(std::string(back, 4), smile);
}

TEST(CodePageTest, InvalidInputBecomesReplacementCharacter) {
  struct Case {
    const char* bytes;
    std::u16string expected;
  };
  // The number of replacement characters matters too: the overlong form gives one for each of its
  // two bytes, the encoded surrogate a single one for all three.
  const Case cases[] = {
      {"\xC3", u"\xFFFD"},              // truncated sequence
      {"a\xFF" "b", u"a\xFFFD" "b"},    // byte that never starts a sequence
      {"\xC0\xAF", u"\xFFFD\xFFFD"},    // overlong form
      {"\xED\xA0\x80", u"\xFFFD"},      // encoded surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    char16_t out[8];
    size_t n = platform::MultiByteToWide(65001, c.bytes, strlen(c.bytes), out, 8);
    EXPECT_EQ(std::u16string(out, n), c.expected);
  }
  const char16_t lone[] = {0xD800, u'x'};
  char out[8];
  size_t n = platform::WideToMultiByte(65001, lone, 2, out, 8);
  // A high surrogate without its partner becomes U+FFFD, which is EF BF BD in UTF-8, and the
  // character after it is kept.
  EXPECT_EQ(std::string(out, n), "\xEF\xBF\xBDx");
}

TEST(CodePageTest, UnknownCodePageAndShortBufferProduceNothing) {
  char16_t out[4];
  EXPECT_EQ(platform::MultiByteToWide(932, "ab", 2, out, 4), 0u);
  // With room for no units the result is 0, not the size that would be needed, so a caller can't
  // use such a call to measure the text.
  EXPECT_EQ(platform::MultiByteToWide(65001, "\xE2\x82\xAC", 3, out, 0), 0u);
  EXPECT_FALSE(platform::IsSupportedCodePage(932));
  EXPECT_TRUE(platform::IsSupportedCodePage(0));  // the system code page is UTF-8
}

}  // namespace
