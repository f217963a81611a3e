/*
 * Exercises the block chains in which the storage keeps byte streams: a stream is written under an
 * id that combines a stamp with the number of its first block, then read back through that id. The
 * tests check how many blocks a length takes, which ids are refused, and how rewriting an existing
 * chain reuses, frees or moves its blocks. Expected block numbers depend on the order of the
 * writes before them, so inserting or reordering a write shifts the later expectations.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/bm_block.h"
#include "xdb_fixture.h"

using XdbChainTest = XdbFileTest;

TEST_F(XdbChainTest, StreamLengthsTakeTheBlocksOfTheChainFormula) {
  struct Case {
    uint64_t length;
    uint64_t blocks;
  };
  // The lengths sit on both sides of each capacity step: the first block holds 4080 bytes and a
  // later one 4086, so 4080 + 4086 = 8166 still fits two. For 20000, four blocks hold only 16338,
  // so a fifth is needed.
  const Case cases[] = {{1, 1}, {4080, 1}, {4081, 2}, {8166, 2}, {8167, 3}, {20000, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    uint64_t before = storage_->block_table.count;
    BmBlock stream;
    bool moved = false;
    uint64_t id = 0;
    ASSERT_OK(storage_->WriteChain(0, *FillStream(&stream, c.length, 3), &moved, &id));
    EXPECT_TRUE(moved);
    // Nothing is free here, so the new chain starts at the old end of the block table.
    EXPECT_EQ(before, XdbChainFirstBlock(id));
    EXPECT_EQ(before + c.blocks, storage_->block_table.count);
    EXPECT_GE(XdbChainStamp(id), 1u);
    BmBlock back;
    ASSERT_OK(storage_->ReadChain(id, &back));
    ASSERT_EQ(c.length, back.size);
    EXPECT_EQ(0, memcmp(stream.data, back.data, c.length));
    uint64_t length = 0;
    ASSERT_OK(storage_->ReadChainLength(id, &length));
    EXPECT_EQ(c.length, length);
  }
}

TEST_F(XdbChainTest, ForeignOrStaleBlocksAreRejected) {
  BmBlock a;
  BmBlock b;
  bool moved = false;
  uint64_t id_a = 0;
  uint64_t id_b = 0;
  // 5000 bytes need two blocks, so A takes blocks 1 and 2 and B takes 3 and 4; the block numbers
  // used below rely on this.
  ASSERT_OK(storage_->WriteChain(0, *FillStream(&a, 5000, 1), &moved, &id_a));
  ASSERT_OK(storage_->WriteChain(0, *FillStream(&b, 5000, 2), &moved, &id_b));
  BmBlock out;
  EXPECT_EQ(3, storage_->ReadChain(0, &out));
  EXPECT_EQ(3, storage_->ReadChain(id_a ^ (uint64_t{1} << 40), &out));          // another stamp
  EXPECT_EQ(3, storage_->ReadChain(XdbChainId(XdbChainStamp(id_a), 2), &out));  // not a first block
  EXPECT_EQ(3, storage_->ReadChain(XdbChainId(XdbChainStamp(id_a), 90), &out));  // past the end
  // B's continuation block copied over A's names chain B: a format fault.
  WriteRaw(2 * kB, ReadRaw(4 * kB, kB));
  EXPECT_EQ(13, storage_->ReadChain(id_a, &out));
  ASSERT_OK(storage_->ReadChain(id_b, &out));
}

TEST_F(XdbChainTest, EmptyStreamFreesTheChain) {
  BmBlock stream;
  BmBlock empty;
  // Both outputs start with values the call must overwrite, so a call that left them untouched
  // would fail the checks.
  bool moved = true;
  uint64_t id = 99;
  ASSERT_OK(storage_->WriteChain(0, empty, &moved, &id));
  EXPECT_FALSE(moved);
  EXPECT_EQ(0u, id);

  uint64_t keep = 0;
  ASSERT_OK(storage_->WriteChain(0, *FillStream(&stream, 100, 1), &moved, &id));
  ASSERT_OK(storage_->WriteChain(0, stream, &moved, &keep));
  // The same variable is passed as the old id and as the output, which ends up 0 because no chain
  // is left.
  ASSERT_OK(storage_->WriteChain(id, empty, &moved, &id));
  EXPECT_TRUE(moved);
  EXPECT_EQ(0u, id);
  ASSERT_EQ(1u, storage_->free_list.count);
  EXPECT_EQ(1u, storage_->free_list[0].first);
}

TEST_F(XdbChainTest, RewritingReusesTheRunWherePossible) {
  BmBlock stream;
  bool moved = false;
  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t c = 0;
  ASSERT_OK(storage_->WriteChain(0, *FillStream(&stream, 4000, 1), &moved, &a));  // block 1
  ASSERT_OK(storage_->WriteChain(0, stream, &moved, &b));                         // block 2
  ASSERT_OK(storage_->WriteChain(0, stream, &moved, &c));                         // block 3
  BmBlock empty;
  ASSERT_OK(storage_->WriteChain(b, empty, &moved, &b));
  ASSERT_EQ(1u, storage_->free_list.count);

  // Growing by one block into the free block right after it.
  storage_->header_dirty = 0;
  uint64_t grown = 0;
  ASSERT_OK(storage_->WriteChain(a, *FillStream(&stream, 5000, 4), &moved, &grown));
  EXPECT_FALSE(moved);
  EXPECT_EQ(a, grown);
  // The id did not change, so the header needs no rewrite.
  EXPECT_EQ(0, storage_->header_dirty);
  EXPECT_EQ(0u, storage_->free_list.count);
  BmBlock back;
  ASSERT_OK(storage_->ReadChain(grown, &back));
  EXPECT_EQ(0, memcmp(stream.data, back.data, 5000));

  // Shrinking gives the surplus back; the same size rewrites in place.
  ASSERT_OK(storage_->WriteChain(a, *FillStream(&stream, 10, 5), &moved, &grown));
  EXPECT_FALSE(moved);
  EXPECT_EQ(a, grown);
  ASSERT_EQ(1u, storage_->free_list.count);
  // 10 bytes fit in block 1, so block 2, taken by the growth above, is free again.
  EXPECT_EQ(2u, storage_->free_list[0].first);
  ASSERT_OK(storage_->WriteChain(a, stream, &moved, &grown));
  EXPECT_FALSE(moved);

  // Growing with no room after it moves the chain and keeps its stamp.
  uint64_t moved_id = 0;
  // 9000 bytes need three blocks, as two hold 8166. From here the chain must be read through
  // moved_id, since c still names the old first block.
  ASSERT_OK(storage_->WriteChain(c, *FillStream(&stream, 9000, 6), &moved, &moved_id));
  EXPECT_TRUE(moved);
  EXPECT_EQ(XdbChainStamp(c), XdbChainStamp(moved_id));
  ASSERT_OK(storage_->ReadChain(moved_id, &back));
  EXPECT_EQ(0, memcmp(stream.data, back.data, 9000));
}

TEST_F(XdbChainTest, DataMapOfOneBlockHasTheGoldenBytes) {
  uint64_t first = 0;
  // Takes blocks 1 to 5, so the map itself lands in block 6.
  ASSERT_OK(storage_->AllocBlocks(5, &first));
  storage_->block_table[5].used = 300;
  ASSERT_OK(storage_->data_blocks.Append(5));
  ASSERT_OK(storage_->WriteDataMap());
  uint64_t id = storage_->data_map_id;
  ASSERT_EQ(6u, XdbChainFirstBlock(id));
  // Unlike a rewrite in place, the first write of the map yields a new id, which marks the header
  // dirty.
  EXPECT_EQ(1, storage_->header_dirty);
  EXPECT_EQ(0, storage_->data_map_dirty);

  char stamp[9];
  snprintf(stamp, sizeof(stamp), "%08" PRIx64, XdbChainStamp(id));
  std::string expected =
      std::string("ee04") + stamp + "0000000a000000000a00" + "000000010000000501" + "2c";
  // 26 is the 16-byte block header plus a 10-byte payload: count 1, block 5, and 300 used bytes as
  // 012c. The rest of the block must be zero, two hex digits per byte.
  expected += std::string(2 * (kB - 26), '0');
  EXPECT_EQ(expected, Xxd(6 * kB, kB));
}
