/*
 * Checks that, once InstallUtilHooks has run, a date formatted as text is not empty and parses
 * back to the same year and minute; the earlier hooks are restored last.
 */
#include "util/util_hooks.h"

#include <gtest/gtest.h>

#include "base/bm_variant.h"
#include "base/runtime_hooks.h"

namespace {

TEST(UtilHooksTest, ValuesShowAndReadDatesThroughTheDateTexts) {
  RuntimeHooks saved = GetRuntimeHooks();
  InstallUtilHooks();
  DateTime date = DateTime::Make(2024, 3, 15, 9, 5, 7, 0);
  BmStr text = FormatDateValue(date);
  EXPECT_NE(text.length, 0u);
  DateTime back;
  ASSERT_EQ(ParseDateValue(text, &back), 0);
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.minute, 5);
  GetRuntimeHooks() = saved;
}

}  // namespace
