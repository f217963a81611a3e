// Indexes: chunks filling and splitting, removal, lookups, the directories
// on a real file, the chunk limit and the index check.
#include <string>

#include "support/log_capture.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_index_def.h"
#include "xdb_rows_fixture.h"

namespace {

// A 1000-byte key that sorts by its first letter: its entry takes 1015
// bytes, so four fill a chunk.
BmVariant Big(const std::string& head) {
  // Pads the head with dots to 1000 characters, so the head must not be longer than that. Four
  // entries take 4 * 1015 + 6 = 4066 bytes of a 4096-byte block, and a fifth doesn't fit. Because
  // '~' sorts above '.', Big("n~") comes after Big("n").
  return StrValue((head + std::string(1000 - head.size(), '.')).c_str());
}

class XdbIndexTest : public XdbRowsTest {
 protected:
  const char* FormName() const override { return "items.xmd"; }
  void SetUp() override {
    XdbRowsTest::SetUp();
    // The limit is a global that tests lower, so it is saved here and put back in TearDown.
    saved_index_limit_ = XdbMaxCachedIndexBlocks;
  }
  void TearDown() override {
    XdbMaxCachedIndexBlocks = saved_index_limit_;
    XdbRowsTest::TearDown();
  }

  XdbIndexDef* Index(const char* name) { return storage_->FindSingleFieldIndex(AtomOf(name)); }
  // The heads of a chunk's keys.
  std::string Heads(XdbIndexDef* def, uint64_t position) {
    // A chunk may be known without its entries in memory, so it is loaded before they are read.
    // Under a low limit this can unload another chunk, which is why tests look at the loaded flags
    // before they ask for a layout.
    EXPECT_OK(storage_->LoadIndexChunk(def, position));
    std::string heads;
    for (const XdbIndexEntry& entry : def->chunks[position]->entries)
      heads += entry.value.text.Text()[0];
    return heads;
  }
  // Writes one letter per entry and a bar between chunks: "abcd|e" is a full chunk followed by one
  // with a single entry.
  std::string Layout(XdbIndexDef* def) {
    std::string layout;
    for (uint64_t i = 0; i < def->chunks.count; ++i) layout += (i ? "|" : "") + Heads(def, i);
    return layout;
  }
  // The references are made up: ids count upwards from id, and the block is 1 throughout.
  // InsertAll(def, "efgh", 5) gives f the id 6, which removals must name to hit the entry.
  void InsertAll(XdbIndexDef* def, const std::string& heads, uint64_t id = 1) {
    for (char head : heads)
      ASSERT_OK(storage_->InsertIndexEntry(def, Big(std::string(1, head)), IndexEntry{id++, 1}));
  }
  // Keeps the order of the references, so callers sort first where that order isn't part of the
  // test.
  static std::vector<uint64_t> Ids(const IndexEntryArray& refs) {
    std::vector<uint64_t> ids;
    for (const IndexEntry& ref : refs) ids.push_back(ref.id);
    return ids;
  }
  // The same text goes into code and cs, so lookups in these two indexes differ by their treatment
  // of case alone.
  IndexEntry InsertItem(int64_t id, int64_t num, const char* code,
                          std::vector<const char*> tags = {}) {
    XmElem* record = NewRecord(id);
    Set(record, "num", IntValue(num));
    Set(record, "code", StrValue(code));
    Set(record, "cs", StrValue(code));
    for (const char* tag : tags) {
      XmElem* element = Instantiate(record->FormElem->ChildByName("tag"), record, 1);
      EXPECT_OK(record->AppendChild(element));
      EXPECT_OK(element->SetValue(StrValue(tag)));
    }
    return Insert(record);
  }

  uint64_t saved_index_limit_ = 0;
};

TEST_F(XdbIndexTest, TheSchemaHasOneIndexPerIndexedElement) {
  ASSERT_EQ(storage_->indexes.count, 5u);
  EXPECT_EQ(storage_->id_index, Index("id"));
  EXPECT_TRUE(Index("code")->ignore_case);
  EXPECT_FALSE(Index("cs")->ignore_case);
  EXPECT_EQ(Index("pad"), nullptr);
  EXPECT_EQ(Index("tag")->needs_rebuild, 0);
}

TEST_F(XdbIndexTest, EntrySizesAndTheFirstChunk) {
  XdbIndexDef* def = Index("cs");
  ASSERT_OK(storage_->InsertIndexEntry(def, StrValue("x"), IndexEntry{1, 1}));
  ASSERT_EQ(def->chunks.count, 1u);
  EXPECT_EQ(def->chunks[0]->loaded, 1);
  // The new chunk took a block at the end of the file, so its number is one below the count.
  EXPECT_EQ(storage_->block_table.count, def->chunks[0]->block + 1);
  // A key of 4075 bytes makes an entry of B - 6: a chunk of its own, whose
  // form is exactly B bytes; one byte more is refused.
  std::string exact(4075, 'z');
  // 4075 characters and 15 bytes of entry data make 4090, and the chunk's own 6 bytes bring that
  // to 4096. The chunk with "x" has no room for it, so a second one is made.
  ASSERT_OK(storage_->InsertIndexEntry(def, StrValue(exact.c_str()), IndexEntry{2, 1}));
  ASSERT_EQ(def->chunks.count, 2u);
  EXPECT_EQ(storage_->block_table[def->chunks[1]->block].used, kBlock);
  BmBlock form;
  ASSERT_OK(storage_->SerializeIndexChunk(&form, *def, *def->chunks[1]));
  EXPECT_EQ(form.size, kBlock);
  EXPECT_EQ(storage_->InsertIndexEntry(def, StrValue((exact + "z").c_str()), IndexEntry{3, 1}),
            3);
  ASSERT_OK(storage_->FlushAll());
  // A chunk that fills its block to the last byte must still pass the write.
  ASSERT_OK(storage_->WriteIndexChunk(def, 1));
}

TEST_F(XdbIndexTest, FullChunksGrowNewChunksAtTheirEndsAndSplitInTheMiddle) {
  XdbIndexDef* def = Index("cs");
  InsertAll(def, "mnop");
  EXPECT_EQ(Layout(def), "mnop");
  InsertAll(def, "z", 10);  // above a full last chunk
  EXPECT_EQ(Layout(def), "mnop|z");
  InsertAll(def, "a", 11);  // below a full first chunk
  EXPECT_EQ(Layout(def), "a|mnop|z");
  InsertAll(def, "m", 12);  // equal to a full chunk's low key: the previous chunk takes it
  EXPECT_EQ(Layout(def), "am|mnop|z");
  // Taking in the equal key has to raise the chunk's high key from a to m.
  EXPECT_EQ(def->chunks[0]->high.values[0].text.Text()[0], 'm');
  // b and c fall between a and m and fill the first chunk. w, x and y lie above the full middle
  // chunk, so they go to the front of the last one.
  InsertAll(def, "bcwxy", 13);
  EXPECT_EQ(Layout(def), "abcm|mnop|wxyz");
  // The middle of a full chunk between full neighbours: split at the key.
  ASSERT_OK(storage_->InsertIndexEntry(def, Big("n~"), IndexEntry{30, 1}));
  EXPECT_EQ(Layout(def), "abcm|mnn|op|wxyz");
  // Equal high and next low keys are a valid directory.
  ASSERT_OK(Reopen());
  EXPECT_EQ(Layout(Index("cs")), "abcm|mnn|op|wxyz");
}

TEST_F(XdbIndexTest, RemovalAndLookups) {
  XdbIndexDef* def = Index("cs");
  InsertAll(def, "abcd");
  InsertAll(def, "e", 5);
  ASSERT_EQ(Layout(def), "abcd|e");
  // Noted before the removal, because the chunk object is gone afterwards.
  uint64_t freed = def->chunks[1]->block;
  IndexEntryArray refs;
  // Absent keys and references change nothing.
  ASSERT_OK(storage_->RemoveIndexEntry(def, Big("q"), IndexEntry{5, 1}, 1));
  // Key and reference must both match: e is present, but with id 5 and not 6. The call still
  // succeeds.
  ASSERT_OK(storage_->RemoveIndexEntry(def, Big("e"), IndexEntry{6, 1}, 1));
  EXPECT_EQ(Layout(def), "abcd|e");
  ASSERT_OK(storage_->RemoveIndexEntry(def, Big("e"), IndexEntry{5, 1}, 1));
  EXPECT_EQ(Layout(def), "abcd");
  EXPECT_EQ(storage_->block_table.count, freed);  // the chunk's block was the file's last
  // A missing key gives 0 with no references as long as the index has chunks. Once the last chunk
  // is gone, the same kind of lookup gives 4.
  EXPECT_EQ(storage_->LookupIndexKey(def, Big("e"), &refs), 0);
  EXPECT_EQ(refs.count, 0u);
  for (uint64_t id = 1; id <= 4; ++id) {
    uint64_t p = 0;
    // Ids 1 to 4 belong to the letters a to d, as InsertAll numbered them. The position is looked
    // up before each removal, since RemoveIndexEntry is told which chunk to search.
    ASSERT_OK(
        storage_->FindChunkForKey(*def, Big(std::string(1, static_cast<char>('a' + id - 1))), &p));
    ASSERT_OK(storage_->RemoveIndexEntry(def, Big(std::string(1, static_cast<char>('a' + id - 1))),
                                         IndexEntry{id, 1}, p));
  }
  EXPECT_EQ(def->chunks.count, 0u);
  EXPECT_EQ(storage_->LookupIndexKey(def, Big("a"), &refs), 4);
  IndexEntry found;
  EXPECT_EQ(storage_->FindIndexEntry(def, Big("a"), &found), 4);
}

TEST_F(XdbIndexTest, CaseAndRanges) {
  InsertItem(1, 10, "abc", {"red"});
  InsertItem(2, 20, "ABC", {"red", "blue"});
  InsertItem(3, 30, "xyz");
  IndexEntryArray refs;
  ASSERT_OK(storage_->LookupIndexKey(Index("code"), StrValue("Abc"), &refs));
  // Both spellings are equal keys in this index, so the references are sorted before their ids are
  // compared.
  KeyedTArray::Sort(&refs);
  EXPECT_EQ(Ids(refs), (std::vector<uint64_t>{1, 2}));
  ASSERT_OK(storage_->LookupIndexKey(Index("cs"), StrValue("abc"), &refs));
  EXPECT_EQ(Ids(refs), (std::vector<uint64_t>{1}));
  ASSERT_OK(storage_->LookupIndexKey(Index("tag"), StrValue("red"), &refs));
  EXPECT_EQ(refs.count, 2u);
  IndexEntry found;
  ASSERT_OK(storage_->FindIndexEntry(Index("id"), IntValue(3), &found));
  EXPECT_EQ(found.id, 3u);

  // The bounds 10 and 30 are themselves keys, so each flag that is off drops one record. The range
  // from 11 to 19 lies between two keys and gives an empty result with status 0.
  XdbIndexDef* num = Index("num");
  struct Case {
    int64_t low, high;
    bool low_in, high_in;
    std::vector<uint64_t> ids;
  } ranges[] = {{10, 30, true, true, {1, 2, 3}},
                {10, 30, false, true, {2, 3}},
                {10, 30, true, false, {1, 2}},
                {10, 30, false, false, {2}},
                {11, 19, true, true, {}}};
  for (const Case& c : ranges) {
    SCOPED_TRACE(c.low_in * 2 + c.high_in);
    ASSERT_OK(
        storage_->CollectRange(num, IntValue(c.low), IntValue(c.high), c.low_in, c.high_in, &refs));
    EXPECT_EQ(Ids(refs), c.ids);
  }
  ASSERT_OK(storage_->CollectLess(num, IntValue(20), false, &refs));
  EXPECT_EQ(Ids(refs), (std::vector<uint64_t>{1}));
  ASSERT_OK(storage_->CollectLess(num, IntValue(20), true, &refs));
  EXPECT_EQ(Ids(refs), (std::vector<uint64_t>{1, 2}));
  ASSERT_OK(storage_->CollectGreater(num, IntValue(20), true, &refs));
  EXPECT_EQ(Ids(refs), (std::vector<uint64_t>{2, 3}));

  // Later chunks come first.
  XdbIndexDef* cs = Index("cs");
  // The three short entries take 18 bytes each. With four big ones and the chunk's 6 bytes that
  // makes 4120, more than a block holds, so the index needs a second chunk.
  InsertAll(cs, "mnop", 100);
  InsertAll(cs, "z", 110);
  ASSERT_GE(cs->chunks.count, 2u);
  ASSERT_OK(storage_->CollectGreater(cs, Big("n"), false, &refs));
  const XdbIndexChunk* last = cs->chunks[cs->chunks.count - 1];
  ASSERT_GE(refs.count, last->entries.size());
  // The result begins with the last chunk's entries in their own order. References from
  // CollectGreater are therefore not in key order across chunks.
  for (size_t i = 0; i < last->entries.size(); ++i) EXPECT_EQ(refs[i].id, last->entries[i].ref.id);
  KeyedTArray::Sort(&refs);
  // The bound n, with id 101, is left out. What remains is xyz with id 3, then o, p and z.
  EXPECT_EQ(Ids(refs), (std::vector<uint64_t>{3, 102, 103, 110}));

  IndexEntryArray partial;
  // Block 0 marks a reference whose block is still to be found through its id.
  for (uint64_t id : {3, 99, 1}) ASSERT_OK(partial.Append(IndexEntry{id, 0}));
  ASSERT_OK(partial.Append(IndexEntry{7, 5}));
  ASSERT_OK(storage_->ResolveBlockIds(&partial));
  // Id 99 has no record and is dropped. Id 7 has none either, but it came with a block and is kept
  // as given. The others stay in their order: 3, 1, 7.
  ASSERT_EQ(partial.count, 3u);
  EXPECT_EQ(partial[0].id, 3u);
  EXPECT_NE(partial[0].block, 0u);
  EXPECT_EQ(partial[1].id, 1u);
  EXPECT_EQ(partial[2].block, 5u);
}

TEST_F(XdbIndexTest, DirectoriesOnARealFile) {
  InsertItem(1, 10, "abc", {"red"});
  InsertItem(2, 20, "def");
  ASSERT_OK(storage_->FlushAll());
  ASSERT_OK(Reopen());
  for (const char* name : {"id", "num", "code", "cs", "tag"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Index(name)->needs_rebuild, 0);
    EXPECT_EQ(Index(name)->chunks.count, 1u);
    // Loading reads the directory and leaves the entries on disk until a lookup needs them.
    EXPECT_EQ(Index(name)->chunks[0]->loaded, 0);
  }
  IndexEntryArray refs;
  ASSERT_OK(storage_->LookupIndexKey(Index("num"), IntValue(20), &refs));
  EXPECT_EQ(Ids(refs), (std::vector<uint64_t>{2}));

  // A form that drops cs, changes code's IGNORE-CASE and indexes pad.
  ASSERT_OK(storage_->FlushAll());
  storage_->Release();
  storage_ = NewStorage(LoadForm("items_v2.xmd"));
  ASSERT_OK(storage_->Load());
  // The definitions in the file no longer agree with the form, so the directory has to be written
  // again.
  EXPECT_EQ(storage_->index_directory_dirty, 1);
  // The load rebuilt the indexes whose definitions changed or are new
  // from all records; the blocks of the dropped cs index were given back
  // and may serve them.
  EXPECT_EQ(Index("code")->needs_rebuild, 0);
  EXPECT_EQ(Index("pad")->needs_rebuild, 0);
  EXPECT_EQ(Index("num")->needs_rebuild, 0);
  for (const char* name : {"id", "num", "code", "pad"}) {
    SCOPED_TRACE(name);
    EXPECT_OK(storage_->CheckIndex(Index(name)));
  }
  IndexEntryArray rebuilt;
  // This key must be found through the rebuilt index, not through the chunks written under the old
  // definition.
  ASSERT_OK(storage_->LookupIndexKey(Index("code"), StrValue("def"), &rebuilt));
  EXPECT_EQ(Ids(rebuilt), (std::vector<uint64_t>{2}));
  ASSERT_OK(storage_->FlushAll());
  EXPECT_EQ(storage_->index_directory_dirty, 0);
}

TEST_F(XdbIndexTest, DamagedChunksAndRanges) {
  InsertItem(1, 10, "abc");
  InsertItem(2, 20, "def");
  ASSERT_OK(Reopen());
  // An id-index byte in another index.
  uint64_t block = Index("num")->chunks[0]->block;
  // The byte is changed in the file behind the storage's back. That works because after the reopen
  // the chunk isn't loaded yet, so the next load reads it from disk.
  FILE* f = fopen(path_.c_str(), "r+b");
  fseek(f, static_cast<long>(block * kBlock + 2), SEEK_SET);
  fputc(1, f);
  fclose(f);
  EXPECT_EQ(storage_->LoadIndexChunk(Index("num"), 0), 3);
  // Position 1 is past the single chunk and fails with the same status.
  EXPECT_EQ(storage_->LoadIndexChunk(Index("num"), 1), 3);

  // A chunk whose low key is above its high key.
  XdbIndexDef* code = Index("code");
  // The real high key is "def", so a low key of "zzz" turns the range around. The entries
  // themselves stay as they were.
  code->chunks[0]->low.values[0] = StrValue("zzz");
  // Without this mark the changed range would stay in memory, and the reopen below would read the
  // good directory.
  code->directory_dirty = 1;
  BmVariant saved = code->chunks[0]->high.values[0];
  EXPECT_EQ(storage_->CheckIndex(code), 8);
  EXPECT_EQ(std::string(GetLastRaisedMessageForTest()),
            "Index check failed: " + path_ + ", code: Invalid index chunk ranges: 0");
  // The capture must be in place before the reopen, which logs the message while it loads the
  // directory.
  ScopedLogCapture log;
  EXPECT_EQ(Reopen(), 13);
  EXPECT_EQ(log.TextsOf(""),
            (std::vector<std::string>{"Invalid index chunk ranges. " + path_ + " code"}));
  (void)saved;
}

TEST_F(XdbIndexTest, TheChunkLimitUnloadsCleanChunksThenWritesDirtyOnes) {
  XdbIndexDef* def = Index("cs");
  InsertAll(def, "abcd");
  InsertAll(def, "efgh", 5);
  InsertAll(def, "ijkl", 9);
  ASSERT_EQ(Layout(def), "abcd|efgh|ijkl");
  ASSERT_OK(Reopen());
  // Set after the reopen, when no chunk of this index is loaded, so the loads below start from
  // zero.
  XdbMaxCachedIndexBlocks = 2;
  // The reopen replaced the storage, so the definition has to be fetched again.
  def = Index("cs");
  ASSERT_OK(storage_->LoadIndexChunk(def, 0));
  ASSERT_OK(storage_->LoadIndexChunk(def, 1));
  ASSERT_OK(storage_->LoadIndexChunk(def, 2));
  // The third load went over the limit of 2. Both older chunks were clean, and the lower one,
  // chunk 0, was dropped.
  EXPECT_EQ(def->loaded_chunks, 2u);
  EXPECT_EQ(def->chunks[0]->loaded, 0);
  EXPECT_EQ(def->chunks[1]->loaded, 1);

  // Each removal changes one loaded chunk, so no clean chunk is left that could be dropped without
  // a write.
  ASSERT_OK(storage_->RemoveIndexEntry(def, Big("f"), IndexEntry{6, 1}, 1));
  ASSERT_OK(storage_->RemoveIndexEntry(def, Big("j"), IndexEntry{10, 1}, 2));
  ASSERT_EQ(def->chunks[1]->dirty + def->chunks[2]->dirty, 2);
  ASSERT_OK(storage_->LoadIndexChunk(def, 0));
  // With both older chunks dirty, the load writes and unloads the two of them, and just the newly
  // loaded chunk remains.
  EXPECT_EQ(def->loaded_chunks, 1u);
  EXPECT_EQ(def->chunks[1]->loaded + def->chunks[2]->loaded, 0);
  EXPECT_EQ(def->chunks[1]->dirty + def->chunks[2]->dirty, 0);
  EXPECT_EQ(Layout(def), "abcd|egh|ikl");  // read back from the written blocks
}

// Clean chunks still go lowest first when the chunks below the last drop
// were read or written again since.
TEST_F(XdbIndexTest, TheChunkLimitDropsTheLowestCleanChunkAfterRereadsAndWrites) {
  XdbIndexDef* def = Index("cs");
  InsertAll(def, "abcd");
  InsertAll(def, "efgh", 5);
  InsertAll(def, "ijkl", 9);
  InsertAll(def, "mnop", 13);
  ASSERT_EQ(Layout(def), "abcd|efgh|ijkl|mnop");
  ASSERT_OK(Reopen());
  XdbMaxCachedIndexBlocks = 2;
  def = Index("cs");
  // Shows one digit per chunk, 1 for loaded. It reads the flags without loading anything, which
  // Layout can't do.
  auto loaded = [def] {
    std::string marks;
    for (const XdbIndexChunk* chunk : def->chunks) marks += chunk->loaded ? '1' : '0';
    return marks;
  };
  // Loading chunk 2 drops 0, and loading chunk 3 drops 1, which leaves 2 and 3.
  for (uint64_t p = 0; p < 4; ++p) ASSERT_OK(storage_->LoadIndexChunk(def, p));
  EXPECT_EQ(loaded(), "0011");
  ASSERT_OK(storage_->LoadIndexChunk(def, 0));
  // Chunks 2 and 3 were clean, so the lower one, 2, made room for 0.
  EXPECT_EQ(loaded(), "1001");
  ASSERT_OK(storage_->LoadIndexChunk(def, 1));  // read again below the last drop
  // Chunk 0 lies below the previous drop, at 2, and still has to be found as the lowest clean one.
  EXPECT_EQ(loaded(), "0101");

  ASSERT_OK(storage_->RemoveIndexEntry(def, Big("f"), IndexEntry{6, 1}, 1));
  ASSERT_EQ(def->chunks[1]->dirty, 1);
  ASSERT_OK(storage_->LoadIndexChunk(def, 2));  // 1 is dirty: 3 goes
  EXPECT_EQ(loaded(), "0110");
  ASSERT_OK(storage_->LoadIndexChunk(def, 3));
  EXPECT_EQ(loaded(), "0101");
  // Writing clears the dirty mark, so chunk 1 can be dropped again, and the next load picks it
  // before chunk 3.
  ASSERT_OK(storage_->WriteIndexChunk(def, 1));  // clean again below the last drop
  ASSERT_OK(storage_->LoadIndexChunk(def, 0));
  EXPECT_EQ(loaded(), "1001");
  EXPECT_EQ(Layout(def), "abcd|egh|ijkl|mnop");
}

TEST_F(XdbIndexTest, CheckIndexCountsEveryKeyOfEveryRecord) {
  for (int64_t id = 1; id <= 10; ++id) {
    std::vector<const char*> tags;
    // Ids 1, 4, 7 and 10 get one tag, ids 2, 5 and 8 get three with "b" twice, and the rest none.
    // The tag index thus has 4 + 9 = 13 entries for 10 records, and the check must count values,
    // not records.
    if (id % 3 == 1) tags = {"a"};
    if (id % 3 == 2) tags = {"b", "c", "b"};
    InsertItem(id, id * 10, "k", tags);
  }
  for (const char* name : {"id", "num", "code", "cs", "tag"}) {
    SCOPED_TRACE(name);
    EXPECT_OK(storage_->CheckIndex(Index(name)));
  }
  XdbIndexDef* num = Index("num");
  // An entry for a record that doesn't exist: the index now holds 11 entries where the records
  // account for 10.
  ASSERT_OK(storage_->InsertIndexEntry(num, IntValue(5), IndexEntry{99, 1}));
  EXPECT_EQ(storage_->CheckIndex(num), 8);
  EXPECT_EQ(std::string(GetLastRaisedMessageForTest()),
            "Index check failed: " + path_ + ", num: Entries num mismatch: 11 10");
}

}  // namespace
