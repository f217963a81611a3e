/*
 * Checks how a catalog file hands out, frees, reads and writes its numbered blocks. Most tests
 * build a layout on a file that holds just block 0, make their calls, and compare the free list,
 * the block table, the two dirty flags and the size on disk, which have to move together. Block k
 * starts at byte k * kB, and block 0 is not open to freeing or reading as a data block. The last
 * two tests forge the stored free list and data map and expect the loader to refuse what breaks
 * their rules.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "base/bm_block.h"
#include "xdb_fixture.h"

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// Copies the free list into plain pairs so that whole lists compare with ==. The order is kept, so
// an expected list also checks that the ranges stay sorted by block number.
Ranges FreeRanges(const XdbStorage& storage) {
  Ranges ranges;
  for (const XdbFreeRange& range : storage.free_list) ranges.emplace_back(range.first, range.count);
  return ranges;
}

}  // namespace

class XdbBlocksTest : public XdbFileTest {
 protected:
  // Blocks 1 .. n appended, then the given ranges freed.
  void Layout(uint64_t n, const Ranges& freed) {
    uint64_t first = 0;
    ASSERT_OK(storage_->AllocBlocks(n, &first));
    // Holds just on a file with block 0 alone; the block numbers expected by the tests build on
    // it.
    ASSERT_EQ(1u, first);
    for (auto [at, count] : freed) ASSERT_OK(storage_->FreeBlocks(at, count));
    // The set-up marks these itself. Cleared here, a 1 seen later comes from the call under test.
    storage_->header_dirty = 0;
    storage_->free_list_dirty = 0;
  }
  // Asks the file system, not the block table, so a test sees whether the file itself grew or was
  // cut.
  uint64_t FileSize() const {
    struct stat st {};
    stat(path_.c_str(), &st);
    return static_cast<uint64_t>(st.st_size);
  }
};

TEST_F(XdbBlocksTest, AllocTakesTheFirstRangeLargeEnoughElseAppends) {
  Layout(12, {{2, 2}, {6, 5}});
  ASSERT_EQ((Ranges{{2, 2}, {6, 5}}), FreeRanges(*storage_));
  uint64_t first = 0;
  // Blocks 2-3 are too few for three, so the range at 6 gives its front: 6-8 are taken and 9-10
  // stay free.
  ASSERT_OK(storage_->AllocBlocks(3, &first));
  EXPECT_EQ(6u, first);
  EXPECT_EQ((Ranges{{2, 2}, {9, 2}}), FreeRanges(*storage_));
  EXPECT_EQ(1, storage_->free_list_dirty);
  // Reusing free blocks leaves the block count as it was, so the header needs no new write.
  EXPECT_EQ(0, storage_->header_dirty);

  // Both ranges now hold two blocks. The file has blocks 0-12, so the new ones are 13-15 and the
  // table counts 16.
  ASSERT_OK(storage_->AllocBlocks(3, &first));
  EXPECT_EQ(13u, first);
  EXPECT_EQ(16u, storage_->block_table.count);
  // The file grows at the allocation, before any of the new blocks is written.
  EXPECT_EQ(16 * kB, FileSize());
  EXPECT_EQ(1, storage_->header_dirty);

  ASSERT_OK(storage_->AllocBlocks(2, &first));  // an exact fit removes the range
  EXPECT_EQ(2u, first);
  EXPECT_EQ((Ranges{{9, 2}}), FreeRanges(*storage_));
  EXPECT_EQ(3, storage_->AllocBlocks(0, &first));
}

TEST_F(XdbBlocksTest, FreeMergesWithItsNeighbours) {
  struct Case {
    const char* name;
    Ranges before;
    uint64_t first;
    uint64_t count;
    Ranges after;
  };
  // In "both", the range 2-3 ends where 4-5 starts, and 4-5 ends where 6-7 starts, so one range of
  // six blocks is left. In "first", 1-2 ends before 6 and stays apart, but has to go in front.
  const Case cases[] = {
      {"both", {{2, 2}, {6, 2}}, 4, 2, {{2, 6}}},
      {"before", {{2, 2}, {8, 1}}, 4, 2, {{2, 4}, {8, 1}}},
      {"after", {{2, 2}, {6, 2}}, 5, 1, {{2, 2}, {5, 3}}},
      {"alone", {{2, 1}}, 5, 2, {{2, 1}, {5, 2}}},
      {"first", {{6, 1}}, 1, 2, {{1, 2}, {6, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file for each case, so that Layout finds block 0 alone again.
    ASSERT_OK(storage_->CreateNewFile());
    Layout(10, c.before);
    ASSERT_OK(storage_->FreeBlocks(c.first, c.count));
    EXPECT_EQ(c.after, FreeRanges(*storage_));
    EXPECT_EQ(1, storage_->free_list_dirty);
    // Ten blocks and block 0. No case frees block 10, so the file must not be cut.
    EXPECT_EQ(11u, storage_->block_table.count);
  }
}

TEST_F(XdbBlocksTest, FreeingTheEndCutsTheFile) {
  Layout(10, {{5, 3}});
  // A mark in the last block that stays, to show that the cut keeps the entries before it.
  storage_->block_table[4].used = 77;
  // Blocks 8-10 reach the end and touch the free range 5-7, so both go and blocks 0-4 remain. A
  // free range left at the end would name blocks the file no longer has.
  ASSERT_OK(storage_->FreeBlocks(8, 3));
  EXPECT_TRUE(FreeRanges(*storage_).empty());
  EXPECT_EQ(5u, storage_->block_table.count);
  EXPECT_EQ(77u, storage_->block_table[4].used);
  EXPECT_EQ(5 * kB, FileSize());
  EXPECT_EQ(1, storage_->header_dirty);
  EXPECT_EQ(1, storage_->free_list_dirty);

  // Without a free range before them only the blocks themselves go.
  ASSERT_OK(storage_->FreeBlocks(4, 1));
  EXPECT_EQ(4u, storage_->block_table.count);
  EXPECT_EQ(4 * kB, FileSize());
}

TEST_F(XdbBlocksTest, BadRangesAreRefused) {
  Layout(4, {});
  EXPECT_EQ(3, storage_->FreeBlocks(2, 0));
  EXPECT_EQ(3, storage_->FreeBlocks(0, 1));
  // Block 4 exists but block 5 does not: a range partly past the end is refused whole.
  EXPECT_EQ(3, storage_->FreeBlocks(4, 2));
  EXPECT_TRUE(FreeRanges(*storage_).empty());
  // Freeing blocks that are free already.
  ASSERT_OK(storage_->FreeBlocks(2, 1));
  EXPECT_EQ(3, storage_->FreeBlocks(2, 1));
  // Block 1 is in use and block 2 is free; one free block in the range is enough to refuse it.
  EXPECT_EQ(3, storage_->FreeBlocks(1, 2));
  EXPECT_EQ(3, storage_->FreeBlocks(2, 3));  // to the end of the file
  EXPECT_EQ(5u, storage_->block_table.count);
  EXPECT_EQ((Ranges{{2, 1}}), FreeRanges(*storage_));
}

TEST_F(XdbBlocksTest, BlockMarkersAreChecked) {
  Layout(2, {});
  BmBlock block;
  ASSERT_OK(block.SetSize(kB));
  memset(block.data, 0, kB);
  EXPECT_EQ(3, storage_->WriteBlock(1, block.data));  // no marker
  block.data[0] = kXdbBlockMarker;
  block.data[1] = kXdbDataBlock;
  // A value in the last byte shows that the block is stored to its end.
  block.data[kB - 1] = 0x5A;
  ASSERT_OK(storage_->WriteBlock(2, block.data));
  EXPECT_EQ(3, storage_->WriteBlock(3, block.data));  // past the end
  BmBlock back;
  ASSERT_OK(back.SetSize(kB));
  ASSERT_OK(storage_->ReadBlock(2, kXdbDataBlock, back.data));
  EXPECT_EQ(0x5A, back.data[kB - 1]);
  // The marker is right but the type is not the one asked for.
  EXPECT_EQ(3, storage_->ReadBlock(2, kXdbChainFirst, back.data));
  EXPECT_EQ(3, storage_->ReadBlock(1, kXdbFreeBlock, back.data));  // zeros, no marker
  EXPECT_EQ(3, storage_->ReadBlock(0, kXdbFreeBlock, back.data));
}

// Reads are copies out of a mapping of the file: every write before a
// read shows in it, through the storage or beside it, as the file grows
// past the mapping (a little, then by far more) and is cut.
TEST_F(XdbBlocksTest, ReadsFollowWritesAsTheFileGrowsAndIsCut) {
  Layout(4, {});
  BmBlock block;
  BmBlock back;
  ASSERT_OK(block.SetSize(kB));
  ASSERT_OK(back.SetSize(kB));
  // Byte i is seed + i * 13, cut to 8 bits, so a wrong block, an old version or a shifted copy
  // shows. Marker and type replace the first two bytes, which is why the comparison starts at 2.
  auto write = [&](uint64_t k, uint8_t seed) {
    for (uint64_t i = 0; i < kB; ++i) block.data[i] = static_cast<uint8_t>(seed + i * 13);
    block.data[0] = kXdbBlockMarker;
    block.data[1] = kXdbDataBlock;
    return storage_->WriteBlock(k, block.data);
  };
  auto reads_back = [&](uint64_t k, uint8_t seed) {
    if (int status = storage_->ReadBlock(k, kXdbDataBlock, back.data)) return status;
    for (uint64_t i = 2; i < kB; ++i) {
      // Not a status of the storage, so a failure tells wrong bytes from a refused read.
      if (back.data[i] != static_cast<uint8_t>(seed + i * 13)) return -1;
    }
    return 0;
  };
  ASSERT_OK(write(2, 1));
  ASSERT_OK(reads_back(2, 1));
  ASSERT_NE(nullptr, storage_->file_map);
  ASSERT_OK(write(2, 2));
  EXPECT_OK(reads_back(2, 2));
  // Changes byte 100 of block 2 in the file without the storage knowing; the next read must still
  // see it.
  WriteRaw(2 * kB + 100, std::string(1, static_cast<char>(0xEE)));
  ASSERT_OK(storage_->ReadBlock(2, kXdbDataBlock, back.data));
  EXPECT_EQ(0xEE, back.data[100]);

  uint64_t first = 0;
  ASSERT_OK(storage_->AllocBlocks(1, &first));  // past the mapping, too little to map again
  ASSERT_OK(write(first, 3));
  EXPECT_OK(reads_back(first, 3));
  // Six blocks become 606, so block 605 lies far outside the old mapping and the file has to be
  // mapped again.
  ASSERT_OK(storage_->AllocBlocks(600, &first));
  ASSERT_OK(write(first + 599, 4));
  EXPECT_OK(reads_back(first + 599, 4));
  EXPECT_EQ(storage_->block_table.count * kB, storage_->file_map_bytes);
  ASSERT_OK(storage_->ReadBlock(2, kXdbDataBlock, back.data));  // through the new mapping
  EXPECT_EQ(0xEE, back.data[100]);
  // The byte beside the changed one still has the pattern of seed 2: 2 + 1313 = 1315, which is 35
  // in 8 bits.
  EXPECT_EQ(static_cast<uint8_t>(2 + 101 * 13), back.data[101]);

  // Frees everything from block 3 to the end, which leaves blocks 0-2.
  ASSERT_OK(storage_->FreeBlocks(3, storage_->block_table.count - 3));
  EXPECT_EQ(3u, storage_->block_table.count);
  EXPECT_EQ(3, storage_->ReadBlock(3, kXdbDataBlock, back.data));
  ASSERT_OK(storage_->AllocBlocks(2, &first));
  EXPECT_EQ(3, storage_->ReadBlock(4, kXdbDataBlock, back.data));  // zeros, no marker
  ASSERT_OK(write(4, 5));
  EXPECT_OK(reads_back(4, 5));
  ASSERT_OK(storage_->ReadBlock(2, kXdbDataBlock, back.data));
  EXPECT_EQ(0xEE, back.data[100]);
}

// A file cut short beside the storage: blocks past its end answer the end
// of the data, those before it still read.
TEST_F(XdbBlocksTest, BlocksPastAFileCutBesideTheStorageAreTheEndOfData) {
  Layout(4, {});
  BmBlock block;
  ASSERT_OK(block.SetSize(kB));
  memset(block.data, 0x33, kB);
  block.data[0] = kXdbBlockMarker;
  block.data[1] = kXdbDataBlock;
  ASSERT_OK(storage_->WriteBlock(2, block.data));
  // Blocks 0-2 stay on disk while the block table still counts five. Touching a mapping past the
  // end of its file raises SIGBUS, so the read has to notice the new size first.
  ASSERT_EQ(0, truncate(path_.c_str(), static_cast<off_t>(3 * kB)));
  EXPECT_EQ(7, storage_->ReadBlock(3, kXdbDataBlock, block.data));
  ASSERT_OK(storage_->ReadBlock(2, kXdbDataBlock, block.data));
  EXPECT_EQ(0x33, block.data[kB - 1]);
  EXPECT_EQ(7, storage_->ReadBlock(4, kXdbDataBlock, block.data));
}

TEST_F(XdbBlocksTest, FreeListStreamIsChecked) {
  struct Case {
    const char* name;
    Ranges ranges;
    int status;
  };
  // The loader wants sorted ranges with a gap between them. {2, 2} ends at 4, so {4, 1} belongs in
  // the same range and is refused.
  const Case cases[] = {
      {"sorted, apart", {{2, 2}, {5, 1}}, 0},
      {"adjacent", {{2, 2}, {4, 1}}, 3},
      {"overlapping", {{2, 3}, {4, 1}}, 3},
      {"out of order", {{5, 1}, {2, 1}}, 3},
      {"block 0", {{0, 1}}, 3},
      {"empty range", {{3, 0}}, 3},
      {"past the end", {{6, 9}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK(storage_->CreateNewFile());
    Layout(8, {});
    // Forged: the writer would take the chain's block from these ranges.
    BmBlock stream;
    // The stream is a 4-byte count, then 8 bytes for each range: first block and length,
    // big-endian.
    ASSERT_OK(stream.SetSize(4 + 8 * c.ranges.size()));
    PutBE32(stream.data, c.ranges.size());
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      PutBE32(stream.data + 4 + 8 * i, c.ranges[i].first);
      PutBE32(stream.data + 8 + 8 * i, c.ranges[i].second);
    }
    bool moved = false;
    // The chain's id lands in free_list_id, where ReadFreeList looks for it.
    ASSERT_OK(storage_->WriteChain(0, stream, &moved, &storage_->free_list_id));
    EXPECT_EQ(c.status, storage_->ReadFreeList());
  }
}

TEST_F(XdbBlocksTest, DataMapStreamIsChecked) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> blocks;  // number, used
    int status;
  };
  // A used count must lie between 3 and the block size, else 13; a wrong block number or order
  // gives 3.
  const Case cases[] = {
      {"good", {{2, 3}, {4, 4096}}, 0},      {"used 2", {{2, 2}}, 13},
      {"used above B", {{2, 4097}}, 13},     {"out of order", {{4, 100}, {2, 100}}, 3},
      {"repeated", {{4, 100}, {4, 100}}, 3}, {"past the end", {{40, 100}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK(storage_->CreateNewFile());
    Layout(8, {});
    for (auto [number, used] : c.blocks) {
      ASSERT_OK(storage_->data_blocks.Append(number));
      // Block 40 has no entry in the table, so its used count can't be set here.
      if (number < storage_->block_table.count) storage_->block_table[number].used = used;
    }
    if (c.blocks[0].first == 40) {
      // The writer only reaches listed blocks of the file; forge the stream.
      storage_->data_blocks.Free();
      BmBlock stream;
      // One entry in big-endian: count 1, block 40, used 100 in two bytes.
      const uint8_t bytes[] = {0, 0, 0, 1, 0, 0, 0, 40, 0, 100};
      ASSERT_OK(stream.SetSize(sizeof(bytes)));
      memcpy(stream.data, bytes, sizeof(bytes));
      bool moved = false;
      ASSERT_OK(storage_->WriteChain(0, stream, &moved, &storage_->data_map_id));
    } else {
      ASSERT_OK(storage_->WriteDataMap());
    }
    EXPECT_EQ(c.status, storage_->ReadDataMap());
    if (c.status == 0) {
      EXPECT_EQ(1u, storage_->free_space.count);  // block 2 has room, block 4 is full
      // The key is the room left in the block: 4096 - 3 = 4093.
      EXPECT_EQ(4093u, storage_->free_space.pairs[0].key);
    }
  }
}
