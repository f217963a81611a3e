/*
 * Checks that the storage's state survives being written and opened again. Changes are made
 * directly in the storage's tables, FlushAll writes them to the file, and Reopen replaces the
 * storage with one read from that file. The first test compares snapshots from both sides and then
 * the raw bytes of the blocks. The others make a write fail halfway through this path and ask the
 * storage for its size as a catalog object.
 */
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/bm_block.h"
#include "base/t_file.h"
#include "host/disk_files.h"
#include "util/file_open_flags.h"
#include "xdb_fixture.h"

using XdbRoundTripTest = XdbFileTest;

namespace {

// Plain copies of the storage's state, which stay valid when Reopen replaces the storage they were
// taken from.
struct Snapshot {
  std::vector<uint64_t> data_blocks;
  std::vector<uint64_t> used;
  std::vector<std::pair<uint64_t, uint64_t>> free_ranges;
  std::vector<std::string> names;
  std::vector<uint64_t> ids;
  uint64_t blocks = 0;
  uint64_t records = 0;
};

Snapshot Take(XdbStorage* s) {
  Snapshot shot;
  for (uint64_t number : s->data_blocks) {
    shot.data_blocks.push_back(number);
    shot.used.push_back(s->block_table[number].used);
  }
  for (const XdbFreeRange& r : s->free_list) shot.free_ranges.emplace_back(r.first, r.count);
  // Starts at atom 0, so the reserved entry is compared too.
  for (uint64_t atom = 0; atom < s->names.Count(); ++atom)
    shot.names.push_back(s->names.GetName(atom).Text());
  shot.ids = {s->data_map_id, s->free_list_id, s->names_id, s->names_copy_id,
              s->index_directory_id};
  shot.blocks = s->block_table.count;
  shot.records = s->record_count;
  return shot;
}

}  // namespace

// The layout is blocks 1, 7 and 12 for data, 8 as a continuation, and 2 to 6 and 9 to 11 free,
// with block 0 left to the header.
TEST_F(XdbRoundTripTest, ReopenedFileHoldsTheSameState) {
  uint64_t first = 0;
  ASSERT_OK(storage_->AllocBlocks(12, &first));
  BmBlock image;
  ASSERT_OK(image.SetSize(kB));
  memset(image.data, 0, kB);
  image.data[0] = kXdbBlockMarker;
  const uint64_t used[] = {100, 2000, 4096};
  const uint64_t data[] = {1, 7, 12};
  for (int i = 0; i < 3; ++i) {
    image.data[1] = kXdbDataBlock;
    ASSERT_OK(storage_->WriteBlock(data[i], image.data));
    ASSERT_OK(storage_->data_blocks.Append(data[i]));
    storage_->block_table[data[i]].used = used[i];
  }
  // Block 8 carries on from block 7. It is not appended to data_blocks, which lists only the
  // blocks where data starts.
  image.data[1] = kXdbDataContinuation;
  ASSERT_OK(storage_->WriteBlock(8, image.data));
  ASSERT_OK(storage_->FreeBlocks(2, 5));
  ASSERT_OK(storage_->FreeBlocks(9, 3));
  for (int i = 1; i <= 300; ++i) storage_->names.InternText(("field_" + std::to_string(i)).c_str());
  // The names went straight into the table, so the test sets the mark itself.
  storage_->names_dirty = 1;
  storage_->record_count = 42;

  ASSERT_OK(storage_->FlushAll());
  EXPECT_EQ(1u, storage_->free_list.count);  // the five chains took the rest
  // Storing the free list takes blocks from that same list, so a clear mark shows that the flush
  // ended with the stored list up to date.
  EXPECT_EQ(0, storage_->free_list_dirty);
  EXPECT_EQ(0, storage_->header_dirty);
  Snapshot before = Take(storage_);
  ASSERT_OK(Reopen());
  Snapshot after = Take(storage_);
  EXPECT_EQ(before.data_blocks, after.data_blocks);
  EXPECT_EQ(before.used, after.used);
  EXPECT_EQ(before.free_ranges, after.free_ranges);
  EXPECT_EQ(before.names, after.names);
  EXPECT_EQ(before.ids, after.ids);
  EXPECT_EQ(before.blocks, after.blocks);
  EXPECT_EQ(before.records, after.records);
  EXPECT_EQ(301u, storage_->names.Count());
  EXPECT_STREQ("field_300", storage_->names.GetName(300).Text());

  // Every block after 0 opens with the marker and the type its role asks.
  std::vector<std::string> expected(before.blocks, "");
  // The first byte is the block marker and the second the block type, both in hex. A block that no
  // role below claims keeps its empty string and fails the comparison, so lost blocks are found as
  // well.
  for (uint64_t number : before.data_blocks) expected[number] = "ee02";
  expected[8] = "ee03";
  for (auto [at, count] : before.free_ranges) {
    for (uint64_t k = at; k < at + count; ++k) expected[k] = "ee00";
  }
  for (uint64_t id : {storage_->data_map_id, storage_->free_list_id, storage_->names_id,
                      storage_->names_copy_id, storage_->index_directory_id}) {
    uint64_t length = 0;
    ASSERT_OK(storage_->ReadChainLength(id, &length));
    uint64_t at = XdbChainFirstBlock(id);
    expected[at] = "ee04";
    // A chain lies in consecutive blocks, so its first block and its length give the whole range:
    // one head, then continuations.
    for (uint64_t k = 1; k < XdbChainBlockCount(length, kB); ++k) expected[at + k] = "ee05";
  }
  for (uint64_t k = 1; k < before.blocks; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(expected[k], Xxd(k * kB, 2));
  }
  EXPECT_EQ("", Xxd(before.blocks * kB, 2));  // the file ends with its last block
}

TEST_F(XdbRoundTripTest, FailedWriteKeepsTheOldChainAndTheDirtyMark) {
  // This flush gives the data map a stored chain, whose id must outlast the failed write.
  ASSERT_OK(storage_->FlushAll());
  uint64_t id = storage_->data_map_id;
  uint64_t first = 0;
  ASSERT_OK(storage_->AllocBlocks(1, &first));
  ASSERT_OK(storage_->data_blocks.Append(first));
  storage_->block_table[first].used = 50;
  storage_->data_map_dirty = 1;
  // The same file opened for reading only: every write fails.
  TFile* read_only = nullptr;
  ASSERT_OK(OpenWin32FileStream(storage_->file_path, &read_only, kFileModeRead, 0));
  std::swap(read_only, storage_->file);
  // These checks are EXPECT and not ASSERT because an early return would leave the storage holding
  // the read-only stream.
  EXPECT_NE(0, storage_->WriteDataMap());
  EXPECT_EQ(id, storage_->data_map_id);
  EXPECT_EQ(1, storage_->data_map_dirty);
  // The swap gives the storage its own file back and leaves the read-only stream in the local
  // pointer, to be released.
  std::swap(read_only, storage_->file);
  read_only->Release();
  // The kept dirty mark makes this flush write the map again, now with the new block in it.
  ASSERT_OK(storage_->FlushAll());
  ASSERT_OK(Reopen());
  EXPECT_EQ(1u, storage_->data_blocks.count);
  EXPECT_EQ(50u, storage_->block_table[first].used);
}

TEST_F(XdbRoundTripTest, StorageAnswersAsACatalogObject) {
  storage_->record_count = 7;
  EXPECT_STREQ("XdbStorage", storage_->GetClassName().Text());
  EXPECT_TRUE(storage_->IsArray());
  uint64_t count = 0;
  // The size is the record count, here 7 although no record was stored.
  ASSERT_OK(storage_->GetSize(&count));
  EXPECT_EQ(7u, count);
  // There is no FlushAll before this, so the count has to reach the file in the course of Reopen.
  ASSERT_OK(Reopen());
  ASSERT_OK(storage_->GetSize(&count));
  EXPECT_EQ(7u, count);
}
