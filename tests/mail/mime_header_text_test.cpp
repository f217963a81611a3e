// Header words against iconv as the oracle for code pages.
#include "mail/mime_header_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/charset.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "support/command_peer.h"
#include "support/variant_values.h"

namespace {

// Checks how header text is turned into MIME encoded words and RFC 2231 parameters and back again.
// Expected values are literals, or for code pages the output of the iconv command run on the same
// raw bytes. Inputs are wrapped by byte count, so bytes that are not valid UTF-8 reach the decoder
// as written. The encoding test changes the process-wide ProcessCharsetName, which also names the
// charset inside each encoded word.
BmStr HeaderStr(const std::string& text) {
  BmStr out;
  EXPECT_EQ(out.AssignBytes(text.data(), text.size()), 0);
  return out;
}

std::string Decode(const std::string& text, std::string_view fallback = {}) {
  return TextOf(DecodeMimeHeaderText(HeaderStr(text), fallback));
}

// What iconv makes of bytes in charset, in UTF-8 (the process code page).
std::string Iconv(const std::string& bytes, const std::string& charset) {
  // The directory object has to outlive the command, which reads the file by its path.
  TempDir dir;
  std::string path = dir.WriteFile("in", bytes);
  return RunCommand("iconv -f " + charset + " -t utf-8 " + ShellQuote(path) + "; echo");
}

TEST(MimeHeaderTextTest, EncodeKeepsPlainWordsAndEncodesTheRest) {
  // Kept so that the last line of the test can put the process charset back. The checks in between
  // are EXPECT, which does not return early, so a failed one still reaches the restore.
  BmStr saved = ProcessCharsetName;
  ProcessCharsetName = BmStr::FromText("utf-8");
  EXPECT_EQ(TextOf(EncodeMimeHeaderWords(HeaderStr(""))), "");
  EXPECT_EQ(TextOf(EncodeMimeHeaderWords(HeaderStr("a-b.c/d_e"))), "a-b.c/d_e");
  EXPECT_EQ(TextOf(EncodeMimeHeaderWords(HeaderStr("John Smith"))), "=?utf-8?B?Sm9obiBTbWl0aA==?=");
  ProcessCharsetName = BmStr();
  ProcessCharsetName = BmStr::FromText("windows-1251");
  // A single "@" is enough to have the whole text encoded, while the dots, dash, slash and
  // underscore above are not.
  EXPECT_EQ(TextOf(EncodeMimeHeaderWords(HeaderStr("a@b"))), "=?windows-1251?B?YUBi?=");
  ProcessCharsetName = saved;
}

TEST(MimeHeaderTextTest, Rfc2231ValuesQuoteOrPercentEncode) {
  struct Case {
    std::string value;
    std::string expected;
  } cases[] = {
      {"report.txt", "filename=\"report.txt\""},
      {"a\"b\\c", "filename=\"a\\\"b\\\\c\""},  // neither ends the value early
      {"\xD0\xBE\xD1\x82.a-b", "filename*=utf-8''%D0%BE%D1%82%2Ea%2Db"},
  };
  // The non-ASCII value takes the percent form, where even "." and "-" are escaped, as %2E and
  // %2D.
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeRfc2231Parameter("filename", c.value), c.expected) << c.value;
  }
}

TEST(MimeHeaderTextTest, DecodeWordsAndTheTextAroundThem) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"=?utf-8?B?YWI=?= =?UTF-8?b?Y2Q=?=", "abcd"},  // the blank between goes
      {"=?utf-8?B?YWI=?= x =?UTF-8?b?Y2Q=?=", "ab x cd"},
      {"=?utf-8?B?YWI=?==?utf-8?B?Y2Q=?=", "abcd"},
      {"x =?utf-8?Q?a_b=3Dc?= y", "x a b=c y"},
      {"ok =?utf-8?B?YWI=", "ok =?utf-8?B?YWI="},           // no "?=": the rest literally
      {"=?utf-8?B?YQ==?= =?utf-8?X?YQ==?=", "a =?utf-8?X?YQ==?="},  // unknown encoding
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.text), c.expected) << c.text;
}

TEST(MimeHeaderTextTest, CharsetsConvertAsIconvDoes) {
  const std::string koi8 = "\xF0\xD2\xC9\xD7\xC5\xD4";  // a Cyrillic greeting
  EXPECT_EQ(Decode("=?koi8-r?Q?=F0=D2=C9=D7=C5=D4?="), Iconv(koi8, "koi8-r"));
  EXPECT_EQ(Decode("=?windows-1251?B?z/Do4uXy?="), Iconv("\xCF\xF0\xE8\xE2\xE5\xF2", "cp1251"));
  // Unencoded text follows the fallback; a text with a word never does.
  EXPECT_EQ(Decode(koi8, "koi8-r"), Iconv(koi8, "koi8-r"));
  EXPECT_EQ(Decode(koi8), koi8);
  EXPECT_EQ(Decode("=?utf-8?B?YQ==?=\xF0", "koi8-r"), "a\xF0");
}

TEST(MimeHeaderTextTest, UnknownCharsetKeepsTheBytesAndRaises) {
  ClearThreadError();
  EXPECT_EQ(Decode("=?x-mac?B?/w==?=!"), "\xFF!");
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Unknown charset: x-mac");
  // The "*en" suffix counts as part of the charset name, so the lookup fails even though utf-8
  // alone is known.
  EXPECT_EQ(Decode("=?utf-8*en?Q?a?="), "a");
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Unknown charset: utf-8*en");
}

TEST(MimeHeaderTextTest, QEncodingStopsAtABrokenEscape) {
  // "_" gives a blank and "=41" gives "A"; the cut-off "=4" ends the result.
  EXPECT_EQ(TextOf(DecodeMimeQuotedPrintable("a_=41=4", 7)), "a A");
  // Decoding stops at the broken escape, so the valid "b" after it is lost too.
  EXPECT_EQ(TextOf(DecodeMimeQuotedPrintable("=zzb", 4)), "");
}

}  // namespace

namespace {

TEST(MimeHeaderTextTest, Rfc2231ParametersAreReadInTheirPieces) {
  struct Case {
    std::string value;
    std::string expected;
  } cases[] = {
      {"attachment; filename*=utf-8''%D0%BE%D1%82.pdf", "\xD0\xBE\xD1\x82.pdf"},
      {"attachment; filename*1=\"b.txt\"; filename*0*=UTF-8'en'a%20", "a b.txt"},
      {"attachment; filename*=koi8-r''%F0", "\xD0\x9F"},
      {"attachment; filename=\"plain\"", ""},
      {"attachment; filename*99999999999=x", ""},
  };
  // Pieces are joined by number: *1 stands first in the text, yet "a " from *0 precedes "b.txt".
  // An ordinary filename= gives an empty result, as does a piece number too large for 32 bits.
  for (const Case& c : cases) {
    EXPECT_EQ(TextOf(DecodeRfc2231Param(c.value, "filename")), c.expected) << c.value;
  }
}

}  // namespace
