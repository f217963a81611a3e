// The string-pointer array operations: who owns what after each of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/owned_str_array.h"

namespace {

// A null pointer in the list makes a null slot, which is different from an empty string. ASSERT
// here leaves only this helper, not the calling test.
void Fill(OwnedStrArray* array, const std::vector<const char*>& texts) {
  for (const char* text : texts) {
    if (text == nullptr) {
      ASSERT_EQ(array->Append(nullptr), 0);
    } else {
      ASSERT_EQ(AppendStringCopy(array, BmStr::FromText(text)), 0);
    }
  }
}

// The marker keeps null slots distinguishable from empty strings in the comparisons.
std::vector<std::string> Texts(const TArray<BmStr*>& array) {
  std::vector<std::string> texts;
  for (const BmStr* s : array) texts.push_back(s == nullptr ? "<null>" : s->Text());
  return texts;
}

}  // namespace

TEST(StrArrayOpsTest, CopyMakesIndependentRecordsAndKeepsNulls) {
  OwnedStrArray source;
  Fill(&source, {"a", "", nullptr, "d"});
  OwnedStrArray copy;
  ASSERT_EQ(CopyStrArray(&copy, source), 0);
  EXPECT_EQ(Texts(copy), (std::vector<std::string>{"a", "", "<null>", "d"}));
  // The pointers must differ, and the change to the source below must not show in the copy:
  // neither record nor text is shared.
  EXPECT_NE(copy[0], source[0]);
  source[0]->AssignText("changed");
  EXPECT_STREQ(copy.At(0).Text(), "a");

  OwnedStrArray empty;
  OwnedStrArray empty_copy;
  ASSERT_EQ(CopyStrArray(&empty_copy, empty), 0);
  EXPECT_EQ(empty_copy.count, 0u);
}

TEST(StrArrayOpsTest, AssignShrinksGrowsAndFillsNullSlots) {
  OwnedStrArray target;
  Fill(&target, {"1", "2", nullptr, "4", "5"});
  OwnedStrArray shorter;
  Fill(&shorter, {"x", "y", "z"});
  // Remembered to show that assignment reuses existing records. Slot 2 is null at this point, so
  // "z" needs a new record there.
  BmStr* kept = target[0];
  ASSERT_EQ(AssignStrArray(&target, shorter), 0);
  EXPECT_EQ(Texts(target), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(target[0], kept);  // assigned in place

  // Now the target grows from three to four, and its first slot, which held a record, must become
  // null.
  OwnedStrArray longer;
  Fill(&longer, {nullptr, "b", "c", "d"});
  ASSERT_EQ(AssignStrArray(&target, longer), 0);
  EXPECT_EQ(Texts(target), (std::vector<std::string>{"<null>", "b", "c", "d"}));
}

TEST(StrArrayOpsTest, FreeAndDeleteRange) {
  TArray<BmStr*> plain;
  for (const char* text : {"a", "b", "c", "d"}) {
    ASSERT_EQ(plain.Append(new BmStr(BmStr::FromText(text))), 0);
  }
  // Deleted slots are set to null while the count stays 4, so the later FreeStrArray does not
  // delete the same records twice.
  DeleteStrArrayRange(&plain, 1, 2);
  EXPECT_EQ(plain.count, 4u);  // the count is the caller's
  EXPECT_EQ(Texts(plain), (std::vector<std::string>{"a", "<null>", "<null>", "d"}));
  FreeStrArray(&plain);
  EXPECT_EQ(plain.count, 0u);
  EXPECT_EQ(plain.data, nullptr);
  FreeStrArray(&plain);  // an empty array too
}
