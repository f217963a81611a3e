/*
 * Checks the reversible scrambling of text at two levels: the raw block, and its stored form,
 * which is "$1$" followed by Base64. Text goes through ScrambleToText and back through
 * UnscrambleText, while the block functions are called directly to check the layout. The key
 * depends on a secret setting that persists between calls, so the test that changes it also sets
 * it back.
 */
#include "util/text_scrambler.h"

#include <gtest/gtest.h>

#include <string>

#include "text_values.h"

namespace {

int Unscramble(const std::string& text, std::string* plain) {
  BmStr out;
  int status = UnscrambleText(Bytes(text), &out);
  *plain = Str(out);
  return status;
}

TEST(TextScramblerTest, ScrambledTextsDifferAndBothUnscramble) {
  // sizeof raw - 1 drops the terminator but keeps the 0 byte inside, which a plain C string
  // conversion would cut at.
  const char raw[] = "p\xc3\xa4ssword with a \0 inside and long enough for three key rounds";
  std::string text(raw, sizeof raw - 1);
  std::string a = Str(ScrambleToText(Bytes(text)));
  std::string b = Str(ScrambleToText(Bytes(text)));
  EXPECT_NE(a, b);
  for (const std::string& scrambled : {a, b}) {
    SCOPED_TRACE(scrambled);
    EXPECT_EQ(scrambled.rfind("$1$", 0), 0u);
    EXPECT_EQ(scrambled.find('\n'), std::string::npos);
    std::string plain;
    EXPECT_EQ(Unscramble(scrambled, &plain), 0);
    EXPECT_EQ(plain, text);
  }
}

TEST(TextScramblerTest, BlockHoldsHeaderRandomByteAndTheXoredText) {
  BmStr text = BmStr::FromText("0123456789abcdefghij");
  BmStr block;
  ASSERT_EQ(ScrambleText(text, &block), 0);
  // 8 header bytes and 1 random byte come before the text, so 20 bytes become 29; the random byte
  // is at index 8 and the text starts at index 9.
  ASSERT_EQ(block.length, text.length + 9);
  EXPECT_NE(Str(block).substr(9), Str(text));
  BmStr plain;
  ASSERT_EQ(UnscrambleBlock(block.data, block.length, &plain), 0);
  EXPECT_EQ(Str(plain), Str(text));

  // The random byte takes no part in the key.
  block.data[8] = static_cast<char>(block.data[8] ^ 0x5A);
  ASSERT_EQ(UnscrambleBlock(block.data, block.length, &plain), 0);
  EXPECT_EQ(Str(plain), Str(text));

  // block still holds the earlier result, so this also shows that an empty text clears the output.
  ASSERT_EQ(ScrambleText(BmStr(), &block), 0);
  EXPECT_TRUE(block.IsEmpty());
}

TEST(TextScramblerTest, EmptyTextIsThePrefixAlone) {
  EXPECT_EQ(Str(ScrambleToText(BmStr())), "$1$");
  BmStr plain = BmStr::FromText("old");
  EXPECT_EQ(UnscrambleText(BmStr::FromText("$1$"), &plain), 0);
  EXPECT_TRUE(plain.IsEmpty());
}

TEST(TextScramblerTest, MalformedTextsAreRefused) {
  // 13 is the answer when the prefix or the Base64 text is wrong, 3 when decoding works but the
  // block is too short. Five Base64 characters leave one over, which carries 6 bits and cannot
  // form a byte.
  struct Case {
    const char* name;
    std::string text;
    int status;
  } cases[] = {
      {"empty", "", 13},
      {"plain password", "secret", 13},
      {"short prefix", "$1", 13},
      {"other prefix", "$2$AAAAAAAAAAAAAA==", 13},
      {"last group of one character", "$1$AAAAA", 13},
      {"5 bytes", "$1$AQIDBAU=", 3},
      {"9 bytes: header without text", "$1$AQIDBAUGBwgJ", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plain;
    EXPECT_EQ(Unscramble(c.text, &plain), c.status);
  }
}

// Stored texts must stay readable: this one was scrambled under the default
// secret. Line breaks and blanks inside the Base64 text are skipped, and
// decoding stops at the padding.
TEST(TextScramblerTest, ReadsATextStoredUnderTheDefaultSecret) {
  // 28 Base64 characters with one padding sign decode to 20 bytes: 9 in front and the 11 of the
  // text.
  for (const char* stored : {"$1$uyg2akR3o9Nhuq58X9ffvIGo7mw=", "$1$uyg2akR3o9Nh\r\nuq58 X9ffvIGo7mw",
                             "$1$uyg2akR3o9Nhuq58X9ffvIGo7mw=garbage"}) {
    SCOPED_TRACE(stored);
    std::string plain;
    EXPECT_EQ(Unscramble(stored, &plain), 0);
    EXPECT_EQ(plain, "s3cret pass");
  }
}

TEST(TextScramblerTest, TheSecretSettingChangesTheKey) {
  std::string stored = "$1$uyg2akR3o9Nhuq58X9ffvIGo7mw=";
  SetScrambleSecret("site secret");
  std::string own = Str(ScrambleToText(BmStr::FromText("s3cret pass")));
  std::string plain;
  // A different secret is not detected: the status is 0 and the text is merely wrong, so callers
  // cannot use the status to tell whether the secret matches.
  EXPECT_EQ(Unscramble(stored, &plain), 0);
  EXPECT_NE(plain, "s3cret pass");
  EXPECT_EQ(Unscramble(own, &plain), 0);
  EXPECT_EQ(plain, "s3cret pass");

  // Null brings back the default secret, which the other tests rely on.
  SetScrambleSecret(nullptr);
  EXPECT_EQ(Unscramble(stored, &plain), 0);
  EXPECT_EQ(plain, "s3cret pass");
  EXPECT_EQ(Unscramble(own, &plain), 0);
  EXPECT_NE(plain, "s3cret pass");
}

}  // namespace
