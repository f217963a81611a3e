/*
 * Checks finding records in an array by the value of one field: the first match, all matches, all
 * descendants in a parent-child tree, and matches in a sorted array by whole key or prefix.
 * Records builds small arrays in which each record has an "id" and a key field, and Ids turns a
 * result back into ids, so the tests compare both content and order. A found object and the
 * entries of a result carry references of their own, which the caller gives back with Release or
 * FreeResult. Status 0 is success and 4 means not found, while real errors are raised with a
 * message.
 */
#include "base/keyed_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/wide_lower_case_map.h"
#include "object_fakes.h"

namespace {

// The ids of the selected records, in result order.
std::vector<int64_t> Ids(const VariantArray& result) {
  std::vector<int64_t> ids;
  for (const BmVariant* v : result) {
    BmVariant id;
    EXPECT_EQ(v->object->GetProperty(AtomOf("id"), &id), 0);
    ids.push_back(id.integer);
  }
  return ids;
}

Ref<TestArray> Records(std::initializer_list<std::pair<int64_t, BmVariant>> id_and_key,
                       const char* key_field) {
  Ref<TestArray> array = NewArray();
  for (const auto& [id, key] : id_and_key) {
    Ref<BmPlainObject> r = NewRecord({{"id", IntValue(id)}, {key_field, key}});
    // The array takes its own reference, so the record outlives the local Ref that goes away at
    // the end of each round.
    array->Add(ObjectValue(r.get()));
  }
  return array;
}

// An array whose primary key is "id".
class KeyedArray : public TestArray {
 public:
  // FindByKey comes here when it is called with field atom 0; a plain TestArray has no key to
  // offer and the lookup raises an error.
  int GetPrimaryKey(uint64_t* atom) override {
    *atom = AtomOf("id");
    return 0;
  }
};

TEST(KeyedLookupTest, FindByKey) {
  Ref<TestArray> array = Records({{1, RealValue(1.0)}, {2, IntValue(2)}}, "n");
  BmObject* found = nullptr;
  ASSERT_EQ(array->FindByKey(IntValue(1), AtomOf("n"), &found), 0);  // integer 1 finds real 1.0
  // Read before anything else touches the object, so the count shows just what FindByKey left
  // behind.
  int before = found->RefCount();
  BmVariant id;
  ASSERT_EQ(found->GetProperty(AtomOf("id"), &id), 0);
  EXPECT_EQ(id.integer, 1);
  EXPECT_EQ(before, 2);  // the array's and the one handed out
  found->Release();
  // A missing key is a plain status, 4, with no error raised.
  EXPECT_EQ(array->FindByKey(IntValue(3), AtomOf("n"), &found), 4);
  EXPECT_EQ(array->RefCount(), 1);  // the enumerator was released

  // The unknown field shows up only when a record is asked for it.
  ExpectRaised(array->FindByKey(IntValue(1), AtomOf("nope"), &found),
               "Unknown object property: nope");
  Ref<TestArray> empty = NewArray();
  EXPECT_EQ(empty->FindByKey(IntValue(1), AtomOf("n"), &found), 4);
  // The missing primary key is reported even for an empty array, where a named field simply gives
  // 4.
  ExpectRaised(empty->FindByKey(IntValue(1), 0, &found), "Array primary key not defined");

  auto keyed = Ref<KeyedArray>::Adopt(new KeyedArray());
  Ref<BmPlainObject> r = NewRecord({{"id", IntValue(9)}});
  keyed->Add(ObjectValue(r.get()));
  ASSERT_EQ(keyed->FindByKey(IntValue(9), 0, &found), 0);
  EXPECT_EQ(found, r.get());
  found->Release();

  // Key 6 does not match the record with 5, so the walk has to go on and meets the string. A
  // search for 5 could stop before it.
  Ref<TestArray> mixed = Records({{1, IntValue(5)}}, "n");
  mixed->Add(StrValue("not a record"));
  ExpectRaised(mixed->FindByKey(IntValue(6), AtomOf("n"), &found),
               "Array element is not an object");
}

// A walk that fails after its first record (a lazy result with a block it
// cannot read) fails the lookups instead of reading as "not found".
class FailingArray : public TestArray {
 public:
  int GetNextEx(uint64_t position, BmVariant* out, uint64_t* next, int32_t* level) override {
    // Position 0 still goes to the base class, so each walk delivers one good record before it
    // breaks.
    if (position >= 1) return RaiseError("Data block 7 cannot be read");
    return TestArray::GetNextEx(position, out, next, level);
  }
};

TEST(KeyedLookupTest, AWalkThatFailsFailsTheLookup) {
  auto array = Ref<FailingArray>::Adopt(new FailingArray());
  Ref<BmPlainObject> r = NewRecord({{"id", IntValue(1)}, {"n", IntValue(5)}});
  array->Add(ObjectValue(r.get()));
  BmObject* found = nullptr;
  // The one record holds 5, so looking for 6 forces the walk on to the failing step.
  ExpectRaised(array->FindByKey(IntValue(6), AtomOf("n"), &found), "Data block 7 cannot be read");
  VariantArray result;
  // Here the first record does match, but collecting all matches still needs the rest of the walk,
  // so the failure must surface.
  ExpectRaised(BmObject::FindAllByKey(array.get(), IntValue(5), AtomOf("n"), &result),
               "Data block 7 cannot be read");
  // The result may already hold the record matched before the failure, so it is freed after an
  // error too.
  FreeResult(&result);
}

TEST(KeyedLookupTest, FindAllByKey) {
  Ref<TestArray> array = Records({{1, IntValue(7)}, {2, IntValue(8)}, {3, RealValue(7.0)}}, "n");
  VariantArray result;
  ASSERT_EQ(BmObject::FindAllByKey(array.get(), IntValue(7), AtomOf("n"), &result), 0);
  EXPECT_EQ(Ids(result), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(result[0]->object->RefCount(), 2);  // the array's and the result's
  // No match is success here, unlike the 4 of FindByKey. The result is appended to and not
  // cleared, so the two entries from the call before remain.
  ASSERT_EQ(BmObject::FindAllByKey(array.get(), IntValue(99), AtomOf("n"), &result), 0);
  EXPECT_EQ(result.count, 2u);
  FreeResult(&result);
}

TEST(KeyedLookupTest, SelectHierSubset) {
  Ref<TestArray> tree =
      Records({{1, IntValue(0)}, {2, IntValue(1)}, {3, IntValue(1)}, {4, IntValue(2)}}, "parent");
  VariantArray result;
  ASSERT_EQ(BmObject::SelectHierSubset(tree.get(), IntValue(1), AtomOf("parent"), AtomOf("id"),
                                       &result, 0),
            0);
  // The children of 1 are all appended before the walk goes deeper: 2 and 3 first, then 4 below 2.
  // Descending straight after each record would give 2, 4, 3.
  EXPECT_EQ(Ids(result), (std::vector<int64_t>{2, 3, 4}));
  FreeResult(&result);

  // A chain 0 <- 1 <- 2 ... : descendants down to 17 levels below the key
  // are collected, and the call for the 17th one's children is refused.
  auto chain = [](int length) {
    Ref<TestArray> array = NewArray();
    for (int i = 1; i <= length; ++i) {
      Ref<BmPlainObject> r = NewRecord({{"id", IntValue(i)}, {"parent", IntValue(i - 1)}});
      array->Add(ObjectValue(r.get()));
    }
    return array;
  };
  Ref<TestArray> deep = chain(17);
  ExpectRaised(BmObject::SelectHierSubset(deep.get(), IntValue(0), AtomOf("parent"), AtomOf("id"),
                                          &result, 0),
               "Maximum hierarchy nesting level has been reached");
  EXPECT_EQ(result.count, 17u);  // what was appended stays
  FreeResult(&result);
  // With 16 records the last call looks for children of record 16, finds none and is still within
  // the limit.
  Ref<TestArray> fits = chain(16);
  ASSERT_EQ(BmObject::SelectHierSubset(fits.get(), IntValue(0), AtomOf("parent"), AtomOf("id"),
                                       &result, 0),
            0);
  EXPECT_EQ(result.count, 16u);
  FreeResult(&result);
}

TEST(KeyedLookupTest, SelectBySortedKey) {
  Ref<TestArray> array = Records({{0, IntValue(1)},
                                  {1, IntValue(2)},
                                  {2, IntValue(2)},
                                  {3, IntValue(2)},
                                  {4, IntValue(2)},
                                  {5, IntValue(2)},
                                  {6, IntValue(3)}},
                                 "n");
  uint64_t position = 0;
  // Keys 1 to 5 are all equal to 2. The search returns the match it hits first, position 3 in the
  // middle of 7 elements, and not the start of the run.
  ASSERT_EQ(FindSortedKeyPos(array.get(), 7, AtomOf("n"), IntValue(2), false, &position), 0);
  EXPECT_EQ(position, 3u);

  VariantArray result;
  ASSERT_EQ(SelectBySortedKey(array.get(), IntValue(2), AtomOf("n"), false, &result), 0);
  // The order shows how the run is collected: from the hit at 3 backwards over 2 and 1, then
  // forwards over 3, 4 and 5. Callers cannot rely on array order among equal keys.
  EXPECT_EQ(Ids(result), (std::vector<int64_t>{2, 1, 3, 4, 5}));
  FreeResult(&result);

  // An absent key gives the place where it would be inserted: 0 goes to the front, and 4 gives 7,
  // one past the last element.
  struct Case {
    int64_t key;
    uint64_t position;
  } positions[] = {{0, 0}, {1, 0}, {3, 6}, {4, 7}};
  for (const Case& c : positions) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(FindSortedKeyPos(array.get(), 7, AtomOf("n"), IntValue(c.key), false, &position), 0);
    EXPECT_EQ(position, c.position);
  }
  Ref<TestArray> gaps =
      Records({{0, IntValue(10)}, {1, IntValue(20)}, {2, IntValue(30)}, {3, IntValue(40)}}, "n");
  // 25 belongs between 20 and 30, so the answer is 2, the same position a search for 30 would hit.
  // The position alone does not tell a match, and the selection below has to compare the key and
  // stay empty.
  ASSERT_EQ(FindSortedKeyPos(gaps.get(), 4, AtomOf("n"), IntValue(25), false, &position), 0);
  EXPECT_EQ(position, 2u);
  ASSERT_EQ(SelectBySortedKey(gaps.get(), IntValue(25), AtomOf("n"), false, &result), 0);
  EXPECT_EQ(result.count, 0u);

  // Searching by halves needs access by index, so without it the call raises an error.
  array->direct = false;
  ExpectRaised(SelectBySortedKey(array.get(), IntValue(2), AtomOf("n"), false, &result),
               "Array does not support direct access.");
}

TEST(KeyedLookupTest, SelectBySortedKeyPrefix) {
  // The fourth argument of the prefix search is true in this part, so "Abc" has to sort between
  // "ab" and "abd" and match the prefix "ab". That needs the lower-case table loaded first.
  ASSERT_EQ(LoadLowerCaseMapping(), 0);  // orders and folds "Abc" beside "abc"
  Ref<TestArray> words = Records({{1, StrValue("aa")},
                                  {2, StrValue("ab")},
                                  {3, StrValue("Abc")},
                                  {4, StrValue("abd")},
                                  {5, StrValue("ac")}},
                                 "w");
  VariantArray result;
  ASSERT_EQ(SelectBySortedKeyPrefix(words.get(), BmStr::FromText("ab"), AtomOf("w"), true, &result),
            0);
  EXPECT_EQ(Ids(result), (std::vector<int64_t>{2, 3, 4}));
  FreeResult(&result);

  // The table is shared by the whole process, and the exact search below has to work without it.
  UnloadLowerCaseMappingForTest();

  Ref<TestArray> exact = Records(
      {{1, StrValue("ab")}, {2, StrValue("abc")}, {3, StrValue("abd")}, {4, StrValue("ac")}}, "w");
  ASSERT_EQ(
      SelectBySortedKeyPrefix(exact.get(), BmStr::FromText("ab"), AtomOf("w"), false, &result), 0);
  // A word equal to the prefix counts as a match, and "ac" ends the run.
  EXPECT_EQ(Ids(result), (std::vector<int64_t>{1, 2, 3}));
  FreeResult(&result);
}

}  // namespace
