/*
 * Checks two searches over sorted data: an exact one, which reads keys through a callback and
 * reports a missing key, and one that finds the insertion position among objects by a member's
 * value. The first runs over a vector read by ReadInt, the second over KeyedArray, a small array
 * object. Both take the element count from the caller.
 */
#include "host/sorted_key_search.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/bm_plain_object.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "base/wide_lower_case_map.h"

namespace {

int ReadInt(const void* array, uint64_t index, void*, BmVariant* out) {
  // at() throws on a bad index, so a search that reads outside the array fails the test.
  out->SetInteger(static_cast<const std::vector<int64_t>*>(array)->at(index));
  return 0;
}

TEST(SortedKeySearchTest, ExactSearchByReader) {
  const std::vector<int64_t> values = {2, 4, 6, 8, 10, 12};
  struct Case {
    int64_t key;
    int status;
    uint64_t index;
  };
  // Covers both ends and the middle, then keys below, above and between the values. A missing key
  // gives status 4, and its index is not checked.
  const Case cases[] = {{2, 0, 0}, {6, 0, 2},  {10, 0, 4}, {12, 0, 5},
                        {1, 4, 0}, {13, 4, 0}, {7, 4, 0},  {11, 4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    BmVariant key;
    key.SetInteger(c.key);
    uint64_t index = 99;
    EXPECT_EQ(FindSortedKeyPosByFunc(&values, values.size(), ReadInt, nullptr, key, &index),
              c.status);
    if (c.status == 0) {
      EXPECT_EQ(index, c.index);
    }
  }
  const std::vector<int64_t> none;
  BmVariant key;
  key.SetInteger(1);
  uint64_t index;
  // With a count of 0 nothing may be read: any call to ReadInt would throw on the empty vector.
  EXPECT_EQ(FindSortedKeyPosByFunc(&none, 0, ReadInt, nullptr, key, &index), 4);
}

// An array object over plain objects that each hold a member "k".
class KeyedArray : public BmObject {
 public:
  KeyedArray(const std::vector<const char*>& keys, uint64_t atom) {
    for (const char* k : keys) {
      auto* element = new BmPlainObject;
      BmVariant value;
      value.SetText(k);
      EXPECT_EQ(element->SetProperty(atom, value), 0);
      // The array keeps the reference that came with creation; the destructor releases it.
      elements_.push_back(element);
    }
  }
  int GetElemByIndex(uint64_t index, BmVariant* out) override {
    out->SetObject(elements_.at(index));
    return 0;
  }

 protected:
  ~KeyedArray() override {
    for (auto* e : elements_) e->Release();
  }

 private:
  std::vector<BmPlainObject*> elements_;
};

TEST(SortedKeySearchTest, InsertionPositionAmongObjects) {
  ASSERT_EQ(LoadLowerCaseMapping(), 0);  // texts compared without case in mode 1
  uint64_t atom = MemberNameTable().InternText("k");
  auto* array = new KeyedArray({"b", "d", "f", "h"}, atom);
  struct Case {
    const char* key;
    int mode;
    uint64_t position;
  };
  // The position is the number of keys that sort before the given one: "c" gives 1 because only
  // "b" is smaller, and "z" gives 4, the end. In mode 1 "F" matches "f" at 2; in mode 0 capitals
  // sort before small letters, so it gives 0.
  const Case cases[] = {
      {"a", 0, 0}, {"b", 0, 0}, {"c", 0, 1}, {"d", 0, 1}, {"e", 0, 2},
      {"g", 0, 3}, {"h", 0, 3}, {"z", 0, 4}, {"F", 1, 2}, {"F", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    BmVariant key;
    key.SetText(c.key);
    uint64_t position = 99;
    ASSERT_EQ(FindSortedKeyPos(array, 4, atom, key, c.mode, &position), 0);
    EXPECT_EQ(position, c.position);
  }
  BmVariant key;
  key.SetText("c");
  uint64_t position = 99;
  // The count passed in decides, not the array's real size: with 0 the four elements are ignored.
  ASSERT_EQ(FindSortedKeyPos(array, 0, atom, key, 0, &position), 0);
  EXPECT_EQ(position, 0u);

  uint64_t other = MemberNameTable().InternText("missingMember");
  // The elements lack this member, so the search fails and the message names it.
  EXPECT_EQ(FindSortedKeyPos(array, 4, other, key, 0, &position), 8);
  ASSERT_NE(CurrentErrorFor(8), nullptr);
  EXPECT_STREQ(CurrentErrorFor(8)->message.Text(), "Unknown object property: missingMember");
  array->Release();
}

}  // namespace
