// Words and pairs going in and out: where they land, what is written, which
// blocks are freed.
#include <cstdio>
#include <string>

#include "ft_index_fixture.h"

namespace {

using FtMaintenanceTest = FtIndexTest;

// Drives FtIndex through words, single pairs and whole documents, then looks at the chunk lists,
// the block records and the file. Several tests fill chunks to an exact byte count, so that the
// next insert has to start a chunk, use a neighbour or split. Ids and blocks are handed out in
// order on a fresh index, and many expected numbers rest on that. Zero-padded numbers sort as text
// as they do by value, which lets a test aim a word into a chosen chunk.
std::string Numbered(const char* prefix, int n) {
  char text[32];
  snprintf(text, sizeof text, "%s%05d", prefix, n);
  return text;
}

// The pairs of a listed chunk.
std::vector<FtPair> PairsAt(FtIndex* index, const FtChunkList& list, size_t position) {
  std::vector<FtPair> pairs;
  EXPECT_OK(index->LoadPairChunk(list.blocks[position], &pairs));
  return pairs;
}

TEST_F(FtMaintenanceTest, FirstWordOfAnEmptyIndex) {
  uint32_t id = 99;
  ASSERT_OK(index_->FindOrAddWord("first", &id));
  EXPECT_EQ(id, 0u);
  ASSERT_EQ(index_->wordChunks.blocks.size(), 1u);
  EXPECT_EQ(index_->blocks[index_->wordChunks.blocks[0]].firstWord, "first");
  EXPECT_EQ(index_->nextWordId, 1u);
  ASSERT_OK(index_->FindOrAddWord("first", &id));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(index_->nextWordId, 1u);
}

TEST_F(FtMaintenanceTest, SameWordsAgainWriteOnlyTheHeader) {
  ASSERT_OK(index_->UpdateDoc(7, {"red", "green", "blue"}));
  const std::string before = FileBytes();
  const FtIndexStats stats = index_->stats;
  ASSERT_OK(index_->UpdateDoc(7, {"blue", "red", "green"}));
  // Another order of the same words counts as no change. The statistics were copied before the
  // call, so the difference covers this one update.
  EXPECT_EQ(index_->stats.blockWrites - stats.blockWrites, 1u);
  EXPECT_EQ(FileBytes(), before);

  // One word changed: one word entry, two pairs out and two in.
  ASSERT_OK(index_->UpdateDoc(7, {"blue", "red", "white"}));
  EXPECT_EQ(Values(index_->postingChunks, WordId("green")), std::vector<uint64_t>{});
  EXPECT_EQ(Values(index_->postingChunks, WordId("white")), std::vector<uint64_t>{7});
  EXPECT_EQ(Values(index_->docChunks, 7).size(), 3u);
}

TEST_F(FtMaintenanceTest, WordAfterAFullLastChunkStartsANewChunk) {
  int n = 0;
  while (index_->wordChunks.blocks.size() < 2) (void)WordId(Numbered("w", n++));
  // A word after the last one opens a chunk behind the full one and leaves that one's entries in
  // place, which counts as no split.
  EXPECT_EQ(index_->stats.chunkSplits, 0u);
  const FtBlockRec& full = index_->blocks[index_->wordChunks.blocks[0]];
  const FtBlockRec& last = index_->blocks[index_->wordChunks.blocks[1]];
  EXPECT_EQ(full.firstWord, Numbered("w", 0));
  EXPECT_EQ(full.lastWord, Numbered("w", n - 2));
  // An entry takes 6 characters, a zero byte and a 4-byte id. With the 3-byte header 372 of them
  // make 4095 bytes, so one more would need 4106.
  EXPECT_GT(full.usedBytes + 11, kB);
  EXPECT_EQ(last.firstWord, Numbered("w", n - 1));
  EXPECT_EQ(last.lastWord, Numbered("w", n - 1));
}

TEST_F(FtMaintenanceTest, WordInsideAFullChunkSplitsIt) {
  // Even numbers fill the first chunk; an odd one in the middle splits it.
  int n = 0;
  while (index_->wordChunks.blocks.size() < 2) (void)WordId(Numbered("w", 2 * n++));
  // The first chunk holds the even numbers from w00000 to w00742, and w00101 sorts inside it. The
  // split keeps the 51 words up to w00100 and the new one together and puts w00102 onwards into
  // the next chunk.
  const uint32_t id = WordId(Numbered("w", 101));
  EXPECT_EQ(index_->stats.chunkSplits, 1u);
  ASSERT_EQ(index_->wordChunks.blocks.size(), 3u);
  EXPECT_EQ(index_->blocks[index_->wordChunks.blocks[0]].lastWord, Numbered("w", 101));
  EXPECT_EQ(index_->blocks[index_->wordChunks.blocks[1]].firstWord, Numbered("w", 102));
  EXPECT_EQ(WordId(Numbered("w", 101)), id);
  // Ids follow the order of insertion: w00102 was the 52nd word added, and the split must not
  // change its id.
  EXPECT_EQ(WordId(Numbered("w", 102)), 51u);
  ExpectConsistent();
}

TEST_F(FtMaintenanceTest, LongWordThatFitsNeitherSplitPartGetsAChunkBetween) {
  (void)WordId("a");
  (void)WordId("c" + std::string(100, 'c'));
  // Alone in a chunk it uses 4093 bytes with the header. The 6-byte entry of the word a would make
  // that 4099, over the block's 4096, and the c word takes 106.
  const std::string word = "b" + std::string(kB - 12, 'b');  // 4090 bytes with its id
  const uint32_t id = WordId(word);
  ASSERT_EQ(index_->wordChunks.blocks.size(), 3u);
  EXPECT_EQ(index_->blocks[index_->wordChunks.blocks[0]].lastWord, "a");
  EXPECT_EQ(index_->blocks[index_->wordChunks.blocks[1]].firstWord, word);
  EXPECT_EQ(index_->blocks[index_->wordChunks.blocks[2]].firstWord[0], 'c');
  ASSERT_OK(Reopen());
  EXPECT_EQ(WordId(word), id);
  EXPECT_EQ(WordId("a"), 0u);
}

TEST_F(FtMaintenanceTest, PairIntoAFullChunkWithFullNeighboursSplitsAtTheFirstGreaterKey) {
  FtChunkList* list = &index_->postingChunks;
  for (int i = 0; i < 255; ++i) ASSERT_OK(index_->InsertPair(list, 10, i));
  for (int i = 0; i < 255; ++i) ASSERT_OK(index_->InsertPair(list, 30, i));
  // Key 20 falls between two full chunks and opens a chunk between them, which counts as no split;
  // the 55 pairs of key 25 then fill it to 255.
  for (int i = 0; i < 200; ++i) ASSERT_OK(index_->InsertPair(list, 20, i));
  for (int i = 0; i < 55; ++i) ASSERT_OK(index_->InsertPair(list, 25, i));
  ASSERT_EQ(list->blocks.size(), 3u);
  for (uint32_t block : list->blocks) ASSERT_EQ(index_->blocks[block].usedBytes, 3 + 16 * 255u);
  EXPECT_EQ(index_->stats.chunkSplits, 0u);

  // Key 22 belongs in the middle chunk, and neither neighbour has room. The cut goes before the
  // first 25, so the 200 pairs of key 20 and the new one make 201, and 55 pairs form the next
  // chunk.
  ASSERT_OK(index_->InsertPair(list, 22, 1000));
  EXPECT_EQ(index_->stats.chunkSplits, 1u);
  ASSERT_EQ(list->blocks.size(), 4u);
  const std::vector<FtPair> first = PairsAt(index_.get(), *list, 1);
  const std::vector<FtPair> second = PairsAt(index_.get(), *list, 2);
  ASSERT_EQ(first.size(), 201u);
  EXPECT_EQ(first.back().key, 22u);
  EXPECT_EQ(first.back().value, 1000u);
  ASSERT_EQ(second.size(), 55u);
  EXPECT_EQ(second.front().key, 25u);
  EXPECT_EQ(Values(*list, 20).size(), 200u);
  EXPECT_EQ(Values(*list, 25).size(), 55u);
  ExpectConsistent();
}

TEST_F(FtMaintenanceTest, PairOfAFullChunksBoundaryKeyGoesToANeighbourWithRoom) {
  FtChunkList* list = &index_->postingChunks;
  for (int i = 0; i < 255; ++i) ASSERT_OK(index_->InsertPair(list, 10, i));
  ASSERT_OK(index_->InsertPair(list, 30, 0));
  ASSERT_EQ(list->blocks.size(), 2u);
  // Key 10 belongs to the full first chunk; the second has room.
  ASSERT_OK(index_->InsertPair(list, 10, 500));
  // The pair went to the front of the second chunk, whose least key falls from 30 to 10, so both
  // chunks now hold key 10.
  EXPECT_EQ(index_->stats.neighbourInserts, 1u);
  EXPECT_EQ(index_->stats.chunkSplits, 0u);
  const std::vector<FtPair> second = PairsAt(index_.get(), *list, 1);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second.front().key, 10u);
  EXPECT_EQ(Values(*list, 10).size(), 256u);
  // Removal and lookup look into both chunks holding the key.
  ASSERT_OK(index_->RemovePair(list, 10, 500));
  ASSERT_OK(index_->RemovePair(list, 10, 3));
  EXPECT_EQ(index_->RemovePair(list, 10, 3), 3);
  EXPECT_EQ(Values(*list, 10).size(), 254u);
}

TEST_F(FtMaintenanceTest, TooLongWordChangesNoPair) {
  ASSERT_OK(index_->UpdateDoc(1, {"keep"}));
  // A chunk's 3-byte header and the entry's zero byte and id leave B - 8.
  const std::string longest(kB - 8, 'x');
  // A word of B - 8 letters fills its chunk exactly, 3 + 4088 + 1 + 4 = 4096; this one would need
  // 4097.
  const std::string too_long(kB - 7, 'y');
  // The word before the long one is acceptable, yet the document must keep its old pairs when the
  // update is refused.
  EXPECT_EQ(index_->UpdateDoc(1, {"other", too_long}), 3);
  EXPECT_EQ(Values(index_->docChunks, 1), std::vector<uint64_t>{WordId("keep")});
  EXPECT_EQ(Values(index_->postingChunks, WordId("keep")), std::vector<uint64_t>{1});
  // A word holding a zero byte would read back as another word.
  EXPECT_EQ(index_->UpdateDoc(1, {std::string("a\0b", 3)}), 12);
  EXPECT_EQ(index_->UpdateDoc(1, {std::string(kB - 4, 'z')}), 3);
  const uint32_t next = index_->nextWordId;
  const uint64_t blocks = index_->blocks.size();
  EXPECT_EQ(index_->UpdateDoc(1, {too_long}), 3);
  EXPECT_EQ(index_->nextWordId, next);
  EXPECT_EQ(index_->blocks.size(), blocks);
  ASSERT_OK(index_->UpdateDoc(1, {longest}));
  EXPECT_EQ(Values(index_->postingChunks, WordId(longest)), std::vector<uint64_t>{1});
  ExpectConsistent();
}

TEST_F(FtMaintenanceTest, DeleteOfADocumentNeverIndexed) {
  // Without a document chunk the delete answers 4. Once there is one, deleting an unknown document
  // succeeds and leaves the file as it was.
  EXPECT_EQ(index_->DeleteDoc(5), 4);
  ASSERT_OK(index_->UpdateDoc(3, {"one", "two"}));
  ASSERT_OK(index_->UpdateDoc(9, {"two"}));
  const std::string before = FileBytes();
  // 5 lies between documents 3 and 9, inside the chunk's key range, so the range alone cannot rule
  // it out.
  EXPECT_OK(index_->DeleteDoc(5));
  EXPECT_EQ(FileBytes(), before);
  ASSERT_OK(index_->DeleteDoc(3));
  EXPECT_EQ(Values(index_->postingChunks, WordId("two")), std::vector<uint64_t>{9});
  EXPECT_EQ(Values(index_->postingChunks, WordId("one")), std::vector<uint64_t>{});
  EXPECT_EQ(Values(index_->docChunks, 3), std::vector<uint64_t>{});
}

TEST_F(FtMaintenanceTest, FreeingTheLastBlockShortensTheFile) {
  // Before any directory exists the document chunk is the file's last block.
  const uint32_t id = WordId("solo");
  ASSERT_OK(index_->InsertPair(&index_->postingChunks, id, 7));
  // Both directions go in pair by pair, because UpdateDoc would also write the directory and its
  // chain would then be the last block.
  ASSERT_OK(index_->InsertPair(&index_->docChunks, 7, id));
  ASSERT_EQ(index_->docChunks.blocks, std::vector<uint32_t>{3});
  ASSERT_EQ(FileSize(), 4 * kB);
  ASSERT_OK(index_->DeleteDoc(7));
  // Block 3 is gone; block 2 (the posting chunk) is free and was the
  // lowest free block when the directory chain needed one.
  EXPECT_EQ(index_->directoryChain, std::vector<uint32_t>{2});
  EXPECT_EQ(FileSize(), 3 * kB);
  ExpectConsistent();
  ASSERT_OK(Reopen());
  EXPECT_EQ(index_->blocks.size(), 3u);
}

TEST_F(FtMaintenanceTest, FreedBlockInTheMiddleReadsKindZeroAndIsReusedFirst) {
  ASSERT_OK(index_->UpdateDoc(7, {"gone"}));
  ASSERT_OK(index_->UpdateDoc(8, {"kept"}));
  ASSERT_EQ(index_->postingChunks.blocks, std::vector<uint32_t>{2});
  ASSERT_EQ(index_->docChunks.blocks, std::vector<uint32_t>{3});
  // The chain in block 4 ends the file, so blocks 2 and 3 cannot be cut off when freed and the
  // size stays at five blocks.
  ASSERT_EQ(index_->directoryChain, std::vector<uint32_t>{4});
  ASSERT_OK(index_->DeleteDoc(7));
  ASSERT_OK(index_->DeleteDoc(8));
  EXPECT_TRUE(index_->postingChunks.blocks.empty());
  EXPECT_TRUE(index_->docChunks.blocks.empty());
  const std::string file = FileBytes();
  ASSERT_EQ(file.size(), 5 * kB);
  EXPECT_EQ(file[2 * kB], '\0');
  EXPECT_EQ(file[3 * kB], '\0');
  EXPECT_EQ(index_->blocks[2].kind, kFtFreeBlock);
  EXPECT_EQ(index_->blocks[3].kind, kFtFreeBlock);

  // The posting chunk takes the lowest free block and the document chunk the next, so the file
  // does not grow.
  ASSERT_OK(index_->UpdateDoc(9, {"kept"}));
  EXPECT_EQ(index_->postingChunks.blocks, std::vector<uint32_t>{2});
  EXPECT_EQ(index_->docChunks.blocks, std::vector<uint32_t>{3});
  EXPECT_EQ(FileSize(), 5 * kB);
  ASSERT_OK(Reopen());
  EXPECT_EQ(Values(index_->postingChunks, WordId("kept")), std::vector<uint64_t>{9});
}

}  // namespace
