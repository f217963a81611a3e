/*
 * Exercises an array of key and value pairs kept in key order by a comparison function the caller
 * supplies. The tests insert, find and remove through that function, counting its calls where the
 * cost of a miss matters, and record allocation sizes to pin when storage grows or shrinks. Status
 * 4 stands for not found and 5 for a failed allocation.
 */
#include "util/sorted_pair_array.h"

#include <vector>

#include <gtest/gtest.h>

#include "support/alloc_fault.h"

namespace {

int gCompares = 0;

// Compares rather than subtracts, as the difference of two unsigned keys would wrap and could not
// give a reliable sign.
int32_t CompareNumbers(const SortedPairArray*, uintptr_t a, uintptr_t b) {
  ++gCompares;
  return a < b ? -1 : a > b ? 1 : 0;
}

std::vector<std::pair<uintptr_t, uintptr_t>> PairList(const SortedPairArray& a) {
  std::vector<std::pair<uintptr_t, uintptr_t>> out;
  for (uint64_t i = 0; i < a.count; ++i) out.emplace_back(a.pairs[i].key, a.pairs[i].value);
  return out;
}

TEST(SortedPairArrayTest, InsertKeepsKeysInOrderAndEqualLastKeysAtTheEnd) {
  SortedPairArray a(&CompareNumbers);
  for (auto [k, v] : {std::pair{5, 50}, {3, 30}, {9, 90}, {3, 31}}) ASSERT_EQ(a.Insert(k, v), 0);
  ASSERT_EQ(a.Insert(9, 91), 0);
  std::vector<uintptr_t> keys;
  for (auto [k, v] : PairList(a)) keys.push_back(k);
  // Duplicate keys are kept, not replaced. The order of the two 3s is left unchecked; only a key
  // equal to the last one is pinned to go behind it.
  EXPECT_EQ(keys, (std::vector<uintptr_t>{3, 3, 5, 9, 9}));
  EXPECT_EQ(a.pairs[4].value, 91u);  // after the existing 9
}

TEST(SortedPairArrayTest, FindMissesWithAtMostTwoComparisons) {
  SortedPairArray a(&CompareNumbers);
  uintptr_t value = 0;
  gCompares = 0;
  EXPECT_EQ(a.Find(1, &value), 4);
  EXPECT_EQ(gCompares, 0);
  for (uintptr_t k : {10, 20, 30, 40}) ASSERT_EQ(a.Insert(k, k * 10), 0);
  // 5 and 50 lie outside 10..40, so two comparisons must settle the miss. 25 falls between stored
  // keys and has no such limit here.
  for (uintptr_t k : {5, 50}) {
    gCompares = 0;
    EXPECT_EQ(a.Find(k, &value), 4);
    EXPECT_LE(gCompares, 2);
  }
  EXPECT_EQ(a.Find(25, &value), 4);
  uint64_t index = 0;
  for (uintptr_t k : {10, 20, 30, 40}) {
    ASSERT_EQ(a.Find(k, &value, &index), 0);
    EXPECT_EQ(value, k * 10);
    EXPECT_EQ(index, k / 10 - 1);
  }
}

TEST(SortedPairArrayTest, RemoveMatchesKeyAndValueTogether) {
  SortedPairArray a(&CompareNumbers);
  ASSERT_EQ(a.Insert(1, 100), 0);
  ASSERT_EQ(a.Insert(2, 200), 0);
  ASSERT_EQ(a.Insert(2, 201), 0);
  ASSERT_EQ(a.Insert(3, 300), 0);
  auto before = PairList(a);
  EXPECT_EQ(a.Remove(2, 100), 4);  // a neighbour holds 100 under another key
  EXPECT_EQ(a.Remove(7, 100), 4);
  // A failed removal must leave the pairs and their order untouched.
  EXPECT_EQ(PairList(a), before);
  EXPECT_EQ(a.Remove(2, 201), 0);
  EXPECT_EQ(PairList(a),
            (std::vector<std::pair<uintptr_t, uintptr_t>>{{1, 100}, {2, 200}, {3, 300}}));
  EXPECT_EQ(a.Remove(2, 200), 0);
  EXPECT_EQ(a.Remove(2, 200), 4);
}

TEST(SortedPairArrayTest, StorageChangesAtMultiplesOf16) {
  SortedPairArray a(&CompareNumbers);
  constexpr size_t kPair = sizeof(SortedPairArray::Pair);
  for (uintptr_t k = 0; k < 16; ++k) ASSERT_EQ(a.Insert(k, k), 0);
  // Growing from 16 to 17 pairs asks for room for 32, and the 18th pair then fits. Going back from
  // 17 to 16 asks for 16 again.
  EXPECT_EQ(RequestedSizes([&] { ASSERT_EQ(a.Insert(16, 16), 0); }),
            std::vector<size_t>{32 * kPair});
  EXPECT_TRUE(RequestedSizes([&] { ASSERT_EQ(a.Insert(17, 17), 0); }).empty());
  EXPECT_TRUE(RequestedSizes([&] { ASSERT_EQ(a.Remove(17, 17), 0); }).empty());
  EXPECT_EQ(RequestedSizes([&] { ASSERT_EQ(a.Remove(16, 16), 0); }),
            std::vector<size_t>{16 * kPair});
  EXPECT_EQ(a.count, 16u);
  {
    ScopedAllocFault fault;
    // With 16 pairs the storage is full, so this insert has to allocate and fails; count and pairs
    // must stay as they were.
    EXPECT_EQ(a.Insert(99, 99), 5);
  }
  EXPECT_EQ(a.count, 16u);
  for (uintptr_t k = 0; k < 16; ++k) {
    // 99 is not among the stored values 0 to 15, so a value left unset would show.
    uintptr_t v = 99;
    ASSERT_EQ(a.Find(k, &v), 0);
    EXPECT_EQ(v, k);
  }
  ASSERT_EQ(a.Resize(0), 0);
  EXPECT_EQ(a.pairs, nullptr);
}

}  // namespace
