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
    EXPECT_EQ(v->object->GetProperty(Atom("id"), &id), 0);
    ids.push_back(id.integer);
  }
  return ids;
}

Ref<TestArray> Records(std::initializer_list<std::pair<int64_t, BmVariant>> id_and_key,
                       const char* key_field) {
  Ref<TestArray> array = NewArray();
  for (const auto& [id, key] : id_and_key) {
    Ref<BmPlainObject> r = NewRecord({{"id", Int(id)}, {key_field, key}});
    array->Add(Obj(r.get()));
  }
  return array;
}

// An array whose primary key is "id".
class KeyedArray : public TestArray {
 public:
  int GetPrimaryKey(uint64_t* atom) override {
    *atom = Atom("id");
    return 0;
  }
};

TEST(KeyedLookupTest, FindByKey) {
  Ref<TestArray> array = Records({{1, Real(1.0)}, {2, Int(2)}}, "n");
  BmObject* found = nullptr;
  ASSERT_EQ(array->FindByKey(Int(1), Atom("n"), &found), 0);  // integer 1 finds real 1.0
  int before = found->RefCount();
  BmVariant id;
  ASSERT_EQ(found->GetProperty(Atom("id"), &id), 0);
  EXPECT_EQ(id.integer, 1);
  EXPECT_EQ(before, 2);  // the array's and the one handed out
  found->Release();
  EXPECT_EQ(array->FindByKey(Int(3), Atom("n"), &found), 4);
  EXPECT_EQ(array->RefCount(), 1);  // the enumerator was released

  ExpectRaised(array->FindByKey(Int(1), Atom("nope"), &found), "Unknown object property: nope");
  Ref<TestArray> empty = NewArray();
  EXPECT_EQ(empty->FindByKey(Int(1), Atom("n"), &found), 4);
  ExpectRaised(empty->FindByKey(Int(1), 0, &found), "Array primary key not defined");

  auto keyed = Ref<KeyedArray>::Adopt(new KeyedArray());
  Ref<BmPlainObject> r = NewRecord({{"id", Int(9)}});
  keyed->Add(Obj(r.get()));
  ASSERT_EQ(keyed->FindByKey(Int(9), 0, &found), 0);
  EXPECT_EQ(found, r.get());
  found->Release();

  Ref<TestArray> mixed = Records({{1, Int(5)}}, "n");
  mixed->Add(Text("not a record"));
  ExpectRaised(mixed->FindByKey(Int(6), Atom("n"), &found), "Array element is not an object");
}

TEST(KeyedLookupTest, FindAllByKey) {
  Ref<TestArray> array = Records({{1, Int(7)}, {2, Int(8)}, {3, Real(7.0)}}, "n");
  VariantArray result;
  ASSERT_EQ(BmObject::FindAllByKey(array.get(), Int(7), Atom("n"), &result), 0);
  EXPECT_EQ(Ids(result), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(result[0]->object->RefCount(), 2);  // the array's and the result's
  ASSERT_EQ(BmObject::FindAllByKey(array.get(), Int(99), Atom("n"), &result), 0);
  EXPECT_EQ(result.count, 2u);
  FreeResult(&result);
}

TEST(KeyedLookupTest, SelectHierSubset) {
  Ref<TestArray> tree = Records({{1, Int(0)}, {2, Int(1)}, {3, Int(1)}, {4, Int(2)}}, "parent");
  VariantArray result;
  ASSERT_EQ(BmObject::SelectHierSubset(tree.get(), Int(1), Atom("parent"), Atom("id"), &result, 0),
            0);
  EXPECT_EQ(Ids(result), (std::vector<int64_t>{2, 3, 4}));
  FreeResult(&result);

  // A chain 0 <- 1 <- 2 ... : descendants down to 17 levels below the key
  // are collected, and the call for the 17th one's children is refused.
  auto chain = [](int length) {
    Ref<TestArray> array = NewArray();
    for (int i = 1; i <= length; ++i) {
      Ref<BmPlainObject> r = NewRecord({{"id", Int(i)}, {"parent", Int(i - 1)}});
      array->Add(Obj(r.get()));
    }
    return array;
  };
  Ref<TestArray> deep = chain(17);
  ExpectRaised(
      BmObject::SelectHierSubset(deep.get(), Int(0), Atom("parent"), Atom("id"), &result, 0),
      "Maximum hierarchy nesting level has been reached");
  EXPECT_EQ(result.count, 17u);  // what was appended stays
  FreeResult(&result);
  Ref<TestArray> fits = chain(16);
  ASSERT_EQ(BmObject::SelectHierSubset(fits.get(), Int(0), Atom("parent"), Atom("id"), &result, 0),
            0);
  EXPECT_EQ(result.count, 16u);
  FreeResult(&result);
}

TEST(KeyedLookupTest, SelectBySortedKey) {
  Ref<TestArray> array = Records(
      {{0, Int(1)}, {1, Int(2)}, {2, Int(2)}, {3, Int(2)}, {4, Int(2)}, {5, Int(2)}, {6, Int(3)}},
      "n");
  uint64_t position = 0;
  ASSERT_EQ(FindSortedKeyPos(array.get(), 7, Atom("n"), Int(2), false, &position), 0);
  EXPECT_EQ(position, 3u);

  VariantArray result;
  ASSERT_EQ(SelectBySortedKey(array.get(), Int(2), Atom("n"), false, &result), 0);
  EXPECT_EQ(Ids(result), (std::vector<int64_t>{2, 1, 3, 4, 5}));
  FreeResult(&result);

  struct Case {
    int64_t key;
    uint64_t position;
  } positions[] = {{0, 0}, {1, 0}, {3, 6}, {4, 7}};
  for (const Case& c : positions) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(FindSortedKeyPos(array.get(), 7, Atom("n"), Int(c.key), false, &position), 0);
    EXPECT_EQ(position, c.position);
  }
  Ref<TestArray> gaps = Records({{0, Int(10)}, {1, Int(20)}, {2, Int(30)}, {3, Int(40)}}, "n");
  ASSERT_EQ(FindSortedKeyPos(gaps.get(), 4, Atom("n"), Int(25), false, &position), 0);
  EXPECT_EQ(position, 2u);
  ASSERT_EQ(SelectBySortedKey(gaps.get(), Int(25), Atom("n"), false, &result), 0);
  EXPECT_EQ(result.count, 0u);

  array->direct = false;
  ExpectRaised(SelectBySortedKey(array.get(), Int(2), Atom("n"), false, &result),
               "Array does not support direct access.");
}

TEST(KeyedLookupTest, SelectBySortedKeyPrefix) {
  ASSERT_EQ(LoadLowerCaseMapping(), 0);  // orders and folds "Abc" beside "abc"
  Ref<TestArray> words = Records(
      {{1, Text("aa")}, {2, Text("ab")}, {3, Text("Abc")}, {4, Text("abd")}, {5, Text("ac")}}, "w");
  VariantArray result;
  ASSERT_EQ(SelectBySortedKeyPrefix(words.get(), BmStr::FromText("ab"), Atom("w"), true, &result),
            0);
  EXPECT_EQ(Ids(result), (std::vector<int64_t>{2, 3, 4}));
  FreeResult(&result);

  UnloadLowerCaseMappingForTest();

  Ref<TestArray> exact =
      Records({{1, Text("ab")}, {2, Text("abc")}, {3, Text("abd")}, {4, Text("ac")}}, "w");
  ASSERT_EQ(SelectBySortedKeyPrefix(exact.get(), BmStr::FromText("ab"), Atom("w"), false, &result),
            0);
  EXPECT_EQ(Ids(result), (std::vector<int64_t>{1, 2, 3}));
  FreeResult(&result);
}

}  // namespace
