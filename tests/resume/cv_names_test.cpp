// The name dictionaries read from the packages the build writes beside the
// program, and the word tests over them, in each text mode.
#include <gtest/gtest.h>

#include <string>

#include "resume/cv_names.h"
#include "resume_mode.h"
#include "util/key_xor.h"

namespace {

// A UTF-8 literal in the process's text form.
BmStr Word(const char* utf8) { return CvKeywordText(utf8); }

// The lookups and scorers under test read process-wide dictionaries, so the tests that need them
// share this fixture. A failed assertion in SetUp keeps gtest from running the test body, so no
// test searches unfilled lists. SetUp runs before each test, so InitCvKeywordLists must also
// return 0 when it is called again in the same process.
class NameDictTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, InitCvKeywordLists()); }

  // Walks the whole array instead of searching it, so that repeated keys are counted and not just
  // found. The key must be in the dictionary's own bytes; the Cyrillic callers convert it with
  // Win1251 first.
  static uint64_t CountKey(const SortedPairArray& dict, const char* key) {
    uint64_t n = 0;
    for (uint64_t i = 0; i < dict.count; ++i) {
      if (CompareNameKeys(reinterpret_cast<const char*>(dict.pairs[i].key), key) == 0) ++n;
    }
    return n;
  }
};

TEST_F(NameDictTest, GenderComesFromTheSecondFieldsFirstDigit) {
  struct Case {
    const char* name;
    int32_t gender;
  } cases[] = {{"james", 1}, {"mary", 0}, {"kim", 0}, {"lee", 0}, {"Robert", 1}};
  for (const Case& c : cases) {
    // No entry yields -1, so a lookup that reports success without writing the gender fails the
    // next comparison.
    int32_t gender = -1;
    EXPECT_TRUE(FindInNameList(Word(c.name), &gender)) << c.name;
    EXPECT_EQ(c.gender, gender) << c.name;
  }
  EXPECT_TRUE(FindInNameList(Word("anna"), nullptr));
  EXPECT_FALSE(FindInNameList(Word("1john"), nullptr));
  EXPECT_FALSE(FindInNameList(Word("zzzz"), nullptr));
}

TEST_F(NameDictTest, AdjacentRepeatsKeepTheFirstLineOthersBoth) {
  int32_t gender = -1;
  EXPECT_TRUE(FindInNameList(Word("john"), &gender));
  EXPECT_EQ(1, gender);
  EXPECT_EQ(1u, CountKey(CvLatinNameDict, "john"));
  EXPECT_EQ(2u, CountKey(CvLatinNameDict, "alex"));
}

TEST_F(NameDictTest, EstonianAndIndianListsOnlyOutsideCyrillicMode) {
  const bool cyrillic = CurrentResumeMode().cyrillic;
  // The expected result is itself the mode: "toomas" must be found when cyrillic is false and must
  // be missing when it is true. "piotr" below is expected in both.
  EXPECT_EQ(!cyrillic, FindInNameList(Word("toomas"), nullptr));
  EXPECT_EQ(!cyrillic, FindInNameList(Word("rahul"), nullptr));
  EXPECT_TRUE(FindInNameList(Word("piotr"), nullptr));
}

TEST_F(NameDictTest, CyrillicNamesAndTheirStems) {
  int32_t gender = -1;
  EXPECT_TRUE(FindInSecondNameList(Word("Иван"), &gender));
  EXPECT_EQ(1, gender);
  EXPECT_TRUE(FindInSecondNameList(Word("ольга"), &gender));
  EXPECT_EQ(0, gender);
  EXPECT_TRUE(FindInSecondNameList(Word("нурлан"), nullptr));
  EXPECT_FALSE(FindInSecondNameList(Word("5иван"), nullptr));
  for (const char* stem : {"иванов", "сергеев", "васильев", "игорьев", "нинин"}) {
    // The stem keys are compared as windows-1251 bytes even when the process runs in UTF-8.
    EXPECT_EQ(1u, CountKey(CvCyrStemDict, Win1251(stem).c_str())) << stem;
  }
  // "-" in the stem field: no stem, and none derived.
  EXPECT_EQ(0u, CountKey(CvCyrStemDict, Win1251("ольгов").c_str()));
  // Empty keys do occur in the stem dictionary, so code that searches it has to expect them.
  EXPECT_LT(0u, CountKey(CvCyrStemDict, ""));
}

// Works on windows-1251 bytes and needs no dictionary, hence no fixture. A final "й" gives way to
// "ев" (сергей, сергеев), "ий" to "ьев" (василий, васильев), a soft sign keeps its place before
// "ев" (игорь, игорьев), and a plain consonant takes "ов" (иван, иванов).
TEST(NameStemTest, DerivedFromTheEnding) {
  struct Case {
    const char* name;
    const char* stem;
  } cases[] = {{"сергей", "сергеев"}, {"василий", "васильев"}, {"игорь", "игорьев"}, {"иван", "иванов"}};
  for (const Case& c : cases) {
    const std::string name = Win1251(c.name);
    BmStr text;
    ASSERT_EQ(0, text.AssignBytes(name.data(), name.size()));
    const BmStr stem = DeriveNameStem(text);
    EXPECT_EQ(Win1251(c.stem), std::string(stem.Text(), stem.length)) << c.name;
  }
}

TEST_F(NameDictTest, NameWordTest) {
  EXPECT_FALSE(IsCvNameWord(Word("a")));
  EXPECT_FALSE(IsCvNameWord(Word("o'brien")));
  EXPECT_TRUE(IsCvNameWord(Word("Smith-Jones")));
  EXPECT_TRUE(IsCvNameWord(Word("Smith")));
  EXPECT_FALSE(IsCvNameWord(Word("smith2")));
  // A Cyrillic stop word is refused in UTF-8 mode as in windows-1251 mode.
  if (CurrentResumeMode().cyrillic) {
    EXPECT_FALSE(IsCvNameWord(Word("резюме")));
    EXPECT_FALSE(IsCvNameWord(Word("Резюме")));
    // An ordinary surname still passes, so the two refusals above come from the word itself and
    // not from its Cyrillic letters.
    EXPECT_TRUE(IsCvNameWord(Word("иванов")));
  }
}

TEST_F(NameDictTest, SurnameScores) {
  EXPECT_EQ(2, LatinSurnameScore(Word("Ivanov")));
  EXPECT_EQ(2, LatinSurnameScore(Word("Petrosyan")));
  EXPECT_EQ(1, LatinSurnameScore(Word("Smith")));
  EXPECT_EQ(0, LatinSurnameScore(Word("x")));
  EXPECT_EQ(2, CyrSurnameScore(Word("иванов")));
  EXPECT_EQ(2, CyrSurnameScore(Word("Петренко")));
  EXPECT_EQ(2, CyrSurnameScore(Word("иванова-петрова")));
  EXPECT_EQ(1, CyrSurnameScore(Word("иван")));
  EXPECT_EQ(0, CyrSurnameScore(Word("Smith")));
  EXPECT_EQ(0, CyrSurnameScore(Word("я")));
  // In Cyrillic mode this word is refused outright; elsewhere it scores 1, like any unremarkable
  // Cyrillic word such as "иван" above.
  EXPECT_EQ(CurrentResumeMode().cyrillic ? 0 : 1, CyrSurnameScore(Word("мужчина")));
}

// The score joins the ending with the stem before it. "иванович" rests on the known stem "иванов"
// and gets 3, the feminine "Ивановна" gets 2, and "ольгович" gets 1 because "ольгов" is no key of
// the stem dictionary. A digit, a hyphen or a missing ending gives 0.
TEST_F(NameDictTest, PatronymicScores) {
  EXPECT_EQ(2, PatronymicScore(Word("Ивановна")));
  EXPECT_EQ(3, PatronymicScore(Word("иванович")));
  EXPECT_EQ(3, PatronymicScore(Word("Сергеевич")));
  EXPECT_EQ(1, PatronymicScore(Word("ольгович")));
  EXPECT_EQ(3, PatronymicScore(Word("нурланулы")));
  EXPECT_EQ(1, PatronymicScore(Word("абвулы")));
  EXPECT_EQ(2, PatronymicScore(Word("нурланкызы")));
  EXPECT_EQ(0, PatronymicScore(Word("иванович2")));
  EXPECT_EQ(0, PatronymicScore(Word("иван-ович")));
  EXPECT_EQ(0, PatronymicScore(Word("иван")));
}

TEST(NamePackageKeyTest, SettingOverridesTheDefaultUsableOnly) {
  EXPECT_EQ(std::string(kCvNamePackageKeyDefault), CvNamePackageKey().Text());
  // strlen stops at the first zero byte, so this also fails if the key text is cut short by one.
  EXPECT_EQ(35u, strlen(kCvNamePackageKeyDefault));
}

}  // namespace
