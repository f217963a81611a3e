/*
 * Checks how a CV's text is cut into lines and tokens before any pass looks for meaning in it.
 * Each test loads a text into a CvText, as plain text or HTML, and inspects the Lines and Tokens
 * left there; RunPasses is not called. Most comparisons go through one bracketed string per text,
 * built by the helpers below, so a failure shows the whole split at once. The expected results for
 * a no-break space depend on the text mode of the process, the rest do not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resume/cv_text.h"
#include "resume_mode.h"

namespace {

struct Tok {
  std::string text;
  char punct;
};

std::vector<Tok> TokensOf(const CvText& cv) {
  std::vector<Tok> out;
  for (const CvToken& t : cv.Tokens)
    out.push_back({std::string(t.Text.Text(), t.Text.length), t.Punct});
  return out;
}

// Writes a token as [text], or as [text|mark] when punctuation is attached, so "Name: John" reads
// "[Name|:][John]".
std::string Show(const std::vector<Tok>& tokens) {
  std::string s;
  for (const Tok& t : tokens) {
    s += "[" + t.text;
    if (t.punct != 0) s += std::string("|") + t.punct;
    s += "]";
  }
  return s;
}

std::string ParseTokens(const char* text) {
  CvText cv;
  EXPECT_EQ(0, cv.LoadPlainText(BmStr::FromText(text)));
  return Show(TokensOf(cv));
}

// Punctuation belongs to the token before it, one mark per token: a comma or semicolon replaces a
// period, but a period does not replace a comma. A mark with nothing before it gets an empty
// token. Currency is split from digits and lower-cased, while "usdollars" stays whole. A dash
// splits only two full dotted dates, so "2003-2006" remains one token.
TEST(CvTextTest, SplitsLinesIntoTokens) {
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"Name: John", "[Name|:][John]"},
      {"at 10:30", "[at][10:30]"},
      {"a,b", "[a|,][b]"},
      {"word .", "[word|.]"},
      {"word . ,", "[word|,]"},
      {"end. ;", "[end|;]"},
      {"end, .", "[end|,]"},
      {", first", "[|,][first]"},
      {"$1500", "[$][1500]"},
      {"1500$", "[1500][$]"},
      {"USD1500", "[usd][1500]"},
      {"1500USD.", "[1500][usd|.]"},
      {"usdollars", "[usdollars]"},
      {"01.02.2003-04.05.2006", "[01.02.2003][-][04.05.2006]"},
      {"2003-2006", "[2003-2006]"},
      {"01.02.2003-04-05-2006", "[01.02.2003-04-05-2006]"},
      {"", ""},
      {"\n  \n\t\r\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.tokens, ParseTokens(c.text)) << c.text;
}

TEST(CvTextTest, NumbersLinesAndPhrases) {
  CvText cv;
  ASSERT_EQ(0, cv.LoadPlainText(BmStr::FromText("one two.\r\n\r\nthree: four\nfive")));
  ASSERT_EQ(3u, cv.Lines.size());
  EXPECT_EQ(1u, cv.Lines[1].LineNo);  // the empty line is not counted
  ASSERT_EQ(5u, cv.Tokens.size());
  // Phrase numbers rise but may skip: the period, line end and empty line between "two" and
  // "three" take them from 0 to 2. The colon after "three" starts no new phrase.
  const uint64_t phrases[] = {0, 0, 2, 2, 3};
  const uint64_t lines[] = {0, 0, 1, 1, 2};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(phrases[i], cv.Tokens[i].PhraseNo) << i;
    EXPECT_EQ(lines[i], cv.Tokens[i].LineIndex) << i;
  }
}

// The no-break space is a blank in both code pages of a CV: C2 A0 in UTF-8,
// the byte A0 in the Cyrillic single-byte page. In UTF-8 a lone A0 byte is
// part of a letter (the Cyrillic capital Er is D0 A0) and splits nothing.
TEST(CvTextTest, NoBreakSpaceSeparatesInEitherCodePage) {
  const ResumeTestMode& mode = CurrentResumeMode();
  if (mode.utf8) {
    // The literals are broken after \xA0 because a hex escape takes in every hex digit that
    // follows, and "b" is one. The last row ends in a lone C2, the first half of a no-break space,
    // which must stay in the word without a read past the end.
    const struct {
      const char* text;
      const char* tokens;
    } cases[] = {
        {"a\xC2\xA0"
         "b",
         "[a][b]"},
        {"\xC2\xA0Phone:\xC2\xA0\xC2\xA0+7\xC2\xA0", "[Phone|:][+7]"},
        {"x\xC2\xA0,\xC2\xA0y", "[x|,][y]"},
        {"\xD0\x9F\xD0\xA0\xD0\x98 \xD0\xA0\xD0\xB0\xD0\xB7",
         "[\xD0\x9F\xD0\xA0\xD0\x98][\xD0\xA0\xD0\xB0\xD0\xB7]"},
        {"a\xA0"
         "b",
         "[a\xA0"
         "b]"},
        {"a\xC2", "[a\xC2]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.tokens, ParseTokens(c.text)) << c.text;
    return;
  }
  EXPECT_EQ(mode.cyrillic ? "[a][b]"
                          : "[a\xA0"
                            "b]",
            ParseTokens("a\xA0"
                        "b"));
}

TEST(CvTextTest, HtmlTableCellsShareTheirLineNumber) {
  CvText cv;
  ASSERT_EQ(0, cv.LoadHtml(BmStr::FromText(
                   "<html><body><table><tr><td>Name</td><td>John</td><td>Smith</td></tr>"
                   "<tr><td>Phone</td><td>123</td></tr></table></body></html>")));
  ASSERT_EQ(5u, cv.Lines.size());
  // LineNo counts table rows, while each cell has its own entry in Lines. Cells of one row can
  // therefore be told from separate lines only by LineNo, not by LineIndex.
  EXPECT_EQ(cv.Lines[0].LineNo, cv.Lines[2].LineNo);
  EXPECT_EQ(cv.Lines[0].LineNo + 1, cv.Lines[3].LineNo);
  EXPECT_EQ(cv.Lines[3].LineNo, cv.Lines[4].LineNo);
  EXPECT_STREQ("Smith", cv.Lines[2].Text.Text());
  ASSERT_EQ(5u, cv.Tokens.size());
  EXPECT_NE(cv.Tokens[0].LineIndex, cv.Tokens[1].LineIndex);  // cells are line entries
}

TEST(CvTextTest, StartMarkDropsEverythingUpToItsWord) {
  CvText cv;
  cv.StartMark.push_back(BmStr::FromText("Resume"));
  ASSERT_EQ(0, cv.LoadPlainText(BmStr::FromText("Dear Sir RESUME John Smith")));
  EXPECT_EQ("[John][Smith]", Show(TokensOf(cv)));
  // A second load on the same object replaces the earlier tokens but keeps StartMark. When the
  // mark does not occur, the whole text is kept.
  ASSERT_EQ(0, cv.LoadPlainText(BmStr::FromText("Dear Sir John")));
  EXPECT_EQ("[Dear][Sir][John]", Show(TokensOf(cv)));
}

}  // namespace
