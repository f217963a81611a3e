// The person-name passes over whole texts, in each text mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/code_page.h"
#include "resume/cv_keywords.h"
#include "resume/cv_text.h"
#include "resume_mode.h"

namespace {

// The gender is 1 for John and 0 for Anna in the tests below; 2 is just the value before Parse
// sets it.
struct Names {
  std::string last, first, middle;
  int32_t gender = 2;
};

// Brings a name back from the process code page to UTF-8 by way of UTF-16, so the tests can state
// names in one form for every mode. 256 units need at most 768 bytes in UTF-8, which fits the
// output buffer.
std::string Utf8Of(const BmStr& text) {
  if (Utf8Mode || text.IsEmpty()) return std::string(text.Text(), text.length);
  char16_t wide[256];
  const size_t units = platform::MultiByteToWide(CurrentResumeMode().cyrillic ? 1251 : 1250, text.Text(),
                                                 text.length, wide, 256);
  char out[1024];
  const size_t n = platform::WideToMultiByte(platform::kCodePageUtf8, wide, units, out, sizeof(out));
  return std::string(out, n);
}

// Runs the name passes alone, so the other fields of the CV stay out of these tests.
Names Parse(const std::string& utf8) {
  CvText cv;
  const BmStr text = ProcessText(utf8);
  EXPECT_EQ(0, cv.LoadPlainText(text));
  EXPECT_EQ(0, cv.RunNamePasses());
  return {Utf8Of(cv.LastName), Utf8Of(cv.FirstName), Utf8Of(cv.MiddleName), cv.GenderId};
}

// Each "qqq" is one token that is no name or label, so the count fixes the index of what follows.
std::string Filler(int tokens) {
  std::string text;
  for (int i = 0; i < tokens; ++i) text += "qqq ";
  return text;
}

TEST(NamePassTest, LabelsTakeTheTokenAsWritten) {
  Names names = Parse("Last name: smith\nFirst name: JOHN\n");
  EXPECT_EQ("smith", names.last);
  EXPECT_EQ("JOHN", names.first);
  EXPECT_EQ(1, names.gender);
  // A digit makes the surname unusable, but the first name label after it still works.
  names = Parse("Last name: sm1th\nFirst name: anna\n");
  EXPECT_EQ("", names.last);
  EXPECT_EQ("anna", names.first);
  EXPECT_EQ(0, names.gender);
}

TEST(NamePassTest, LabelsAreSoughtInTheFirstHalfOnly) {
  // "Last name:" holds two tokens; its name stands at index 200 of 300.
  EXPECT_EQ("", Parse(Filler(198) + "Last name: Smith " + Filler(99)).last);
  // The name stands at index 150 of 300, just at the half, and is still found.
  EXPECT_EQ("Smith", Parse(Filler(148) + "Last name: Smith " + Filler(149)).last);
  EXPECT_EQ("", Parse(Filler(52) + "Last name: Smith " + Filler(25)).last);
  // Both short texts have 80 tokens. A name at index 51 is found although the half is 40, while
  // one at 54 is not, so short texts are searched somewhat beyond their half.
  EXPECT_EQ("Smith", Parse(Filler(49) + "Last name: Smith " + Filler(28)).last);
}

// The initial is stepped over on the way to the surname and is not kept as a middle name.
TEST(NamePassTest, FirstNameWithInitialTakesTheWordAfterIt) {
  const Names names = Parse("Resume\nJohn F. Kennedy\n");
  EXPECT_EQ("Kennedy", names.last);
  EXPECT_EQ("John", names.first);
  EXPECT_EQ("", names.middle);
}

// The comma allows the surname to stand first; without it, as in "Mary Jones", the word after the
// first name is taken.
TEST(NamePassTest, LatinSurnameBeforeACommaOrOnTheSameLine) {
  EXPECT_EQ("Smith", Parse("Smith, John\n").last);
  // A surname ending the previous line is not taken; the walk goes on.
  const Names names = Parse("Brown\nJohn\n2020 Mary Jones\n");
  EXPECT_EQ("Mary", names.first);
  EXPECT_EQ("Jones", names.last);
}

// A name after a greeting belongs to the person addressed, not to the owner of the CV.
TEST(NamePassTest, NoNameAfterAGreeting) {
  EXPECT_EQ("", Parse("Dear John Smith\n").first);
  if (CurrentResumeMode().cyrillic) {
    EXPECT_EQ("", Parse("Здравствуйте Иван Петров\n").first);
  }
}

// Unlike the Latin labels above, these names come out capitalised, including both halves of a
// hyphenated surname. A middle name label on its own gives nothing, and an initial is not taken as
// a middle name.
TEST(NamePassTest, CyrillicNames) {
  if (!CurrentResumeMode().cyrillic) GTEST_SKIP() << "Cyrillic mode only";
  Names names = Parse("ФИО: иванов иван иванович\n");
  EXPECT_EQ("Иванов", names.last);
  EXPECT_EQ("Иван", names.first);
  EXPECT_EQ("Иванович", names.middle);
  EXPECT_EQ(1, names.gender);
  names = Parse("Отчество: Петрович\nопыт\n");
  EXPECT_EQ("", names.middle);
  names = Parse("резюме\nиванова-петрова ольга\n");
  EXPECT_EQ("Иванова-Петрова", names.last);
  EXPECT_EQ("Ольга", names.first);
  EXPECT_EQ(0, names.gender);
  names = Parse("резюме\nиван П. сидоров\n");
  EXPECT_EQ("", names.middle);
  EXPECT_EQ("Сидоров", names.last);
}

// The label must not count as a name already found, or the passes that recognise "Smith, John"
// would be skipped. In Latin mode only that second line is tested.
TEST(NamePassTest, MiddleNameLabelAloneLeavesTheLaterPassesToRun) {
  const Names names = Parse(CurrentResumeMode().cyrillic ? "Отчество: Петрович\nSmith, John\n"
                                                          : "Smith, John\n");
  EXPECT_EQ("Smith", names.last);
  EXPECT_EQ("", names.middle);
}

}  // namespace
