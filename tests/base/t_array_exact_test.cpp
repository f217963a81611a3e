// An array started in a block of exactly its size (SetCountExact): Widen
// gives it the usual room, after which every growing and shrinking road
// works as on any array. The sanitizer catches a write past the block.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/t_array.h"
#include "support/alloc_fault.h"

namespace t_array_exact_test {

void ExpectSequence(const TArray<uint64_t>& a, uint64_t count) {
  ASSERT_EQ(a.count, count);
  for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(a[i], i) << i;
}

TEST(TArrayExactTest, BlockIsExactThenGrowsThroughStepsAfterWiden) {
  // Sizes below, at and past a step of 16, and past 256 where steps widen.
  for (uint64_t n : {1u, 3u, 15u, 16u, 17u, 300u}) {
    SCOPED_TRACE(n);
    TArray<uint64_t> a;
    EXPECT_EQ(RequestedSizes([&] { ASSERT_EQ(a.SetCountExact(n), 0); }),
              std::vector<size_t>{n * 8});
    for (uint64_t i = 0; i < n; ++i) a[i] = i;
    ASSERT_EQ(a.Widen(), 0);
    for (uint64_t i = n; i < n + 600; ++i) ASSERT_EQ(a.Append(i), 0);
    ExpectSequence(a, n + 600);
  }
}

TEST(TArrayExactTest, ShrinkingBeforeWidenStaysInsideTheBlock) {
  TArray<uint64_t> a;
  ASSERT_EQ(a.SetCountExact(17), 0);
  for (uint64_t i = 0; i < 17; ++i) a[i] = i;
  // 17 -> 16 crosses a step border (the block becomes 16), 16 -> 14 does not.
  for (int k = 0; k < 3; ++k) a.Erase(a.count - 1);
  ASSERT_EQ(a.Widen(), 0);
  ASSERT_EQ(a.InsertAt(0, 99), 0);
  a.Erase(0);
  for (uint64_t i = 14; i < 40; ++i) ASSERT_EQ(a.Append(i), 0);
  ExpectSequence(a, 40);
}

TEST(TArrayExactTest, EmptyAndRefusedCounts) {
  TArray<uint64_t> a;
  EXPECT_TRUE(RequestedSizes([&] { ASSERT_EQ(a.SetCountExact(0), 0); }).empty());
  ASSERT_EQ(a.Widen(), 0);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.SetCountExact(kMaxArrayCount + 1), 5);
  {
    ScopedAllocFault fault;
    EXPECT_EQ(a.SetCountExact(4), 5);
  }
  EXPECT_EQ(a.count, 0u);
  ASSERT_EQ(a.SetCountExact(3), 0);
  for (uint64_t i = 0; i < 3; ++i) a[i] = i;
  {
    ScopedAllocFault fault;
    EXPECT_EQ(a.Widen(), 5);
  }
  ExpectSequence(a, 3);  // unchanged by the refused Widen
}

}  // namespace t_array_exact_test
