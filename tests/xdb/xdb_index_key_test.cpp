/*
 * Fixes the order, equality, resizing and copying of index keys that hold several values, and the
 * treatment of repeats by the sorted containers for references, ids and block numbers. Key cases
 * are lists of setter closures that MakeKey runs over a key sized to fit, so one table can mix
 * integers, reals, texts and nulls. Tests that compare keys load the lower-case map first. Failed
 * allocations are forced inside a scope to show that status 5 leaves the old contents in place.
 */
#include "xdb/xdb_index_key.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/wide_lower_case_map.h"
#include "support/alloc_fault.h"
#include "xdb/keyed_t_array.h"
#include "xdb/sorted_id_set.h"
#include "xdb/xdb_index_def.h"

namespace {

using Fill = std::function<void(BmVariant*)>;

Fill Int(int64_t v) {
  return [v](BmVariant* x) { x->SetInteger(v); };
}
Fill Real(double v) {
  return [v](BmVariant* x) { x->SetReal(v); };
}
// The closure keeps the pointer and not the characters, so the text must outlive it. The callers
// pass literals.
Fill Text(const char* v) {
  return [v](BmVariant* x) { x->SetText(v); };
}
Fill Null() {
  return [](BmVariant* x) { x->SetNull(); };
}

// SetCount has to come first, because the setters write into slots that must exist. An empty list
// gives a key of count 0.
void MakeKey(XdbIndexKey* key, const std::vector<Fill>& values) {
  ASSERT_EQ(0, key->SetCount(values.size()));
  for (size_t i = 0; i < values.size(); ++i) values[i](&key->values[i]);
}

// Reduces a result to -1, 0 or 1, so that the tests depend on the sign of Compare and not on its
// size.
int Sign(int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

TEST(XdbIndexKeyTest, OrderOfKeys) {
  struct Case {
    const char* name;
    std::vector<Fill> a;
    std::vector<Fill> b;
    bool ignore_case;
    int sign;
  };
  // The count decides before any value does: {99} sorts before {1, 2}. Texts sort before integers,
  // so 10 against "9" gives 1. Compare isn't symmetric for empty text and null: with the text on
  // the left it gives 0, the other way round -1. Swapping the arguments is therefore not the same
  // as negating the result.
  const Case cases[] = {
      {"fewer values first", {Int(99)}, {Int(1), Int(2)}, false, -1},
      {"fewer values first, texts", {Text("zzz")}, {Text("a"), Text("a")}, true, -1},
      {"two empty keys", {}, {}, false, 0},
      {"case ignored", {Text("abc")}, {Text("ABC")}, true, 0},
      {"byte order", {Text("a")}, {Text("B")}, false, 1},
      {"prefix first", {Text("ab")}, {Text("abc")}, false, -1},
      {"integer and real", {Int(2)}, {Real(2.0)}, false, 0},
      {"text before integer", {Int(10)}, {Text("9")}, false, 1},
      {"empty text on the left equals null", {Text("")}, {Null()}, false, 0},
      {"null on the left does not", {Null()}, {Text("")}, false, -1},
      {"second value decides", {Int(1), Text("b")}, {Int(1), Text("a")}, false, 1},
  };
  ASSERT_EQ(0, LoadLowerCaseMapping());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XdbIndexKey a;
    XdbIndexKey b;
    MakeKey(&a, c.a);
    MakeKey(&b, c.b);
    XdbIndexDef def;
    def.ignore_case = c.ignore_case;
    EXPECT_EQ(c.sign, Sign(XdbIndexKey::Compare(a, b, def)));
  }
}

TEST(XdbIndexKeyTest, CaseSensitiveEqualsIsStricterThanCompare) {
  ASSERT_EQ(0, LoadLowerCaseMapping());
  XdbIndexKey empty_text;
  XdbIndexKey null;
  MakeKey(&empty_text, {Text("")});
  MakeKey(&null, {Null()});
  XdbIndexDef sensitive;
  XdbIndexDef ignoring;
  ignoring.ignore_case = true;
  // For this pair Compare gives 0 while the case-sensitive Equals says false, so a zero from
  // Compare can't stand in for Equals.
  EXPECT_EQ(0, XdbIndexKey::Compare(empty_text, null, sensitive));
  EXPECT_FALSE(XdbIndexKey::Equals(empty_text, null, sensitive));
  EXPECT_TRUE(XdbIndexKey::Equals(empty_text, null, ignoring));

  XdbIndexKey upper;
  XdbIndexKey lower;
  MakeKey(&upper, {Text("ABC")});
  MakeKey(&lower, {Text("abc")});
  EXPECT_TRUE(XdbIndexKey::Equals(upper, lower, ignoring));
  EXPECT_FALSE(XdbIndexKey::Equals(upper, lower, sensitive));
  XdbIndexKey longer;
  MakeKey(&longer, {Text("ABC"), Int(1)});
  // The first values match, but keys of different counts are not equal.
  EXPECT_FALSE(XdbIndexKey::Equals(upper, longer, sensitive));
}

TEST(XdbIndexKeyTest, CountAndCopy) {
  XdbIndexKey key;
  MakeKey(&key, {Text("first"), Int(7)});
  // Growing from 2 to 3 values keeps the first two and leaves the new slot undefined.
  ASSERT_EQ(0, key.SetCount(3));
  EXPECT_STREQ("first", key.values[0].text.Text());
  EXPECT_EQ(kKindUndefined, key.values[2].kind);
  XdbIndexKey copy;
  ASSERT_EQ(0, copy.Assign(key));
  // Changing the source after Assign shows that the copy has its own text.
  key.values[0].SetText("changed");
  EXPECT_STREQ("first", copy.values[0].text.Text());
  EXPECT_EQ(7, copy.values[1].integer);
  {
    ScopedAllocFault fault;
    EXPECT_EQ(5, key.SetCount(10));
    EXPECT_EQ(5, key.Assign(copy));
  }
  // Both failed calls must leave the key as it was, with 3 values and the changed text.
  EXPECT_EQ(3u, key.count);
  EXPECT_STREQ("changed", key.values[0].text.Text());
  ASSERT_EQ(0, key.SetCount(1));
  EXPECT_EQ(1u, key.count);
  key.Clear();
  EXPECT_EQ(0u, key.count);
  EXPECT_EQ(nullptr, key.values);
}

TEST(KeyedTArrayTest, SortsOfRecordReferences) {
  IndexEntryArray refs;
  // The first number of each pair is the id, the second the block.
  const IndexEntry input[] = {{5, 40}, {3, 10}, {5, 20}, {3, 30}, {7, 5}};
  for (const IndexEntry& r : input) ASSERT_EQ(0, refs.Append(r));
  KeyedTArray::SortByBlock(&refs);
  std::vector<uint64_t> blocks;
  for (const IndexEntry& r : refs) blocks.push_back(r.block);
  EXPECT_EQ((std::vector<uint64_t>{5, 10, 20, 30, 40}), blocks);

  // Ids 3 and 5 occur twice, so five references shrink to three. Which block survives for a
  // repeated id isn't checked here.
  KeyedTArray::SortUnique(&refs);
  std::vector<uint64_t> ids;
  for (const IndexEntry& r : refs) ids.push_back(r.id);
  EXPECT_EQ((std::vector<uint64_t>{3, 5, 7}), ids);

  IndexEntryArray none;
  KeyedTArray::SortUnique(&none);
  EXPECT_EQ(0u, none.count);
}

TEST(SortedIdSetTest, InsertKeepsOrderAndReportsRepeats) {
  SortedIdSet set;
  bool inserted = false;
  for (uint64_t v : {9u, 2u, 5u}) {
    ASSERT_EQ(0, set.Insert(v, &inserted));
    EXPECT_TRUE(inserted);
  }
  // A repeat is no error: the status stays 0 and the flag alone tells that nothing was added.
  ASSERT_EQ(0, set.Insert(5, &inserted));
  EXPECT_FALSE(inserted);
  EXPECT_EQ(3u, set.values.count);
  EXPECT_EQ(2u, set.values[0]);
  EXPECT_EQ(9u, set.values[2]);

  // A set that cannot grow says so, and does not claim the value.
  for (uint64_t v = 10; set.values.count < 16; ++v) ASSERT_EQ(0, set.Insert(v, &inserted));
  {
    // The set now holds 16 values, and one more needs memory that this scope refuses.
    ScopedAllocFault fault;
    EXPECT_EQ(5, set.Insert(100, &inserted));
  }
  // The last successful insert had set the flag to true, so the failed one must have cleared it.
  EXPECT_FALSE(inserted);
  EXPECT_FALSE(set.Contains(100));
}

TEST(SortedIdSetTest, BlockNumbersKeepRepeats) {
  TArray<uint64_t> numbers;
  // Unlike the id set, this list keeps both 4s: 4, 1, 4, 3 becomes 1, 3, 4, 4.
  for (uint64_t v : {4u, 1u, 4u, 3u}) ASSERT_EQ(0, InsertSortedBlockNumber(&numbers, v));
  EXPECT_EQ((std::vector<uint64_t>{1, 3, 4, 4}),
            std::vector<uint64_t>(numbers.begin(), numbers.end()));
}
