// Birth date, location, address, e-mail and experience over whole texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/code_page.h"
#include "resume/cp_parser.h"
#include "resume/cv_text.h"
#include "resume_mode.h"

namespace {

// A fixed day keeps the results of age tests steady: age 35 gives 2026 - 35 = 1991 in whichever
// year the tests run.
DateTime FixedToday(int*) { return DateTime::Make(2026, 12, 14); }

// Loads a text and runs all passes over it. Today is replaced before RunPasses, since the birth
// year is worked out from an age during the passes.
struct Parsed {
  CvText cv;
  explicit Parsed(const std::string& utf8) {
    cv.Today = &FixedToday;
    EXPECT_EQ(0, cv.LoadPlainText(ProcessText(utf8)));
    EXPECT_EQ(0, cv.RunPasses());
  }
  // An empty string stands for no birth date found, so a case can expect that too.
  std::string Birth() const {
    if (!cv.HasBirthDate) return "";
    char text[16];
    snprintf(text, sizeof(text), "%04d-%02d-%02d", cv.BirthDate.year, cv.BirthDate.month, cv.BirthDate.day);
    return text;
  }
  std::string Field(const BmStr& text) const { return std::string(text.Text(), text.length); }
};

// Dates are read day first. An impossible day is moved back into its month (31.04 becomes 30
// April), and a missing day becomes the first. The 1925 date is refused and the search goes on to
// the next label. An age gives 1 January of the computed year; "35yrs" is no number and 15 is
// refused.
TEST(BirthDatePassTest, DatesAfterALabelAreCheckedAndRepaired) {
  struct Case {
    const char* text;
    const char* birth;
  } cases[] = {
      {"Date of birth: 12.05.1980\n", "1980-05-12"},
      {"Date of birth: 12.05.1925\nBirth date: 01.02.1970\n", "1970-02-01"},
      {"Date of birth: 30.02.1980\n", "1980-02-28"},
      {"Date of birth: 31.04.1980\n", "1980-04-30"},
      {"Date of birth: May 1980\n", "1980-05-01"},
      {"Age: 35.\n", "1991-01-01"},
      {"Age: 35yrs\n", ""},
      {"Age: 15\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.birth, Parsed(c.text).Birth()) << c.text;
}

// Here the number stands before the word for years; 15 and 61 fall outside the accepted ages.
TEST(BirthDatePassTest, AgeBeforeAYearWord) {
  if (!Cyrillic()) GTEST_SKIP() << "Cyrillic mode only";
  EXPECT_EQ("1991-01-01", Parsed("мне 35 лет\n").Birth());
  EXPECT_EQ("", Parsed("мне 15 лет\n").Birth());
  EXPECT_EQ("", Parsed("мне 61 лет\n").Birth());
}

// The day filled in by the pass makes the date complete, so birth_date is written and not just
// birth_year.
TEST(BirthDatePassTest, RespXmlWritesTheRepairedDateInFull) {
  Parsed parsed("Date of birth: May 1980\n");
  const std::string xml = parsed.Field(CpParserRespXml(parsed.cv));
  EXPECT_NE(std::string::npos, xml.find("<birth_year>1980</birth_year>")) << xml;
  EXPECT_EQ(std::string::npos, xml.find("<birth_date></birth_date>")) << xml;
}

// Without a comma at most two words are taken, so "Europe" is left out; a comma ends the value
// earlier and is dropped.
TEST(LocationPassTest, TwoWordsOrUpToAComma) {
  Parsed three("Location: Kyiv Ukraine Europe\n");
  EXPECT_EQ("Kyiv Ukraine", three.Field(three.cv.Location));
  Parsed comma("Location: Kyiv, Ukraine\n");
  EXPECT_EQ("Kyiv", comma.Field(comma.cv.Location));
}

// An address may start on the line after its label and keeps its inner commas, but the word
// "phone" or an e-mail address ends it.
TEST(AddressPassTest, NextLineAndItsEnds) {
  Parsed next("Address:\n12 Main Street, Springfield\n");
  EXPECT_EQ("12 Main Street, Springfield", next.Field(next.cv.Address));
  Parsed phone("Address: 12 Main Street phone 555 1234\n");
  EXPECT_EQ("12 Main Street", phone.Field(phone.cv.Address));
  Parsed mail("Address: 12 Main Street john@example.com\n");
  EXPECT_EQ("12 Main Street", mail.Field(mail.cv.Address));
}

// The two spellings of John's address become one entry without the punctuation after them. An
// address with a plus sign is not listed, not even its part after the plus, nor is one with a
// national letter.
TEST(EmailPassTest, ListedOnceInSmallLetters) {
  Parsed twice("JOHN@EXAMPLE.COM, later john@example.com. x+y@example.com\n");
  ASSERT_EQ(1u, twice.cv.Emails.size());
  EXPECT_EQ("john@example.com", twice.Field(twice.cv.Emails[0]));
  Parsed national("Email: jürgen@example.com\n");
  EXPECT_TRUE(national.cv.Emails.empty());
}

// A word may stand between label and number, but 45 years is refused, and so is a number on the
// next line.
TEST(ExperiencePassTest, NumberAfterTheLabelOnItsLine) {
  if (!Cyrillic()) GTEST_SKIP() << "Cyrillic mode only";
  Parsed five("стаж более 5 лет\n");
  EXPECT_EQ(1, five.cv.HasExperience);
  EXPECT_EQ(5u, five.cv.ExperienceYears);
  EXPECT_EQ(0, Parsed("стаж 45 лет\n").cv.HasExperience);
  EXPECT_EQ(0, Parsed("Резюме\nстаж\n5 лет\n").cv.HasExperience);
}

}  // namespace
