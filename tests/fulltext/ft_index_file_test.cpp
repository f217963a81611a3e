// The index file byte by byte, its reading and its checks.
#include <string>

#include "ft_index_fixture.h"

namespace {

// Checks the bytes FtIndex writes against bytes spelled out here, then hands it altered copies and
// looks at the status it answers. Be writes a number high byte first and Block pads to a full
// block, so a whole expected file can be built from literals. The golden document fixes the
// offsets on which the altered copies depend. The later tests cover a directory longer than one
// block and posting chunks that share a key, each across a reopen.
std::string Be(uint64_t value, int bytes) {
  std::string out;
  // Be(4097, 2) gives the bytes 0x10 and 0x01. A count above 8 would shift by 64 bits or more,
  // which is undefined.
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// The offset of the first byte that differs, the shorter length when one
// is a prefix of the other, -1 when equal (a whole file would flood the log).
int64_t FirstDifference(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<int64_t>(i);
  }
  return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
}

std::string Block(const std::string& content) {
  return content + std::string(kB - content.size(), '\0');
}

// Document 42 with the words alpha and beta in a new index.
class FtIndexFileTest : public FtIndexTest {
 protected:
  void MakeGolden() { ASSERT_OK(index_->UpdateDoc(42, {"alpha", "beta"})); }
};

TEST_F(FtIndexFileTest, GoldenFileOfOneDocument) {
  MakeGolden();
  const std::string header = "XMFT" + Be(2, 4) + Be(4096, 4) + Be(5, 4) + Be(5, 4) + Be(0, 4) +
                             Be(0, 4) + Be(2, 4) + Be(4, 4) + "\x01";
  // The explicit lengths keep the zero byte that ends each word, which a plain literal would lose.
  // The 3-byte chunk header, 10 bytes for alpha and 9 for beta make the 22 used bytes that the
  // directory entry repeats.
  const std::string words = "\x04" + Be(2, 2) + std::string("alpha\0", 6) + Be(0, 4) +
                            std::string("beta\0", 5) + Be(1, 4);
  const std::string postings = "\x05" + Be(2, 2) + Be(0, 8) + Be(42, 8) + Be(1, 8) + Be(42, 8);
  // A new pair goes before the pairs of an equal key.
  const std::string docs = "\x06" + Be(2, 2) + Be(42, 8) + Be(1, 8) + Be(42, 8) + Be(0, 8);
  // One entry per block in block order, then a count and the block numbers for each of the three
  // chunk lists: 1 + 14 + 19 + 19 + 1 bytes of entries and 24 of lists make 78.
  const std::string record = std::string("\x01\x04", 2) + Be(22, 2) +
                             std::string("alpha\0beta\0", 11) + "\x05" + Be(35, 2) + Be(0, 8) +
                             Be(1, 8) + "\x06" + Be(35, 2) + Be(42, 8) + Be(42, 8) + "\x02" +
                             Be(1, 4) + Be(1, 4) + Be(1, 4) + Be(2, 4) + Be(1, 4) + Be(3, 4);
  ASSERT_EQ(record.size(), 78u);
  const std::string chain = "\x02" + Be(0, 4) + Be(0, 4) + Be(78, 4) + record;
  const std::string expected =
      Block(header) + Block(words) + Block(postings) + Block(docs) + Block(chain);
  EXPECT_EQ(FirstDifference(FileBytes(), expected), -1);

  EXPECT_EQ(PythonDump(),
            "header XMFT 2 4096 5 5 0 0 2 4 1 zeros=True\n"
            "chain 4 length 78\n"
            "entry 0 1\n"
            "entry 1 4 22 alpha beta\n"
            "entry 2 5 35 0 1\n"
            "entry 3 6 35 42 42\n"
            "entry 4 2\n"
            "list word 1\n"
            "list posting 2\n"
            "list doc 3\n"
            "words 1 alpha=0 beta=1\n"
            "pairs 2 0:42 1:42\n"
            "pairs 3 42:1 42:0");

  // A clean close leaves the same file with the open flag cleared.
  ASSERT_OK(Reopen());
  // Opening sets the flag again, so the reopened file has to be closed once more before the
  // comparison.
  ASSERT_OK(index_->FlushAndCloseFile());
  std::string closed = expected;
  closed[36] = 0;
  EXPECT_EQ(FirstDifference(FileBytes(), closed), -1);
}

TEST_F(FtIndexFileTest, ReadingChecksTheFile) {
  MakeGolden();
  ASSERT_OK(index_->FlushAndCloseFile());
  const std::string good = FileBytes();
  // Overwrites in place, so the file keeps its length and later offsets hold.
  auto with = [&](uint64_t offset, const std::string& bytes) {
    std::string copy = good;
    copy.replace(offset, bytes.size(), bytes);
    return copy;
  };
  const uint64_t chain = 4 * kB;
  // The chain block's kind, previous block, next block and length take 13 bytes. In the record
  // after them the word entry starts at 1, the posting entry at 15 and the posting list at 62;
  // another golden document would move these.
  const uint64_t record = chain + 13;
  struct Case {
    const char* label;
    std::string bytes;
    int status;
  };
  // Status 7 answers a file shorter than its header, 13 one that fails a check. With next word id
  // 1 the posting key 1 is no longer below it, and z over the first letter turns alpha into zlpha,
  // which sorts after beta.
  const Case cases[] = {
      {"as written", good, 0},
      {"one extra byte", good + std::string(1, '\0'), 13},
      {"empty file", "", 7},
      {"header cut short", good.substr(0, 10), 7},
      {"another magic", with(0, "XMFS"), 13},
      {"used count above the block count", with(16, Be(6, 4)), 13},
      {"used count disagrees with the kinds", with(16, Be(4, 4)), 13},
      {"block size the format cannot hold", with(8, Be(16, 4)), 13},
      {"chain's last block names a next block", with(chain + 5, Be(3, 4)), 13},
      {"chain starts at the header", with(32, Be(0, 4)), 13},
      {"chain starts past the file", with(32, Be(9, 4)), 13},
      {"chain block's previous block wrong", with(chain + 1, Be(2, 4)), 13},
      {"posting key not below the next word id", with(28, Be(1, 4)), 13},
      {"word range reversed", with(record + 4, "z"), 13},
      {"key range reversed", with(record + 18, Be(2, 8) + Be(1, 8)), 13},
      {"used bytes above the block size", with(record + 2, Be(4097, 2)), 13},
      {"kind 3 in the directory", with(record + 15, "\x03"), 13},
      {"document list names the posting chunk", with(record + 74, Be(2, 4)), 13},
      {"posting list left short", with(record + 62, Be(0, 4) + Be(1, 4) + Be(3, 4)), 13},
      {"chunk kind byte differs", with(2 * kB, "\x06"), 0},  // found when the chunk is read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(c.bytes);
    FtIndex index;
    EXPECT_EQ(index.ReadIndexFile(Path()), c.status) << GetLastRaisedMessageForTest();
    EXPECT_EQ(index.file != nullptr, c.status == 0);
  }

  WriteFileBytes(with(2 * kB, "\x06"));
  FtIndex index;
  ASSERT_OK(index.ReadIndexFile(Path()));
  std::vector<uint64_t> values;
  // Block 2 now calls itself a document chunk (6) while the directory lists it as a posting chunk
  // (5).
  EXPECT_EQ(index.CollectPairValues(index.postingChunks, 0, &values), 13);
}

TEST_F(FtIndexFileTest, OpenMarksTheHeaderAndAnOldVersionIsDeleted) {
  MakeGolden();
  ASSERT_OK(index_->FlushAndCloseFile());
  EXPECT_EQ(FileBytes()[36], '\0');
  index_ = std::make_unique<FtIndex>();
  ASSERT_OK(index_->ReadIndexFile(Path()));
  EXPECT_EQ(FileBytes()[36], '\x01');
  EXPECT_EQ(Values(index_->postingChunks, 1), std::vector<uint64_t>{42});
  index_.reset();

  std::string old = FileBytes();
  // Just the version changes, from 2 to 1, so the status 3 and the deletion below come from it and
  // not from another check.
  old.replace(4, 4, Be(1, 4));
  WriteFileBytes(old);
  FtIndex index;
  EXPECT_EQ(index.ReadIndexFile(Path()), 3);
  EXPECT_EQ(index.file, nullptr);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(FtIndexFileTest, LongDirectorySpansChainBlocks) {
  // Word chunks of two long words each put long first and last words into
  // the directory: its record needs several chain blocks.
  for (char c = 'a'; c <= 'h'; ++c) (void)WordId(std::string(1900, c));
  // Adding words alone writes no directory; this update does. A word takes 1905 bytes with its
  // zero byte and id, so two bring a chunk to 3813 and a third does not fit. The four chunks put
  // about 15200 bytes of words into the record.
  ASSERT_OK(index_->UpdateDoc(1, {std::string(1900, 'a'), std::string(1900, 'h')}));
  ASSERT_GE(index_->directoryChain.size(), 3u);
  // Copies, since Reopen destroys the index that owns the originals.
  const std::vector<uint32_t> chain = index_->directoryChain;
  const std::vector<FtBlockRec> blocks = index_->blocks;
  const std::vector<uint32_t> words = index_->wordChunks.blocks;

  ASSERT_OK(Reopen());
  EXPECT_EQ(index_->directoryChain, chain);
  EXPECT_EQ(index_->wordChunks.blocks, words);
  ASSERT_EQ(index_->blocks.size(), blocks.size());
  for (size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(index_->blocks[b].kind, blocks[b].kind);
    EXPECT_EQ(index_->blocks[b].usedBytes, blocks[b].usedBytes);
    EXPECT_EQ(index_->blocks[b].firstWord, blocks[b].firstWord);
    EXPECT_EQ(index_->blocks[b].lastWord, blocks[b].lastWord);
  }
  // The record read back is the one written, byte for byte.
  std::vector<uint32_t> read_chain;
  std::vector<uint8_t> record;
  ASSERT_OK(index_->ReadBlockChain(chain[0], &read_chain, &record));
  ASSERT_OK(index_->WriteChunkDirectory());
  std::vector<uint8_t> rewritten;
  // Reading from chain[0] again relies on the rewrite keeping the chain's first block.
  ASSERT_OK(index_->ReadBlockChain(chain[0], &read_chain, &rewritten));
  EXPECT_EQ(record, rewritten);
  EXPECT_GT(record.size(), 2 * (kB - 17));
  EXPECT_EQ(Values(index_->docChunks, 1).size(), 2u);
  const std::string dump = PythonDump();
  EXPECT_NE(dump.find("chain " + std::to_string(chain[0]) + " " + std::to_string(chain[1])),
            std::string::npos)
      << dump;
}

TEST_F(FtIndexFileTest, PostingChunksSharingABoundaryKeyAreAccepted) {
  // 300 documents of one word: its posting pairs fill more than one chunk.
  for (uint64_t doc = 1; doc <= 300; ++doc) ASSERT_OK(index_->UpdateDoc(doc, {"common"}));
  // A chunk holds (4096 - 3) / 16 = 255 pairs, so 300 pairs of key 0 need at least two.
  ASSERT_GE(index_->postingChunks.blocks.size(), 2u);
  const FtBlockRec& first = index_->blocks[index_->postingChunks.blocks[0]];
  const FtBlockRec& second = index_->blocks[index_->postingChunks.blocks[1]];
  // Both bounds are word id 0, so the check on opening must allow equal keys where two chunks
  // meet. The two references end with the index that Reopen replaces.
  EXPECT_EQ(first.maxKey, second.minKey);
  ASSERT_OK(Reopen());
  std::vector<uint64_t> all(300);
  for (uint64_t i = 0; i < 300; ++i) all[i] = i + 1;
  EXPECT_EQ(Values(index_->postingChunks, 0), all);
}

}  // namespace
