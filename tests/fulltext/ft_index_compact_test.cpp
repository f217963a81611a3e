// Version 3 files, whose pair chunks keep keys and values in the fewest
// bytes, beside version 2 files, which stay in their fixed-width layout.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include "ft_index_fixture.h"

namespace {

class FtCompactTest : public FtIndexTest {
 protected:
  void SetUp() override {
    FtIndexTest::SetUp();
    index_->newFileVersion = FtIndex::kVersion;
    ASSERT_OK(index_->CreateEmptyFile(Path()));
  }

  uint32_t FileVersion() const {
    const std::string bytes = FileBytes();
    uint32_t version = 0;
    for (int i = 4; i < 8; ++i) version = (version << 8) | static_cast<uint8_t>(bytes[i]);
    return version;
  }

  // The pairs of every chunk of the list, in list order.
  std::vector<FtPair> AllPairs(const FtChunkList& list) {
    std::vector<FtPair> all;
    for (uint32_t block : list.blocks) {
      std::vector<FtPair> pairs;
      EXPECT_OK(index_->LoadPairChunk(block, &pairs));
      all.insert(all.end(), pairs.begin(), pairs.end());
    }
    return all;
  }
};

TEST_F(FtCompactTest, PairsTakeTheWidthTheirChunkNeeds) {
  // One word's postings spend no byte on the key and two on documents
  // below 65536 from the chunk's smallest: 21 + 2 n bytes.
  const uint32_t id = WordId("common");
  ASSERT_EQ(WordId("rare"), id + 1);
  for (uint64_t doc = 1; doc <= 100; ++doc)
    ASSERT_OK(index_->InsertPair(&index_->postingChunks, id, 1000 + doc * 300));
  ASSERT_EQ(index_->postingChunks.blocks.size(), 1u);
  EXPECT_EQ(index_->blocks[index_->postingChunks.blocks[0]].usedBytes, 21u + 2 * 100);

  // A second key and a value far off widen the chunk: it is written anew
  // and every pair keeps its value.
  ASSERT_OK(index_->InsertPair(&index_->postingChunks, id + 1, uint64_t{1} << 40));
  EXPECT_EQ(index_->blocks[index_->postingChunks.blocks[0]].usedBytes, 21u + (1 + 5) * 101);
  EXPECT_EQ(Values(index_->postingChunks, id).size(), 100u);
  EXPECT_EQ(Values(index_->postingChunks, id + 1), std::vector<uint64_t>{uint64_t{1} << 40});
  // A value below the base moves the base.
  ASSERT_OK(index_->InsertPair(&index_->postingChunks, id, 1));
  EXPECT_EQ(Values(index_->postingChunks, id).front(), 1u);
  ASSERT_OK(Reopen());
  EXPECT_EQ(Values(index_->postingChunks, id).size(), 101u);
  EXPECT_EQ(FileVersion(), 3u);
}

TEST_F(FtCompactTest, FullChunkThatAPairWidensSplitsAndSpills) {
  FtChunkList* list = &index_->postingChunks;
  for (int i = 0; i < 50; ++i) (void)WordId("w" + std::to_string(i));
  // Keys 10 and 30 with two-byte values fill one chunk of 1024 bytes:
  // 21 + 3 n bytes.
  ASSERT_EQ(index_->blockSize, 1024u);
  for (uint64_t n = 0; n < 334; ++n) ASSERT_OK(index_->InsertPair(list, n % 2 == 0 ? 10 : 30, n));
  ASSERT_EQ(list->blocks.size(), 1u);
  ASSERT_EQ(index_->blocks[list->blocks[0]].usedBytes, 21u + 3 * 334);
  const std::vector<FtPair> before = AllPairs(*list);
  // Key 20 between them with a value of five bytes: the split's first part
  // (the keys 10) cannot take it in the widths it then needs, and the pair
  // spills into a chunk of its own.
  ASSERT_OK(index_->InsertPair(list, 20, uint64_t{1} << 36));
  EXPECT_EQ(index_->stats.chunkSplits, 2u);
  ASSERT_EQ(list->blocks.size(), 3u);
  EXPECT_EQ(index_->blocks[list->blocks[1]].minKey, 20u);
  ASSERT_OK(index_->InsertPair(list, 10, uint64_t{1} << 37));
  const std::vector<FtPair> after = AllPairs(*list);
  EXPECT_EQ(after.size(), before.size() + 2);
  for (size_t i = 1; i < after.size(); ++i) ASSERT_LE(after[i - 1].key, after[i].key) << i;
  EXPECT_EQ(Values(*list, 20), std::vector<uint64_t>{uint64_t{1} << 36});
  EXPECT_EQ(Values(*list, 10).back(), uint64_t{1} << 37);
  ASSERT_OK(Reopen());
  list = &index_->postingChunks;
  EXPECT_EQ(AllPairs(*list).size(), before.size() + 2);
}

TEST_F(FtCompactTest, RandomDocumentsMatchAModelThroughReopenAndRestore) {
  // Document ids spread over 40 bits and words in the thousands: chunks
  // widen, split, spill and empty.
  std::mt19937_64 random(20261216);
  std::vector<uint64_t> doc_ids;
  for (int i = 0; i < 120; ++i) doc_ids.push_back(random() % (uint64_t{1} << 40) + 1);
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 3000; ++i) vocabulary.push_back("w" + std::to_string(random() % 100000));
  std::map<uint64_t, std::set<std::string>> model;
  auto check = [&]() {
    for (const auto& [doc, words] : model) {
      std::vector<uint64_t> ids;
      for (const std::string& word : words) ids.push_back(WordId(word));
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      ASSERT_EQ(Values(index_->docChunks, doc), ids) << doc;
      for (const std::string& word : words) {
        const std::vector<uint64_t> docs = Values(index_->postingChunks, WordId(word));
        ASSERT_TRUE(std::binary_search(docs.begin(), docs.end(), doc)) << word;
      }
    }
  };
  for (int step = 1; step <= 1500; ++step) {
    const uint64_t doc = doc_ids[random() % doc_ids.size()];
    if (random() % 6 == 0) {
      const int status = index_->DeleteDoc(doc);
      if (status != 4) {
        ASSERT_OK(status);
      }
      model.erase(doc);
      continue;
    }
    std::set<std::string> words;
    for (uint64_t k = random() % 150 + 1; k > 0; --k)
      words.insert(vocabulary[random() % vocabulary.size()]);
    ASSERT_OK(index_->UpdateDoc(doc, std::vector<std::string>(words.begin(), words.end())));
    model[doc] = std::move(words);
    if (step % 300 == 0) {
      ASSERT_NO_FATAL_FAILURE(check()) << step;
        }
  }
  EXPECT_GT(index_->stats.chunkSplits, 0u);
  ASSERT_OK(index_->FlushAndCloseFile());
  EXPECT_EQ(PythonDump("check"), "ok");
  index_ = std::make_unique<FtIndex>();
  ASSERT_OK(index_->ReadIndexFile(Path()));
  ASSERT_NO_FATAL_FAILURE(check());
  // A restore of the compact file keeps every document.
  ASSERT_OK(index_->FlushAndCloseFile());
  index_ = std::make_unique<FtIndex>();
  index_->newFileVersion = FtIndex::kVersion;
  ASSERT_OK(index_->Restore(Path()));
  EXPECT_EQ(index_->blockSize, 1024u);
  ASSERT_NO_FATAL_FAILURE(check());
  ASSERT_OK(index_->FlushAndCloseFile());
  EXPECT_EQ(PythonDump("check"), "ok");
}

using FtOldVersionTest = FtIndexTest;

TEST_F(FtOldVersionTest, VersionTwoFileIsReadAndChangedInItsLayoutAndRestoredAsThree) {
  // A bare index writes version 2: 16 bytes a pair.
  for (uint64_t doc = 1; doc <= 40; ++doc)
    ASSERT_OK(index_->UpdateDoc(doc, {"alpha", "beta", "doc" + std::to_string(doc)}));
  ASSERT_OK(index_->FlushAndCloseFile());
  // The opener of the current version reads it, changes it, and leaves it
  // version 2.
  index_ = std::make_unique<FtIndex>();
  index_->newFileVersion = FtIndex::kVersion;
  ASSERT_OK(index_->ReadIndexFile(Path()));
  EXPECT_EQ(index_->version, 2u);
  ASSERT_OK(index_->UpdateDoc(41, {"alpha", "gamma"}));
  ASSERT_OK(index_->DeleteDoc(3));
  ASSERT_OK(index_->UpdateDoc(5, {"beta"}));
  for (uint32_t block : index_->postingChunks.blocks) {
    std::vector<FtPair> pairs;
    ASSERT_OK(index_->LoadPairChunk(block, &pairs));
    EXPECT_EQ(index_->blocks[block].usedBytes, 3 + 16 * pairs.size());
  }
  ASSERT_OK(index_->FlushAndCloseFile());
  EXPECT_EQ(PythonDump("check"), "ok");
  const std::string postings = PythonDump("postings");
  EXPECT_NE(postings.find("gamma 41"), std::string::npos) << postings;
  EXPECT_EQ(FileBytes().substr(4, 4), std::string("\0\0\0\2", 4));

  // Its restore for an opener of the current version writes that version
  // with the same postings.
  index_ = std::make_unique<FtIndex>();
  index_->newFileVersion = FtIndex::kVersion;
  ASSERT_OK(index_->Restore(Path()));
  EXPECT_EQ(index_->version, FtIndex::kVersion);
  std::vector<uint64_t> alpha = Values(index_->postingChunks, WordId("alpha"));
  EXPECT_EQ(alpha.size(), 39u);  // 1 to 40 but 3 and 5, and 41
  EXPECT_EQ(Values(index_->docChunks, 5), std::vector<uint64_t>{WordId("beta")});
  ASSERT_OK(index_->FlushAndCloseFile());
  EXPECT_EQ(PythonDump("postings"), postings);
  EXPECT_EQ(FileBytes().substr(4, 4), std::string("\0\0\0\3", 4));
}

TEST_F(FtOldVersionTest, UnknownLaterVersionIsAFormatFault) {
  ASSERT_OK(index_->UpdateDoc(1, {"alpha"}));
  ASSERT_OK(index_->FlushAndCloseFile());
  std::string bytes = FileBytes();
  bytes[7] = 4;
  WriteFileBytes(bytes);
  index_ = std::make_unique<FtIndex>();
  EXPECT_EQ(index_->ReadIndexFile(Path()), 13);
}

}  // namespace
