/*
 * Builds a script date for 29 February 2024, 13:05:09 and checks its fields, the refusal to write
 * them one by one, and reading and replacing the value as a whole.
 */
#include "script/js_date.h"

#include <gtest/gtest.h>

#include "script/script_value_util.h"

namespace {

TEST(JsDateTest, FieldsValueAndReadOnlyProperties) {
  Owned<JsDate> date(JsDate::New(DateTime::Make(2024, 2, 29, 13, 5, 9)));
  struct Case {
    const char* name;
    int64_t value;
  };
  const Case cases[] = {{"Year", 2024}, {"Month", 2},  {"Day", 29},
                        {"Hour", 13},   {"Minute", 5}, {"Second", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmVariant v;
    ASSERT_EQ(date->GetProperty(AtomOf(c.name), &v), 0);
    EXPECT_EQ(v.kind, kKindInteger);
    EXPECT_EQ(v.integer, c.value);
    // Writing a field answers 15, the same status as an unknown name, so SetValue is the way to
    // change the date.
    EXPECT_EQ(date->SetProperty(AtomOf(c.name), IntValue(1)), 15);
  }
  BmVariant v;
  // Property names depend on letter case: "Year" is a field, "year" is not.
  EXPECT_EQ(date->GetProperty(AtomOf("year"), &v), 15);
  EXPECT_EQ(date->GetClassName().Text(), std::string("BmObject"));

  ASSERT_EQ(date->GetValue(&v), 0);
  EXPECT_EQ(v.kind, kKindDate);
  EXPECT_EQ(v.date.ToWord(), date->value.ToWord());

  // Only a date value replaces the date; one without time reads Hour 255.
  EXPECT_EQ(date->SetValue(StrValue("2020-01-01")), 3);
  BmVariant day;
  day.SetDate(DateTime::Make(2020, 1, 2));
  ASSERT_EQ(date->SetValue(day), 0);
  ASSERT_EQ(date->GetProperty(AtomOf("Hour"), &v), 0);
  EXPECT_EQ(v.integer, 255);
  ASSERT_EQ(date->GetProperty(AtomOf("Day"), &v), 0);
  EXPECT_EQ(v.integer, 2);
}

}  // namespace
