/*
 * Exercises the array templates by watching both contents and memory traffic: RequestedSizes
 * returns the byte sizes asked for while its lambda runs, and ScopedAllocFault makes requests fail
 * for the length of its scope. Calls report 0 on success and 5 when memory or the count is
 * refused, and a refused call must leave count and elements as they were. The sorted array builds
 * on the same storage, with Find supplying the position that InsertAt needs to keep the order. The
 * entry and bucket arrays add ownership, so shrinking them has to free what the dropped elements
 * hold.
 */
#include "base/t_array.h"

#include <gtest/gtest.h>

#include "support/alloc_fault.h"
#include "base/str_entry_array.h"
#include "base/t_sorted_key_array.h"

namespace {

// Elements are 8 bytes, so one step of 16 is 128 bytes. Count 17 needs a second step (256 bytes),
// and going back to 16 gives it up again.
TEST(TArrayTest, CapacityGrowsAndShrinksInStepsOf16) {
  TArray<uint64_t> a;
  EXPECT_EQ(RequestedSizes([&] { ASSERT_EQ(a.SetCount(1), 0); }), std::vector<size_t>{128});
  EXPECT_TRUE(RequestedSizes([&] { ASSERT_EQ(a.SetCount(16), 0); }).empty());
  EXPECT_EQ(RequestedSizes([&] { ASSERT_EQ(a.SetCount(17), 0); }), std::vector<size_t>{256});
  EXPECT_EQ(RequestedSizes([&] { ASSERT_EQ(a.SetCount(16), 0); }), std::vector<size_t>{128});
  ASSERT_EQ(a.SetCount(0), 0);
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(a.data, nullptr);  // a 0-byte reallocation frees on the process heap
}

TEST(TArrayTest, AppendReallocatesOnlyAtMultiplesOf16) {
  TArray<uint64_t> a;
  for (uint64_t i = 0; i < 16; ++i) ASSERT_EQ(a.Append(i), 0);
  EXPECT_EQ(RequestedSizes([&] { ASSERT_EQ(a.Append(16), 0); }), std::vector<size_t>{256});
  EXPECT_TRUE(RequestedSizes([&] { ASSERT_EQ(a.Append(17), 0); }).empty());
  {
    for (uint64_t i = 18; i < 32; ++i) ASSERT_EQ(a.Append(i), 0);
    ScopedAllocFault fault;
    // With 32 elements the block is exactly full, so this Append has to reallocate and meets the
    // fault.
    EXPECT_EQ(a.Append(32), 5);
  }
  EXPECT_EQ(a.count, 32u);
  for (uint64_t i = 0; i < 32; ++i) EXPECT_EQ(a[i], i);
  a.Free();
  ASSERT_EQ(a.Append(7), 0);  // behaves as on a new array
  EXPECT_EQ(a.count, 1u);
  EXPECT_EQ(a[0], 7u);
}

// Past 256 elements the step is an eighth of the count's highest power of
// two: appends reallocate a logarithmic number of times.
TEST(TArrayTest, LargeArraysGrowGeometrically) {
  // Pairs of count and expected capacity. For 257 the highest power of two is 256 and the step 32,
  // giving 288; for 1000 it is 512 and 64, giving 1024.
  const uint64_t steps[][2] = {{0, 0},     {1, 16},    {256, 256},   {257, 288},
                               {300, 320}, {513, 576}, {1000, 1024}, {1025, 1152}};
  for (const auto& step : steps) EXPECT_EQ(ArrayCapacity(step[0]), step[1]) << step[0];
  TArray<uint64_t> a;
  std::vector<size_t> sizes = RequestedSizes([&] {
    for (uint64_t i = 0; i < 100000; ++i) ASSERT_EQ(a.Append(i), 0);
  });
  // About 85 are expected: 16 steps up to 256, 8 for each of the eight doublings up to 65536, then
  // 5 steps of 8192.
  EXPECT_LT(sizes.size(), 100u);  // steps of 16 alone would take 6250
  for (uint64_t i = 0; i < a.count; ++i) ASSERT_EQ(a[i], i);
  ASSERT_EQ(a.SetCount(300), 0);  // shrinking follows the same rule
  EXPECT_EQ(a[299], 299u);
}

TEST(TArrayTest, InsertAndRemoveOwnedRecords) {
  struct Record {
    int value;
  };
  TArray<Record*> a;
  ASSERT_EQ(a.Append(new Record{1}), 0);
  ASSERT_EQ(a.Append(new Record{3}), 0);
  ASSERT_EQ(a.InsertAt(1, new Record{2}), 0);
  ASSERT_EQ(a.InsertAt(3, new Record{4}), 0);  // the end position appends
  ASSERT_EQ(a.count, 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i]->value, i + 1);
  // Nothing in this test deletes a record, so it relies on RemoveAt to release it as well as to
  // close the gap.
  a.RemoveAt(0);
  ASSERT_EQ(a.count, 3u);
  EXPECT_EQ(a[0]->value, 2);
  while (a.count > 0) a.RemoveAt(a.count - 1);
}

// Numeric keys, as the full-text content entries use.
class NumberArray : public TSortedKeyArray<uint64_t*, uint64_t> {
 public:
  void GetKey(uint64_t* key, uint64_t* entry) const override { *key = *entry; }
  // Compares instead of subtracting, because an unsigned difference wraps: 1 - 3 would be a huge
  // positive number.
  int CompareKeys(const uint64_t& a, const uint64_t& b) const override {
    return a > b ? 1 : a < b ? -1 : 0;
  }
};

// On a miss, Find returns null and the index where the key belongs: 4 in {1, 3, 5} gives 2, the
// place 5 now holds.
TEST(TSortedKeyArrayTest, FindGivesEntryOrInsertionPosition) {
  uint64_t values[] = {1, 3, 5};
  NumberArray a;
  for (auto& v : values) ASSERT_EQ(a.Append(&v), 0);
  struct Case {
    uint64_t key;
    uint64_t* entry;
    uint64_t position;
  };
  const Case cases[] = {{0, nullptr, 0}, {6, nullptr, 3},    {5, &values[2], 2},
                        {3, &values[1], 1}, {4, nullptr, 2}, {2, nullptr, 1},
                        {1, &values[0], 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // 99 is no possible answer here, so a Find that leaves the position unwritten is noticed.
    uint64_t position = 99;
    EXPECT_EQ(a.Find(c.key, &position), c.entry);
    EXPECT_EQ(position, c.position);
  }
  NumberArray one;
  ASSERT_EQ(one.Append(&values[1]), 0);
  uint64_t position = 99;
  EXPECT_EQ(one.Find(3, &position), &values[1]);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(NumberArray().Find(3), nullptr);
}

// The first three values show the path: 8 goes to 0, 2 to 0 before it, and 6 to 1 between them.
// The keys are distinct, which allows the strict comparison at the end.
TEST(TSortedKeyArrayTest, InsertionThroughFindKeepsOrder) {
  uint64_t values[] = {8, 2, 6, 4, 9, 1, 7};
  NumberArray a;
  for (auto& v : values) {
    uint64_t position = 0;
    ASSERT_EQ(a.Find(v, &position), nullptr);
    ASSERT_EQ(a.InsertAt(position, &v), 0);
  }
  for (uint64_t i = 1; i < a.count; ++i) EXPECT_LT(*a[i - 1], *a[i]);
}

TEST(StrEntryArrayTest, ResizeClearsNewEntriesAndFreesDroppedNames) {
  StrEntryArray entries;
  ASSERT_EQ(entries.Resize(2), 0);
  entries.data[0].name.AssignText("zero");
  entries.data[1].name.AssignText("one");
  int marker = 0;
  // The value points at a local variable, so dropping this entry later may free its name but not
  // its value.
  entries.data[1].value = &marker;
  ASSERT_EQ(entries.Resize(3), 0);
  EXPECT_STREQ(entries.data[0].name.Text(), "zero");
  EXPECT_EQ(entries.data[1].value, &marker);
  EXPECT_EQ(entries.data[2].name.length, 0u);
  EXPECT_EQ(entries.data[2].value, nullptr);
  ASSERT_EQ(entries.Resize(1), 0);  // "one" is freed, as ASan checks
  EXPECT_EQ(entries.count, 1u);

  // Each bucket is itself an entry array, so shrinking must reach the names inside the dropped
  // bucket 3.
  BucketArray buckets;
  ASSERT_EQ(buckets.Resize(4), 0);
  ASSERT_EQ(buckets.data[3].Resize(2), 0);
  buckets.data[3].data[1].name.AssignText("dropped with its bucket");
  ASSERT_EQ(buckets.Resize(2), 0);
  EXPECT_EQ(buckets.count, 2u);
}

}  // namespace

// 2^61 elements of 8 bytes make 2^64 bytes, which wraps to 0 in 64 bits, the size that frees the
// block. The count therefore has to be refused before any size is computed from it.
TEST(TArrayTest, CountsWhoseBytesCannotBeHeldAreRefused) {
  TArray<uint64_t> a;
  ASSERT_EQ(a.SetCount(3), 0);
  a[0] = 7;
  for (uint64_t n : {kMaxArrayCount + 1, uint64_t{1} << 32, uint64_t{1} << 61, UINT64_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(a.SetCount(n), 5);
    EXPECT_EQ(a.count, 3u);
    EXPECT_EQ(a[0], 7u);
  }
}
