/*
 * Pins how a growable byte block manages its memory: steps of 8 KB while small, doubling when
 * large, and exact sizes on request. Written bytes are then handed to a string without a copy, or
 * copied between blocks. Scopes with failing allocations show what survives a failed step in each
 * case. The end covers a variant that only counts bytes and an array that owns its blocks.
 */
#include "base/bm_block.h"

#include <gtest/gtest.h>

#include <string>

#include "support/alloc_fault.h"
#include "text_bytes.h"

namespace {

TEST(BmBlockTest, GrowsInSteps) {
  struct Case {
    std::vector<uint64_t> writes;
    uint64_t capacity;
  };
  // Capacity is the total rounded up to a multiple of 8192, however the writes are split: 8000 +
  // 193 = 8193 needs 16384. A write of zero bytes allocates nothing.
  const Case cases[] = {
      {{1}, 8192},         {{8192}, 8192},       {{8193}, 16384},
      {{8000, 192}, 8192}, {{8000, 193}, 16384}, {{0}, 0},
  };
  const std::string bytes(20000, 'g');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writes[0]);
    BmBlock block;
    uint64_t total = 0;
    for (uint64_t n : c.writes) {
      // Starts at a value no case writes, so a call that leaves the count untouched is noticed,
      // even for zero bytes.
      uint64_t count = 99;
      ASSERT_EQ(block.Write(bytes.data(), n, &count), 0);
      EXPECT_EQ(count, n);
      total += n;
    }
    EXPECT_EQ(block.size, total);
    EXPECT_EQ(block.capacity, c.capacity);
  }
}

// Past 64 KB a block doubles its capacity: many small writes
// reallocate a logarithmic number of times and keep every byte in order.
TEST(BmBlockTest, LargeBlocksDouble) {
  BmBlock block;
  std::string expected;
  // The text comes to 588,890 bytes, which is where the 72 steps mentioned below come from.
  for (int i = 0; i < 100000; ++i) expected += std::to_string(i) + ",";
  std::vector<size_t> sizes = RequestedSizes([&] {
    // 7 does not divide 8192, so writes also straddle the points where the block grows.
    for (size_t at = 0; at < expected.size(); at += 7) {
      uint64_t count = 0;
      uint64_t n = std::min<size_t>(7, expected.size() - at);
      ASSERT_EQ(block.Write(expected.data() + at, n, &count), 0);
    }
  });
  EXPECT_EQ(Bytes(block), expected);
  // Guards the index 8 used below. Entries 0 to 7 are the steps from 8192 to 65536, and entry 8 is
  // the first doubling.
  ASSERT_GT(sizes.size(), 8u);
  EXPECT_LT(sizes.size(), 30u);  // 8 KB steps alone would take 72
  EXPECT_EQ(sizes[7], 65536u);   // small blocks keep the 8 KB steps
  EXPECT_EQ(sizes[8], 131072u);
  EXPECT_GE(block.capacity, block.size);
}

TEST(BmBlockTest, SetSizeAndReserveAllocateExactly) {
  BmBlock block;
  ASSERT_EQ(block.SetSize(10), 0);
  EXPECT_EQ(block.size, 10u);
  EXPECT_EQ(block.capacity, 10u);
  uint64_t count = 0;
  ASSERT_EQ(block.Write("x", 1, &count), 0);
  // The 11 bytes no longer fit in the exact 10, so Write goes back to its 8 KB steps.
  EXPECT_EQ(block.capacity, 8192u);
  ASSERT_EQ(block.SetSize(3), 0);  // shrinking keeps the allocation
  EXPECT_EQ(block.capacity, 8192u);
  // Reserve counts from the current size, not from the capacity: 3 + 10000 = 10003. The later
  // Reserve(5) needs only 8 bytes and changes nothing.
  ASSERT_EQ(block.Reserve(10000), 0);
  EXPECT_EQ(block.size, 3u);
  EXPECT_EQ(block.capacity, 10003u);
  ASSERT_EQ(block.Reserve(5), 0);
  EXPECT_EQ(block.capacity, 10003u);
}

TEST(BmBlockTest, GrowthFailureLeavesTheBlockAsItWas) {
  BmBlock block;
  uint64_t count = 0;
  ASSERT_EQ(block.Write("abc", 3, &count), 0);
  std::string big(9000, 'b');
  ScopedAllocFault fail;
  EXPECT_EQ(block.Write(big.data(), big.size(), &count), 5);
  // The count still held 3 from the first write, so the failing call has to reset it.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(block.SetSize(9000), 5);
  EXPECT_EQ(block.Reserve(9000), 5);
  EXPECT_EQ(Bytes(block), "abc");
  EXPECT_EQ(block.capacity, 8192u);
}

TEST(BmBlockTest, DetachStrHandsTheBufferOver) {
  BmBlock block;
  uint64_t count = 0;
  ASSERT_EQ(block.Write("abc", 3, &count), 0);
  // Kept to prove below that the string receives this very buffer. The spare capacity leaves room
  // for the terminating zero.
  const uint8_t* buffer = block.data;
  BmStr text = BmStr::FromText("old");
  block.DetachStr(&text);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(text.data), buffer);  // no copy
  EXPECT_EQ(text.length, 3u);
  EXPECT_STREQ(text.Text(), "abc");
  EXPECT_EQ(block.data, nullptr);
  EXPECT_EQ(block.size, 0u);
  EXPECT_EQ(block.capacity, 0u);

  block.DetachStr(&text);  // empty block: one-byte buffer
  ASSERT_NE(text.data, nullptr);
  EXPECT_EQ(text.length, 0u);

  ASSERT_EQ(block.Write("xyz", 3, &count), 0);
  BmStr taken;
  taken.TakeBlock(&block);
  EXPECT_STREQ(taken.Text(), "xyz");
  EXPECT_EQ(block.size, 0u);
}

TEST(BmBlockTest, DetachStrWithoutRoomForTheTerminator) {
  BmBlock block;
  ASSERT_EQ(block.SetSize(4), 0);  // full: the zero byte needs a new allocation
  memcpy(block.data, "full", 4);
  BmStr text = BmStr::FromText("old");
  {
    ScopedAllocFault fail;
    text.TakeBlock(&block);
  }
  // The block records the failure in its own status. The string still loses its old text, so a
  // null data pointer is a possible result of TakeBlock.
  EXPECT_EQ(block.status, 5);
  EXPECT_EQ(text.data, nullptr);
  EXPECT_EQ(text.length, 0u);
  EXPECT_EQ(Bytes(block), "full");  // nothing is lost

  BmBlock empty;
  {
    ScopedAllocFault fail;
    text.TakeBlock(&empty);
  }
  // Even an empty block needs a one-byte buffer for the string, so this can fail too.
  EXPECT_EQ(text.data, nullptr);
}

TEST(BmBlockTest, AssignCopies) {
  BmBlock source;
  uint64_t count = 0;
  ASSERT_EQ(source.Write("abcd", 4, &count), 0);
  BmBlock copy;
  copy.Assign(source);
  EXPECT_EQ(Bytes(copy), "abcd");
  // A copy allocates just the 4 bytes in use, not the 8192 of its source.
  EXPECT_EQ(copy.capacity, 4u);
  BmBlock empty;
  copy.Assign(empty);
  EXPECT_EQ(copy.data, nullptr);
  EXPECT_EQ(copy.capacity, 0u);

  copy.AssignStr(BmStr::FromText("xyz"));
  EXPECT_EQ(Bytes(copy), "xyz");
  EXPECT_EQ(copy.capacity, 3u);
  BmStr longer = BmStr::FromText("longer");
  {
    ScopedAllocFault fail;
    copy.AssignStr(longer);
    copy.Assign(source);
  }
  // Both failed assignments keep the old content, unlike TakeBlock, which empties its target on
  // failure.
  EXPECT_EQ(Bytes(copy), "xyz");
  copy.AssignStr(BmStr());
  EXPECT_EQ(copy.size, 0u);
  EXPECT_EQ(copy.data, nullptr);
}

TEST(BmBlockTest, IsNotReadableAsAStream) {
  BmBlock block;
  char c;
  uint64_t count = 0;
  EXPECT_EQ(block.ReadRaw(&c, 1, &count), 3);
  EXPECT_STREQ(block.GetClassName().Text(), "BmBlock");
}

TEST(BmCounterFileTest, CountsWithoutStoring) {
  BmCounterFile counter;
  uint64_t count = 0;
  ASSERT_EQ(counter.Write("abc", 3, &count), 0);
  // The null pointer shows that the bytes are never looked at. The count is for this call alone,
  // while size adds up both calls.
  ASSERT_EQ(counter.Write(nullptr, 1000000, &count), 0);
  EXPECT_EQ(count, 1000000u);
  EXPECT_EQ(counter.size, 1000003u);
  EXPECT_EQ(counter.data, nullptr);
  EXPECT_STREQ(counter.GetClassName().Text(), "BmBlock");
}

TEST(ResizeBlockArrayTest, OwnsItsBlocks) {
  TArray<BmBlock*> blocks;
  // Growing the array also creates the blocks, so every new slot can be used at once. Shrinking
  // has to delete those it drops.
  ASSERT_EQ(ResizeBlockArray(&blocks, 3), 0);
  ASSERT_EQ(blocks.count, 3u);
  for (BmBlock* b : blocks) {
    ASSERT_NE(b, nullptr);
    uint64_t count = 0;
    ASSERT_EQ(b->Write("z", 1, &count), 0);
  }
  ASSERT_EQ(ResizeBlockArray(&blocks, 1), 0);  // the sanitizer sees any leak
  EXPECT_EQ(blocks.count, 1u);
  ASSERT_EQ(ResizeBlockArray(&blocks, 0), 0);
}

}  // namespace
