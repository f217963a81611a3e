/*
 * Checks the word matching that the CV passes are built on, and the keyword lists they share. A
 * text is split into tokens, and the matching methods take a token index: one looks back for a
 * phrase that ends before it, one looks ahead, and one collects a value from it. The lists are
 * global to the process and filled once, with contents that depend on the language mode, so the
 * expected sizes differ by mode. The last test runs full parses and phones-only loads in parallel
 * to check that first fill.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "resume/cv_text.h"
#include "resume_mode.h"

namespace {

// A failed load is reported but does not stop the test, which then goes on with whatever the text
// holds.
CvText Load(const char* text) {
  CvText cv;
  EXPECT_EQ(0, cv.LoadPlainText(BmStr::FromText(text)));
  return cv;
}

// The phrases are alternatives: the list matches when one of them does.
KeywordList ListOf(std::initializer_list<const char*> phrases) {
  KeywordList list;
  for (const char* phrase : phrases) list.Add(phrase);
  return list;
}

// Makes the value comparable with a literal; taken receives the number of tokens used, which can
// differ from the number of words a reader would expect.
std::string Take(const CvText& cv, uint64_t index, const CvTakeOptions& options, uint64_t* taken) {
  const BmStr value = cv.TakeValueAfterKeyword(index, options, taken);
  return std::string(value.Text(), value.length);
}

// The tokens are PHONE: (0), 123 (1), Last (2), Name (3), Smith (4), Lastname (5) and X (6).
// "phone" therefore matches at index 1, where its value would begin, and not at 0, which has
// nothing before it.
TEST(KeywordMatchTest, KeywordAtEndsJustBeforeTheIndex) {
  const CvText cv = Load("PHONE: 123 Last Name Smith Lastname X");
  const KeywordList phone = ListOf({"phone"});
  const KeywordList empty_phrase = ListOf({""});
  EXPECT_FALSE(cv.IsKeywordAt(0, phone));
  EXPECT_FALSE(cv.IsKeywordAt(0, empty_phrase));
  EXPECT_TRUE(cv.IsKeywordAt(1, phone));
  EXPECT_FALSE(cv.IsKeywordAt(2, phone));
  const KeywordList last_name = ListOf({"last name"});
  EXPECT_TRUE(cv.IsKeywordAt(4, last_name));
  EXPECT_FALSE(cv.IsKeywordAt(6, last_name));  // Lastname is one token
  uint64_t words = 0;
  // The look ahead starts behind the given index: from 1 it reads tokens 2 and 3 and reports two
  // words.
  EXPECT_TRUE(cv.IsKeywordAfter(1, last_name, &words));
  EXPECT_EQ(2u, words);
  EXPECT_FALSE(cv.IsKeywordAfter(4, ListOf({"lastname x more"})));  // runs past the end
  // A phrase that is too long for the rest of the text does not end the search; the next one is
  // still tried.
  EXPECT_TRUE(cv.IsKeywordAfter(4, ListOf({"lastname x more", "lastname x"})));
}

// Case, parentheses and one closing full stop are ignored, but the whole word must agree, so
// "mobiles" does not match.
TEST(KeywordMatchTest, WordListIgnoresParenthesesAndOneFullStop) {
  const CvText cv = Load("(mobile) mobile. Mobile ( . mobiles");
  CvWordList list;
  AddCvWord(&list, "mobile");
  const bool expected[] = {true, true, true, false, false};
  ASSERT_EQ(5u, cv.Tokens.size());  // the lone '.' joins the '(' token
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(expected[i], cv.Tokens[i].IsInWordList(list)) << i;
  // Nothing is left of this token once its full stop is ignored, and an empty rest must match no
  // word.
  CvToken dot;
  dot.Text = BmStr::FromText(".");
  EXPECT_FALSE(dot.IsInWordList(list));
}

TEST(KeywordMatchTest, TakeValueStopsAsAsked) {
  const CvText cv = Load("Kyiv, Ukraine a@b.c Street\nA B");
  // Starts at 9 to show that the count is set to 0 even when nothing is taken.
  uint64_t taken = 9;
  CvTakeOptions options;
  EXPECT_EQ("", Take(cv, 0, options, &taken));
  EXPECT_EQ(0u, taken);
  options.MaxTokens = 5;
  // The token that carries the comma is still taken and ends the value, which loses the comma; in
  // the middle of a longer value the comma stays.
  options.StopAfterPunct = true;
  EXPECT_EQ("Kyiv", Take(cv, 0, options, &taken));
  EXPECT_EQ(1u, taken);
  options.StopAfterPunct = false;
  options.MaxTokens = 2;
  EXPECT_EQ("Kyiv, Ukraine", Take(cv, 0, options, &taken));
  EXPECT_EQ(2u, taken);
  options.MaxTokens = 10;
  EXPECT_EQ("Kyiv, Ukraine", Take(cv, 0, options, &taken));  // the e-mail ends it
  EXPECT_EQ("", Take(cv, 2, options, &taken));
  // "A" stands on the next line, so the value ends after "Street" although ten tokens are allowed.
  options.SameLine = true;
  EXPECT_EQ("Street", Take(cv, 3, options, &taken));
  CvTakeOptions back;
  // Starts at "B" (5) and walks back to "A" (4), yet the value is given in reading order.
  back.Backward = true;
  back.MaxTokens = 2;
  EXPECT_EQ("A B", Take(cv, 5, back, &taken));
  EXPECT_EQ(2u, taken);
}

// "12.05" and "2001" pass as numbers and "from" passes through the allowed list; "phone" is
// neither, so the value ends after three tokens.
TEST(KeywordMatchTest, TakeValueWordListsAndNumbers) {
  const CvText cv = Load("12.05 from 2001 phone x");
  CvWordList allowed;
  AddCvWord(&allowed, "from");
  CvTakeOptions options;
  options.MaxTokens = 10;
  options.TakeNumeric = true;
  options.AllowedWords = &allowed;
  uint64_t taken = 0;
  EXPECT_EQ("12.05 from 2001", Take(cv, 0, options, &taken));
  CvTakeOptions vocabulary;
  vocabulary.MaxTokens = 10;
  vocabulary.StopAtVocabulary = true;
  EXPECT_EQ("12.05", Take(cv, 0, vocabulary, &taken));  // "from" is in the vocabulary
  EXPECT_EQ(1u, taken);
}

// The sizes are exact, so a word added to or removed from a list must be matched here for both
// modes. "usd" has to stay at index 1 in either mode.
TEST(KeywordListsTest, ContentsFollowTheLanguage) {
  ASSERT_EQ(0, InitCvKeywordLists());
  const bool cyr = CurrentResumeMode().cyrillic;
  EXPECT_EQ(cyr ? 54u : 16u, CvVocabulary.size());
  EXPECT_EQ(cyr ? 10u : 3u, CvCurrencySuffixes.size());
  EXPECT_STREQ("usd", CvCurrencySuffixes[1].Text());
  EXPECT_EQ(cyr ? 4u : 0u, CvAgeAfterKeywords.phrases.size());
  EXPECT_EQ(cyr ? 15u : 11u, CvResumeMarkers.size());
}

// The lists hold Cyrillic and Polish words in the process code page: the
// same words of a CV, written in that code page, match them.
TEST(KeywordListsTest, NationalWordsMatchInTheProcessCodePage) {
  if (!CurrentResumeMode().cyrillic) GTEST_SKIP() << "Cyrillic entries are not added";
  const bool utf8 = CurrentResumeMode().utf8;
  // "Адрес: Київ" and "Adres zamieszkania: Łódź"
  const char* cyr =
      utf8 ? "\xD0\x90\xD0\xB4\xD1\x80\xD0\xB5\xD1\x81: x" : "\xC0\xE4\xF0\xE5\xF1: x";
  const char* pl = "Adres ZAMIESZKANIA: x";
  for (const char* text : {cyr, pl}) {
    const CvText cv = Load(text);
    // The last token is "x", so the label must end just before it, whether it is one token or two.
    EXPECT_TRUE(cv.IsKeywordAt(cv.Tokens.size() - 1, CvAddressKeywords)) << text;
  }
  // "ім’я" in the vocabulary: the apostrophe is U+2019 (0x92 in windows-1251).
  const CvText name = Load(utf8 ? "\xD0\x86\xD0\x9C\xE2\x80\x99\xD0\xAF" : "\xB2\xCC\x92\xDF");
  // The apostrophe must not split the word, or no single token could match the vocabulary entry.
  ASSERT_EQ(1u, name.Tokens.size());
  EXPECT_TRUE(name.Tokens[0].IsInWordList(CvVocabulary));
}

// Its own test entry runs it first in a fresh process. Phones-only loads
// beside the first fill read the currency lists only once they are whole.
TEST(KeywordListsTest, ParallelFirstParsesFillEachListOnce) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed; -1 marks a result that was
  // never stored.
  std::vector<int> statuses(8, -1);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &statuses] {
      CvText cv;
      statuses[i] = cv.LoadPlainText(BmStr::FromText("Resume $1500 Phone: 1"));
      if (statuses[i] == 0) statuses[i] = cv.RunPasses();
    });
  }
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int round = 0; round < 50; ++round) {
        CvText phones;
        phones.PhonesOnly = 1;
        const BmStr text = BmStr::FromText("Phone: $1500 1500usd");
        // The text holds at least three tokens: the label and two amounts. ADD_FAILURE is used
        // because an ASSERT macro would only return from the lambda.
        if (phones.LoadPlainText(text) != 0 || phones.Tokens.size() < 3) ADD_FAILURE();
      }
    });
  }
  // The statuses and lists are read only after all threads have ended, so these reads cannot race
  // with a fill.
  for (std::thread& t : threads) t.join();
  for (int status : statuses) EXPECT_EQ(0, status);
  // A list filled twice would show here as a double size, such as 32 instead of 16.
  EXPECT_EQ(CurrentResumeMode().cyrillic ? 54u : 16u, CvVocabulary.size());
  EXPECT_EQ(CurrentResumeMode().cyrillic ? 5u : 3u, CvCurrencyPrefixes.size());
  EXPECT_EQ(1u, CvExperienceKeywords.phrases.size() - (CurrentResumeMode().cyrillic ? 2 : 0));
}

}  // namespace
