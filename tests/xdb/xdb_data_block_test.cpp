// Data blocks on disk and in the cache, and where rows go.
#include <algorithm>
#include <string>
#include <vector>

#include "base/t_file.h"
#include "support/log_capture.h"
#include "xdb/xdb_format.h"
#include "xdb_rows_fixture.h"

namespace {

// Drives a storage object over a real file and checks how rows are laid out in 4096-byte blocks,
// cached, placed, moved and freed. The tests insert records through fixture helpers, then look at
// the storage's own tables (block_table, data_blocks, free_space, free_list) and at raw bytes read
// beside it. Reopen() flushes and loads the file into a fresh storage object, so a check after it
// sees what reached the disk, and block, row and record pointers taken before it must not be used.
// The placement tests start from four blocks with known free space, and the later tests compare
// single-row reads with whole-block reads.
class XdbDataBlockTest : public XdbRowsTest {
 protected:
  // Opens its own handle, so it sees only what the storage has already written out. The result is
  // cut to the bytes actually read, so a range past the end of the file gives a shorter string
  // instead of trailing zeros.
  std::string ReadRaw(uint64_t offset, uint64_t n) const {
    std::string bytes(n, '\0');
    FILE* f = fopen(path_.c_str(), "rb");
    fseek(f, static_cast<long>(offset), SEEK_SET);
    size_t got = fread(bytes.data(), 1, n, f);
    fclose(f);
    bytes.resize(got);
    return bytes;
  }
  // Mode r+b changes bytes in place; a plain write mode would truncate the file first. The storage
  // is not told, so a block that is already cached keeps its old content until it is loaded again.
  void WriteRaw(uint64_t offset, const std::string& bytes) const {
    FILE* f = fopen(path_.c_str(), "r+b");
    fseek(f, static_cast<long>(offset), SEEK_SET);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  uint64_t FileBlocks() const { return std::filesystem::file_size(path_) / kBlock; }
  // Looks at the table entry without loading anything, so asking does not change what is cached.
  bool Cached(uint64_t k) const { return storage_->block_table[k].cached != nullptr; }
};

TEST_F(XdbDataBlockTest, RowSizesDecideTheBlocksOfARun) {
  // Sizes on both sides of each limit. A first block has an 8-byte header and holds 4096 - 8 =
  // 4088 row bytes; each further block of a run has a 10-byte header and holds 4086. So 4088 +
  // 4086 = 8174 still fits two blocks, and 8175 needs a third.
  struct Case {
    uint64_t size;
    uint64_t blocks;
  } cases[] = {{4088, 1}, {4089, 2}, {8174, 2}, {8175, 3}};
  int64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    IndexEntry ref = Insert(RecordOfRowSize(id++, c.size));
    XdbDataBlock* block = storage_->block_table[ref.block].cached;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->block_count, c.blocks);
    // A lone block counts its header, so 4088 gives 4096. The first block of a run counts as full,
    // which leaves no room for another row.
    EXPECT_EQ(storage_->block_table[ref.block].used, c.blocks == 1 ? c.size + 8 : kBlock);
  }
  ASSERT_OK(Reopen());
  EXPECT_EQ(storage_->data_blocks.count, 4u);
  id = 1;
  // Relies on data_blocks listing the blocks in the order of insertion, so that id - 1 picks the
  // matching case.
  for (uint64_t k : storage_->data_blocks) {
    XdbDataBlock* block = Block(k);
    ASSERT_NE(block, nullptr);
    uint64_t size = 0;
    ASSERT_OK(storage_->GetRowSize(block->rows[0].record, &block->rows[0], &size));
    EXPECT_EQ(size, cases[id - 1].size);
    EXPECT_EQ(block->block_count, cases[id - 1].blocks);
    ++id;
  }
  // Blocks of the run on disk: the first of type 2, the next of type 3
  // with the record's id.
  uint64_t run = storage_->data_blocks[3];
  EXPECT_EQ(ReadRaw(run * kBlock, 2), std::string("\xEE\x02", 2));
  // Ten bytes are the whole header of a following block: two marker bytes, then the record id as
  // eight big-endian bytes. The last case was inserted with id 4.
  std::string next = ReadRaw((run + 1) * kBlock, 10);
  EXPECT_EQ(next.substr(0, 2), std::string("\xEE\x03", 2));
  EXPECT_EQ(GetBE64(reinterpret_cast<const uint8_t*>(next.data()) + 2), 4u);
}

TEST_F(XdbDataBlockTest, LargeRecordsAreLoggedAndRunsCheckTheirIds) {
  ScopedLogCapture log;
  // 4089 is the smallest row that no longer fits one block, so it is the first size to be logged.
  IndexEntry ref = Insert(RecordOfRowSize(42, 4089));
  std::vector<std::string> lines = log.TextsOf("");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WARNING: LARGE CATALOG RECORD ( 4089): " + path_ + " 42");
  // The new storage starts with nothing cached, so the load below has to read the changed bytes
  // from disk.
  ASSERT_OK(Reopen());
  uint8_t other[8];
  PutBE64(other, 43);
  // Replaces the id in the run's second block, right after its two marker bytes, so that 43
  // follows a first block whose row has id 42.
  WriteRaw((ref.block + 1) * kBlock + 2, std::string(reinterpret_cast<char*>(other), 8));
  XdbDataBlock* block = nullptr;
  // An id mismatch inside a run has its own status, 13, apart from the 3 given for a bad header.
  // The failed block must not stay in the cache, or a later read would be served from it.
  EXPECT_EQ(storage_->LoadDataBlock(ref.block, &block), 13);
  EXPECT_FALSE(Cached(ref.block));
  EXPECT_EQ(storage_->cached_blocks.count, 0u);
}

TEST_F(XdbDataBlockTest, BadBlockHeadersFailToLoad) {
  IndexEntry ref = Insert(RecordOfRowSize(1, 300));
  ASSERT_OK(Reopen());
  std::string header = ReadRaw(ref.block * kBlock, 8);
  struct Case {
    const char* what;
    // The header is two marker bytes, four big-endian bytes of used size and two of row count. The
    // first case claims 2 used bytes, less than the header itself; the last claims 0x2000 = 8192
    // bytes for two rows, though only a single row may spread over several blocks. Explicit
    // lengths are needed because the strings contain zero bytes.
    std::string bytes;
  } cases[] = {
      {"used 2", std::string("\xEE\x02\0\0\0\x02\0\x01", 8)},
      {"no rows", header.substr(0, 6) + std::string("\0\0", 2)},
      {"wrong type", std::string("\xEE\x03", 2) + header.substr(2)},
      {"several rows overflowing", std::string("\xEE\x02\0\0\x20\0\0\x02", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRaw(ref.block * kBlock, c.bytes);
    XdbDataBlock* block = nullptr;
    EXPECT_EQ(storage_->LoadDataBlock(ref.block, &block), 3);
    // Puts the good header back so each case has one fault only, and so the load after the loop
    // shows that earlier failures leave nothing behind.
    WriteRaw(ref.block * kBlock, header);
  }
  EXPECT_NE(Block(ref.block), nullptr);
}

TEST_F(XdbDataBlockTest, FlushRowRefusesRowsThatNoLongerFit) {
  IndexEntry a = Insert(RecordOfRowSize(1, 2000));
  IndexEntry b = Insert(RecordOfRowSize(2, 2000));
  ASSERT_EQ(a.block, b.block);
  XdbDataBlock* block = Block(a.block);
  // Changes the record in memory only. Both rows took 2000 + 2000 + 8 = 4008 bytes; a
  // 5000-character name cannot fit the block.
  Set(block->rows[1].record, "name", StrValue(std::string(5000, 'x').c_str()));
  EXPECT_EQ(storage_->FlushRow(a.block), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "FlushRow(): invalid size");
  // The refused flush keeps the block dirty, so the change is still pending and a later flush can
  // write it once the rows fit.
  EXPECT_EQ(block->dirty, 1);
  Set(block->rows[1].record, "name", StrValue("short"));
  Set(block->rows[0].record, "name", StrValue("short"));
  EXPECT_OK(storage_->FlushRow(a.block));
  EXPECT_EQ(block->dirty, 0);
}

// Four single-row blocks whose free bytes are 400, 150, 150 and 80.
class XdbPlacementTest : public XdbDataBlockTest {
 protected:
  // Row sizes are 3688, 3938, 3938 and 4008, each being 4088 less the free bytes. Every row is too
  // large for the space left in the earlier blocks, so each one opens a new block. Ids 1 to 4 are
  // used up here.
  void SetUp() override {
    XdbDataBlockTest::SetUp();
    for (uint64_t free_bytes : {400, 150, 150, 80}) {
      IndexEntry ref = Insert(RecordOfRowSize(next_id_++, kBlock - 8 - free_bytes));
      blocks_.push_back(ref.block);
    }
    ASSERT_EQ(storage_->free_space.count, 4u);
  }
  IndexEntry PlaceSmall() { return Insert(RecordOfRowSize(next_id_++, 300)); }

  int64_t next_id_ = 1;
  // Block numbers in the order of the free sizes 400, 150, 150, 80.
  std::vector<uint64_t> blocks_;
};

TEST_F(XdbPlacementTest, OneCandidateIsTriedThenANewBlock) {
  IndexEntry fits = Insert(RecordOfRowSize(next_id_++, 100));
  // Best fit: 80 is too small and 150 is tighter than 400. The two 150 blocks tie, so either is
  // accepted.
  EXPECT_TRUE(fits.block == blocks_[1] || fits.block == blocks_[2]);
  EXPECT_EQ(storage_->data_blocks.count, 4u);
}

TEST_F(XdbPlacementTest, ABlockWhoseRecordsGrewIsLeftForANewOne) {
  // Both 150 blocks' records grew in memory; their recorded sizes lag.
  for (uint64_t k : {blocks_[1], blocks_[2]}) {
    // Both tied blocks have to grow, as the test does not know which one will be tried. Each
    // really has 150 - 60 = 90 bytes left while its recorded size still promises 150, so the
    // 100-byte row is refused once measured and goes to a fifth block.
    XmElem* record = storage_->block_table[k].cached->rows[0].record;
    BmVariant name;
    ASSERT_OK(Child(record, "name")->GetValue(&name));
    Set(record, "name", StrValue((TextOf(name.text) + std::string(60, 'g')).c_str()));
  }
  IndexEntry ref = Insert(RecordOfRowSize(next_id_++, 100));
  EXPECT_EQ(std::count(blocks_.begin(), blocks_.end(), ref.block), 0);
  EXPECT_EQ(storage_->block_table[blocks_[0]].cached->rows.count, 1u);  // room, but not tried
  EXPECT_EQ(storage_->data_blocks.count, 5u);
}

TEST_F(XdbPlacementTest, RowsTheirHoldersCouldChangeAreMeasuredAgain) {
  // A record the inserter still holds grows after its insertion: block 0
  // (400 free) keeps 100 bytes, not the 200 its recorded size says.
  XmElem* held = RecordOfRowSize(next_id_++, 200);
  // The extra reference keeps the record usable here after the insertion, which is what lets it
  // change behind the storage's back.
  held->AddRef();
  IndexEntry ref = Insert(held);
  ASSERT_EQ(ref.block, blocks_[0]);
  ResizeRow(held, 300);
  // 400 - 300 leaves 100 bytes, too few for 160, although the recorded size suggests 200. The 150
  // blocks are too small as well.
  EXPECT_NE(Insert(RecordOfRowSize(next_id_++, 160)).block, blocks_[0]);
  ResizeRow(held, 200);
  held->Release();

  // Measured while only its row held it; then handed out, grown and given
  // back: the kept size no longer counts.
  ASSERT_EQ(Insert(RecordOfRowSize(next_id_++, 170)).block, blocks_[0]);  // 30 left
  BmVariant id;
  id.SetInteger(static_cast<int64_t>(ref.id));
  XmElem* lent = nullptr;
  // The record comes back with a reference of its own, which is released below.
  ASSERT_OK(storage_->GetRecordById(id, &lent));
  ResizeRow(lent, 220);
  lent->Release();
  EXPECT_NE(Insert(RecordOfRowSize(next_id_++, 25)).block, blocks_[0]);
  ASSERT_OK(Reopen());
  EXPECT_EQ(Block(blocks_[0])->rows.count, 3u);
}

TEST_F(XdbPlacementTest, GrownRecordsMoveAndShrunkOnesStay) {
  IndexEntry out;
  XmElem* shrunk = RecordOfRowSize(1, 1000);
  // A row that shrinks stays where it is, and the used size drops to 1000 + 8. The caller keeps
  // its own reference to the record and releases it afterwards.
  ASSERT_OK(storage_->UpdateRecordRow(IndexEntry{1, blocks_[0]}, shrunk, nullptr, false, &out));
  shrunk->Release();
  EXPECT_EQ(out.block, blocks_[0]);
  EXPECT_EQ(storage_->block_table[blocks_[0]].used, 1008u);

  // 4138 bytes, 200 more than before with only 150 free, and over the 4088 that any single block
  // holds. The row moves out, and its old block leaves data_blocks because it held no other row.
  XmElem* grown = RecordOfRowSize(2, kBlock - 8 - 150 + 200);
  ASSERT_OK(storage_->UpdateRecordRow(IndexEntry{2, blocks_[1]}, grown, nullptr, false, &out));
  grown->Release();
  EXPECT_NE(out.block, blocks_[1]);
  EXPECT_EQ(std::count(storage_->data_blocks.begin(), storage_->data_blocks.end(), blocks_[1]), 0);
  ASSERT_OK(Reopen());
  XdbDataBlock* block = Block(out.block);
  ASSERT_NE(block, nullptr);
  BmVariant value;
  ASSERT_OK(Child(block->rows[0].record, "id")->GetValue(&value));
  EXPECT_EQ(value.integer, 2);
}

TEST_F(XdbPlacementTest, ARunThatShrinksToOneBlockMovesAndFreesItsBlocks) {
  // The id is not advanced, since the later records replace this same one. 5000 bytes need two
  // blocks, and the next check makes sure they are the last two of the table.
  IndexEntry run = Insert(RecordOfRowSize(next_id_, 5000));
  ASSERT_EQ(storage_->block_table[run.block].cached->block_count, 2u);
  ASSERT_EQ(storage_->block_table.count, run.block + 2);
  IndexEntry out;
  XmElem* still_two = RecordOfRowSize(next_id_, 4500);
  ASSERT_OK(storage_->UpdateRecordRow(run, still_two, nullptr, false, &out));
  still_two->Release();
  // 4500 bytes still need two blocks, so the run is rewritten in place.
  EXPECT_EQ(out.block, run.block);

  XmElem* one = RecordOfRowSize(next_id_, 300);
  ASSERT_OK(storage_->UpdateRecordRow(run, one, nullptr, false, &out));
  one->Release();
  EXPECT_EQ(out.block, blocks_[0]);                   // best fit: the 400 block
  EXPECT_EQ(storage_->block_table.count, run.block);  // both blocks were the file's last
  // The four rows from the setup plus this one: a move must not count the record twice.
  EXPECT_EQ(storage_->record_count, 5u);
  ASSERT_OK(Reopen());
  // The file itself has shrunk along with the table.
  EXPECT_EQ(FileBlocks(), storage_->block_table.count);
  EXPECT_EQ(Block(blocks_[0])->rows.count, 2u);
}

TEST_F(XdbPlacementTest, RemovingTheOnlyRowFreesTheBlock) {
  uint64_t last = blocks_[3];
  ASSERT_EQ(storage_->block_table.count, last + 1);
  XdbDataBlock* block = Block(last);
  // Taken before the removal, because the row entry is gone afterwards and the test must release
  // the reference handed back.
  XmElem* record = block->rows[0].record;
  ASSERT_OK(storage_->RemoveRowFromBlock(last, block, record));
  record->Release();  // the row's reference came back
  // The last block is cut off the table instead of being put on the free list, and its free_space
  // entry goes too.
  EXPECT_EQ(storage_->block_table.count, last);
  EXPECT_EQ(storage_->data_blocks.count, 3u);
  EXPECT_EQ(storage_->free_space.count, 3u);

  // A middle block goes to the free list.
  block = Block(blocks_[1]);
  record = block->rows[0].record;
  ASSERT_OK(storage_->RemoveRowFromBlock(blocks_[1], block, record));
  record->Release();
  ASSERT_EQ(storage_->free_list.count, 1u);
  EXPECT_EQ(storage_->free_list[0].first, blocks_[1]);
  ASSERT_OK(Reopen());
  EXPECT_EQ(storage_->data_blocks.count, 2u);
}

TEST_F(XdbPlacementTest, RemovingFromAFlushedBlockRewritesTheStoredImage) {
  // The 80 block is the tightest fit for both rows: 80 - 50 leaves 30, and 20 more leaves 10.
  IndexEntry a = Insert(RecordOfRowSize(next_id_++, 50));
  IndexEntry b = Insert(RecordOfRowSize(next_id_++, 20));
  ASSERT_EQ(a.block, b.block);
  ASSERT_OK(storage_->FlushAll());
  ScopedLogCapture log;
  uint64_t used = storage_->block_table[a.block].used;
  ASSERT_OK(storage_->RemoveRow(a.block, a.id));
  EXPECT_EQ(storage_->block_table[a.block].used, used - 50);
  EXPECT_EQ(log.TextsOf("").size(), 1u);
  // The row is already gone, so a second removal reports 3. It comes after the log count, which
  // covers the first removal only.
  EXPECT_EQ(storage_->RemoveRow(a.block, a.id), 3);
  // Nothing is flushed by the test before the cache is dropped, so the two rows read back show
  // that the removal itself updated the stored block.
  storage_->DropDataBlockCache();
  XdbDataBlock* block = Block(a.block);
  ASSERT_EQ(block->rows.count, 2u);  // the 80 block's own row and b
}

// A block read for one row decodes that row only; the rest keep their
// stored bytes until the block is used whole, and then read (and write
// back) exactly as a block decoded at once: nested and repeated fields,
// fields the form dropped (kept bytes), a row without id.
TEST_F(XdbDataBlockTest, ARowReadAloneDecodesAsTheWholeBlockDoes) {
  IndexEntry refs[6];
  for (int64_t id = 1; id <= 6; ++id) {
    // Record 5 is built straight from the form instead of through NewRecord, and so carries no id.
    XmElem* record = id == 5 ? Instantiate(form_->topElem->children[0], nullptr, 1) : NewRecord(id);
    Set(record, "name", StrValue(("name " + std::to_string(id)).c_str()));
    Set(record, "legacy", StrValue(("old " + std::to_string(id)).c_str()));
    Set(Child(record, "address"), "city", StrValue("Oslo"));
    for (int n = 0; n < 2; ++n) {
      XmElem* line = Instantiate(record->FormElem->ChildByName("line"), record, 1);
      ASSERT_OK(record->AppendChild(line));
      // Each line gets its own text, such as sku10 and sku11 for record 1, so a line attached to
      // the wrong row would show.
      Set(line, "sku", StrValue(("sku" + std::to_string(id * 10 + n)).c_str()));
    }
    refs[id - 1] = Insert(record);
  }
  const uint64_t k = refs[0].block;
  for (const IndexEntry& ref : refs) ASSERT_EQ(ref.block, k);

  // Every row as the whole block decodes it, through the narrower form.
  XmForm* narrow = LoadForm("orders_v2.xmd");
  ASSERT_OK(Reopen(narrow));
  std::vector<std::string> whole;
  // Kept as bytes, since the reopen below does away with the records themselves.
  for (const XdbRow& row : Block(k)->rows) whole.push_back(RowBytes(row.record, &row));

  ASSERT_OK(Reopen(narrow));
  XdbRow* row = nullptr;
  ASSERT_OK(storage_->LoadDataRow(k, 3, &row));
  ASSERT_NE(row, nullptr);
  XdbDataBlock* block = storage_->block_table[k].cached;
  EXPECT_EQ(block->undecoded, 5u);  // only the row asked for: the scan stops there
  EXPECT_EQ(RowBytes(row->record, row), whole[2]);
  // Asking for id 0 finds the row without an id, the fifth one.
  ASSERT_OK(storage_->LoadDataRow(k, 0, &row));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(RowBytes(row->record, row), whole[4]);
  ASSERT_OK(storage_->LoadDataRow(k, 99, &row));
  // An id that is not in the block is no error: the status is 0 and the row is null. The search
  // decodes nothing on its way, so the count stays at 4.
  EXPECT_EQ(row, nullptr);
  EXPECT_EQ(block->undecoded, 4u);
  // Using the block whole decodes the remaining rows in the same block object, and the stored
  // image is let go once no row needs it.
  ASSERT_EQ(Block(k), block);
  EXPECT_EQ(block->undecoded, 0u);
  EXPECT_EQ(block->image, nullptr);
  for (size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(RowBytes(block->rows[i].record, &block->rows[i]), whole[i]) << i;
  }

  // Written back from a block read for one row: nothing is lost.
  ASSERT_OK(Reopen(narrow));
  ASSERT_OK(storage_->LoadDataRow(k, 2, &row));
  ASSERT_NE(row, nullptr);
  Set(row->record, "name", StrValue("renamed"));
  // Setting a field on the record does not mark the block, so the test does it; otherwise the
  // flush in Reopen() would have nothing to write.
  storage_->block_table[k].cached->dirty = 1;
  // Loaded without the narrow form this time, so the legacy values that were carried along as
  // bytes can be read as fields again.
  ASSERT_OK(Reopen());
  block = Block(k);
  ASSERT_EQ(block->rows.count, 6u);
  for (uint64_t i = 0; i < 6; ++i) {
    XmElem* record = block->rows[i].record;
    BmVariant legacy;
    ASSERT_OK(Child(record, "legacy")->GetValue(&legacy));
    EXPECT_STREQ(legacy.ToStr().Text(), ("old " + std::to_string(i + 1)).c_str());
    EXPECT_EQ(Child(record, "line") != nullptr, true);
  }
  BmVariant name;
  ASSERT_OK(Child(block->rows[1].record, "name")->GetValue(&name));
  EXPECT_STREQ(name.ToStr().Text(), "renamed");
}

// A one-row read stops at the row asked for: a fault in a later row is met
// by the read that needs that row, with the whole block's status, and
// again on the next try.
TEST_F(XdbDataBlockTest, AFaultPastTheRowAskedForIsMetByTheReadThatNeedsIt) {
  uint64_t k = 0;
  for (int64_t id = 1; id <= 3; ++id) {
    XmElem* record = NewRecord(id);
    Set(record, "name", StrValue(("name " + std::to_string(id)).c_str()));
    const IndexEntry ref = Insert(record);
    if (k == 0) k = ref.block;
    ASSERT_EQ(ref.block, k);
  }
  ASSERT_OK(Reopen());
  XdbRow* row = nullptr;
  ASSERT_OK(storage_->LoadDataRow(k, 3, &row));
  ASSERT_NE(row, nullptr);
  const uint64_t third = row->stored_at;  // from the block's start
  ASSERT_OK(Reopen());
  std::vector<std::string> whole;
  for (const XdbRow& each : Block(k)->rows) whole.push_back(RowBytes(each.record, &each));
  const std::string header = ReadRaw(k * kBlock, 8);
  // The byte after the third row's start, saved with the header so that both kinds of damage can
  // be undone.
  const std::string third_type = ReadRaw(k * kBlock + third + 1, 1);

  const struct {
    const char* what;
    uint64_t offset;
    std::string bytes;
    // Id 99 is in no row, so its search must run past the third row and meet the fourth that the
    // header falsely promises. The changed value code lies inside row 3, so asking for id 3 meets
    // it.
    uint64_t missing;  // the id whose read meets the fault
  } cases[] = {
      {"a row count past the rows' bytes", k * kBlock + 6, std::string("\0\x04", 2), 99},
      {"an unknown value code in the last row", k * kBlock + third + 1, std::string("\x1F", 1), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRaw(c.offset, c.bytes);
    ASSERT_OK(Reopen());
    XdbDataBlock* block = nullptr;
    // The whole-block load sets the expected status, so the test fixes no number and only demands
    // that single-row reads agree with it.
    const int fault = storage_->LoadDataBlock(k, &block);
    EXPECT_NE(fault, 0);
    // Starts again with an empty cache, so the read of row 2 takes the single-row path.
    ASSERT_OK(Reopen());
    ASSERT_OK(storage_->LoadDataRow(k, 2, &row));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(RowBytes(row->record, row), whole[1]);
    // Asked twice, then loaded whole: a failed read must not leave the block looking complete or
    // turn the fault into a missing row.
    EXPECT_EQ(storage_->LoadDataRow(k, c.missing, &row), fault);
    EXPECT_EQ(storage_->LoadDataRow(k, c.missing, &row), fault);
    EXPECT_EQ(storage_->LoadDataBlock(k, &block), fault);
    // Both places are restored whichever case ran, so the next one starts from an intact block.
    WriteRaw(k * kBlock, header);
    WriteRaw(k * kBlock + third + 1, third_type);
  }
  ASSERT_OK(Reopen());
  EXPECT_NE(Block(k), nullptr);
}

// Rows of plain fields are read over in place to find the one asked for:
// every kind of value, numbers and texts of every width, in one block; each
// row read alone is the row the whole block gives.
TEST_F(XdbDataBlockTest, EveryPlainValueKindIsReadOverToTheNextRow) {
  BmVariant day;
  day.SetDate(DateTime::Make(2024, 2, 29));
  BmVariant moment;
  moment.SetDate(DateTime::Make(2024, 2, 29, 13, 45, 10, 3));
  const std::string long_name(300, 'x');  // a length of two bytes
  const struct {
    int64_t id;  // 1, 2, 4 and 8 bytes
    BmVariant name;
    BmVariant amount;
    BmVariant paid;
    BmVariant placed;
  } rows[] = {
      {1, StrValue(""), RealValue(1.05), BoolValue(true), day},
      {300, StrValue(long_name.c_str()), RealValue(123456789.125), BoolValue(false), moment},
      {70000, StrValue("b"), RealValue(7.0), NullValue(), NullValue()},
      {5000000000, StrValue("c"), RealValue(-0.5), BoolValue(true), moment},
      {2, StrValue("d"), RealValue(1e300), BoolValue(false), day},
  };
  uint64_t k = 0;
  for (const auto& row : rows) {
    XmElem* record = NewRecord(row.id);
    Set(record, "name", row.name);
    Set(record, "amount", row.amount);
    Set(record, "paid", row.paid);
    Set(record, "placed", row.placed);
    const IndexEntry ref = Insert(record);
    if (k == 0) k = ref.block;
    ASSERT_EQ(ref.block, k);
  }
  ASSERT_OK(Reopen());
  std::vector<std::string> whole;
  for (const XdbRow& row : Block(k)->rows) whole.push_back(RowBytes(row.record, &row));
  // Checked before the loop, which indexes whole by position in rows.
  ASSERT_EQ(whole.size(), std::size(rows));

  // Counts down from the last row to index 0. Reopening each time leaves exactly one of the five
  // rows decoded, and reaching the last one means stepping over all the other value kinds.
  for (size_t i = std::size(rows); i-- > 0;) {
    SCOPED_TRACE(rows[i].id);
    ASSERT_OK(Reopen());
    XdbRow* row = nullptr;
    ASSERT_OK(storage_->LoadDataRow(k, static_cast<uint64_t>(rows[i].id), &row));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(storage_->block_table[k].cached->undecoded, std::size(rows) - 1);
    EXPECT_EQ(RowBytes(row->record, row), whole[i]);
  }
}

TEST_F(XdbDataBlockTest, TheCacheWritesDirtyBlocksThenUnloadsCleanOnes) {
  XdbMaxCachedDataBlocks = 512;
  // A 4000-byte row leaves 88 bytes free, so every record takes a block of its own and 512 records
  // fill the cache exactly.
  for (int64_t id = 1; id <= 512; ++id) Insert(RecordOfRowSize(id, 4000));
  ASSERT_EQ(storage_->cached_blocks.count, 512u);
  Insert(RecordOfRowSize(513, 4000));
  // All were dirty: the 33 lowest were written and unloaded.
  EXPECT_EQ(storage_->cached_blocks.count, 480u);
  std::vector<uint64_t> numbers(storage_->data_blocks.begin(), storage_->data_blocks.end());
  ASSERT_EQ(numbers.size(), 513u);
  EXPECT_FALSE(Cached(numbers[32]));
  EXPECT_TRUE(Cached(numbers[33]));
  // The test has not flushed yet, so this block reached the disk through the unloading alone.
  EXPECT_EQ(ReadRaw(numbers[32] * kBlock, 2), std::string("\xEE\x02", 2));

  ASSERT_OK(storage_->FlushAll());
  storage_->DropDataBlockCache();
  // Fills the cache again, now with clean blocks. One more load then drops only the lowest block,
  // so the count stays at 512 instead of falling to 480.
  for (size_t i = 0; i < 512; ++i) ASSERT_NE(Block(numbers[i]), nullptr);
  ASSERT_EQ(storage_->cached_blocks.count, 512u);
  ASSERT_NE(Block(numbers[512]), nullptr);
  EXPECT_EQ(storage_->cached_blocks.count, 512u);
  EXPECT_FALSE(Cached(numbers[0]));
  EXPECT_TRUE(Cached(numbers[1]));
  EXPECT_TRUE(Cached(numbers[512]));
}

}  // namespace
