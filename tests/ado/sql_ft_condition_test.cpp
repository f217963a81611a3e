/*
 * Runs search texts through BuildSqlFtCondition and compares each full-text condition with the
 * expected text, character by character.
 */
#include "ado/sql_ft_condition.h"

#include <gtest/gtest.h>

#include <string>

#include "ado_test_support.h"

namespace {

// A gap without an operator joins its words with &, but after an "or" with |, as "red or car*
// blue" shows. An "or" at either end is dropped, while a double blank yields an empty word between
// its neighbours.
TEST(SqlFtConditionTest, SearchTextsBecomeContainsConditions) {
  const struct {
    const char* text;
    const char* condition;
  } cases[] = {
      {"red car", R"((FORMSOF(INFLECTIONAL,"red")|"red*") & (FORMSOF(INFLECTIONAL,"car")|"car*"))"},
      {"red or car* blue",
       R"((FORMSOF(INFLECTIONAL,"red")|"red*") | "car*" | (FORMSOF(INFLECTIONAL,"blue")|"blue*"))"},
      {"", ""},
      {"or red", R"((FORMSOF(INFLECTIONAL,"red")|"red*"))"},
      {"red  car", R"((FORMSOF(INFLECTIONAL,"red")|"red*") & (FORMSOF(INFLECTIONAL,"")|"*") & )"
                   R"((FORMSOF(INFLECTIONAL,"car")|"car*"))"},
      {"a AND b Or c & d | e",
       R"((FORMSOF(INFLECTIONAL,"a")|"a*") & (FORMSOF(INFLECTIONAL,"b")|"b*") | )"
       R"((FORMSOF(INFLECTIONAL,"c")|"c*") & (FORMSOF(INFLECTIONAL,"d")|"d*") | )"
       R"((FORMSOF(INFLECTIONAL,"e")|"e*"))"},
      {R"("red car" or 'x')", R"("red car" | 'x')"},
      {"red or", R"((FORMSOF(INFLECTIONAL,"red")|"red*"))"},
      {"or", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Std(BuildSqlFtCondition(Str(c.text))), c.condition);
  }
}

}  // namespace
