// FtIndex: the own full-text index of one database, one block file
// ("data.xft" in the database's "ft" folder) and its directory in memory.
//
// The file, byte by byte. Every integer is unsigned and big-endian. Block n
// lies at n * B; the file is exactly block count * B bytes.
//   Block 0, the header: [0,4) "XMFT"  [4,8) version (2 or 3)  [8,12) B
//     [12,16) block count (block 0 included)  [16,20) used blocks (kind not
//     0, block 0 included)  [20,24) [24,28) reserved counters, kept as read
//     [28,32) next word id  [32,36) first block of the directory chain (0:
//     none)  [36] open flag (1 open or changed, 0 after a clean close)
//     [37,B) zeros.
//   Every other block starts with its kind: 0 free, 2 chain block, 4 word
//     chunk, 5 posting chunk (word id -> document id), 6 document chunk
//     (document id -> word id). 1 is the header's; 3 is not used.
//   Chain block: [0] 2  [1,5) previous block (0 in the first)  [5,9) next
//     block (0 in the last)  first block only: [9,13) record length; then
//     record bytes (at most B - 25 in the first block, B - 17 in the
//     others; every block but the last full), zeros after them.
//   Word chunk: [0] 4  [1,3) n, then n entries in word order: the word's
//     bytes, 0, word id (u32). Used bytes 3 + sum(length + 5).
//   Pair chunk: [0] 5 or 6  [1,3) n, then n pairs in ascending key order.
//     Version 2: each pair key (u64) value (u64); used bytes 3 + 16 n.
//     Version 3: [3] key width K  [4] value width V (0 to 8 bytes each)
//     [5,13) key base  [13,21) value base (u64 each), then each pair as
//     key - key base in K bytes and value - value base in V bytes; used
//     bytes 21 + (K + V) n. A file keeps its version's layout through every
//     change; a restore writes version 3.
//   The rest of a chunk is zeros.
//   The chunk directory, the record of the chain the header names: for
//     every block in order its kind (1 byte); for kinds 4 to 6 also its used
//     bytes (u16) and its first and last word (each followed by 0) or its
//     smallest and largest key (u64 each). Then the word, posting and
//     document chunk lists, each a u32 count and that many u32 block
//     numbers in key order.
//
// Invariants a readable file keeps:
//   1. block 0 alone has kind 1, and the blocks of kind not 0 number the
//      used count;
//   2. every block of kind 4, 5 or 6 is listed exactly once, in the list of
//      its kind, and no block is listed twice;
//   3. within a list every chunk's last key (word) is at most the next
//      chunk's first: one key's pairs may span neighbouring chunks;
//   4. the largest key of the last posting chunk is below the next word id;
//   5. a freed block that stays in the file starts with kind 0, so a rebuild
//      of the directory from the blocks never brings its old chunk back.
// Words are byte strings without a zero byte, compared as unsigned bytes (a
// prefix sorts first).
//
// Only the directory lives in memory, with the read cache (the blocks read
// last, bounded by SetReadCacheBudget, kept equal to the file by every
// write) and, while a batch is open, the batch's block cache; every chunk
// access reads or writes one whole block through the one block buffer (or
// views a cached copy). Nothing here locks: the callers hold `lock` around
// every operation (reading the file at open excepted, while no other
// thread can reach the index). Statuses: 0 success, 13 a format fault
// (with a message naming it), 3 as described per operation, the file's own
// statuses unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/bm_str.h"

class TFile;
class XmDb;
struct FtPairLayout;
struct FtPairSpan;
struct FtRestoreScan;

enum FtBlockKind : uint32_t {
  kFtFreeBlock = 0,
  kFtHeaderBlock = 1,
  kFtChainBlock = 2,
  kFtWordChunk = 4,
  kFtPostingChunk = 5,
  kFtDocChunk = 6,
};

// One block of the directory. Pair chunks use the keys, word chunks the
// words; a new record is all zeros and empty.
struct FtBlockRec {
  uint32_t kind = kFtFreeBlock;
  uint32_t usedBytes = 0;
  uint64_t minKey = 0;
  uint64_t maxKey = 0;
  std::string firstWord;
  std::string lastWord;
  // A pair chunk's bytes per pair once read or written (memory only; 0
  // before): a full compact chunk is passed over without a read.
  uint32_t pairBytes = 0;
};

// The chunks of one kind in key order.
struct FtChunkList {
  uint32_t kind;
  std::vector<uint32_t> blocks;
};

struct FtWordEntry {
  std::string word;
  uint32_t id = 0;
};

// What the index did since it was made (benchmarks and tests).
struct FtIndexStats {
  uint64_t blockReads = 0;
  uint64_t blockWrites = 0;  // whole blocks, and the kind byte of a freed block
  uint64_t cacheHits = 0;  // block reads a batch's cache answered
  uint64_t readCacheHits = 0;  // block reads the read cache answered
  uint64_t cacheFlushes = 0;  // batch caches written out (each end of a batch one)
  uint64_t chunkSplits = 0;
  uint64_t neighbourInserts = 0;  // into a neighbour of the chunk found
  uint64_t blocksFreed = 0;
  uint64_t termLookups = 0;  // word lookups of searched terms
  uint64_t restoreChunksPeak = 0;  // parsed chunks a restore held at once
};

struct FtPair {
  uint64_t key = 0;
  uint64_t value = 0;
};

class FtIndex {
 public:
  static constexpr uint32_t kNewBlockSize = 4096;
  // A new version 3 file's block size: its compact chunks hold about as
  // many pairs as a version 2 chunk of 4096 bytes, so an insert moves and a
  // rewrite parses no more pairs than before, and a read brings no more
  // pairs than a query wants.
  static constexpr uint32_t kCompactBlockSize = 1024;
  // The newest version, which keeps pairs compact; files of kOldVersion
  // are read and changed in their own layout.
  static constexpr uint32_t kVersion = 3;
  static constexpr uint32_t kOldVersion = 2;
  static constexpr uint32_t kHeaderBytes = 37;
  // A block size outside these cannot hold the format (chain blocks, u16
  // used bytes and counts); a file that names one is malformed.
  static constexpr uint32_t kMinBlockSize = 64;
  static constexpr uint32_t kMaxBlockSize = 65535;
  // The read cache of an index whose opener names no other bound.
  static constexpr uint64_t kDefaultReadCacheBytes = 16ull << 20;

  FtIndex();
  // Closes the file when still open, without writing anything.
  ~FtIndex();
  FtIndex(const FtIndex&) = delete;
  FtIndex& operator=(const FtIndex&) = delete;

  XmDb* database = nullptr;
  BmStr directory;
  BmStr queueDirectory;
  BmStr delQueueDirectory;
  TFile* file = nullptr;  // one reference, open for reading and writing
  // The index lock: held by the caller of every operation below.
  std::mutex lock;
  uint32_t blockSize = 0;
  // The open file's version, which decides its pair chunks' layout.
  uint32_t version = kOldVersion;
  // Whether the open file keeps its pair chunks compact (version 3).
  bool CompactPairs() const { return version > kOldVersion; }
  // The version CreateEmptyFile and Restore give a new file: kVersion when
  // the setting "FTI-VERSION" says 3 (OpenFtIndex), else version 2.
  uint32_t newFileVersion = kOldVersion;
  std::vector<FtBlockRec> blocks;  // its size is the block count
  uint32_t usedBlockCount = 0;
  uint32_t reservedCounter1 = 0;
  uint32_t reservedCounter2 = 0;
  uint32_t nextWordId = 0;
  FtChunkList wordChunks{kFtWordChunk, {}};
  FtChunkList postingChunks{kFtPostingChunk, {}};
  FtChunkList docChunks{kFtDocChunk, {}};
  std::vector<uint32_t> directoryChain;
  // Set by every allocation, free, list change and chunk write; cleared
  // when the directory is written (or read).
  bool directoryDirty = false;
  std::vector<uint8_t> buffer;  // B bytes
  bool needsRebuild = false;
  // A rebuild from the start trusts nothing of the file: it is made empty
  // (EmptyForRebuild) before the rebuild's first write, or at its end. Set
  // and read by the indexing thread only.
  bool emptyBeforeRebuild = false;
  // Set by the indexing thread once the start-up rebuild or catch-up has
  // read every changed object folder: only then may the close move the
  // store stamp (ft_task.h) on.
  std::atomic<bool> storeCaughtUp{false};
  FtIndexStats stats;

  // --- The file (ft_index_file.cpp) ---

  // Opens the existing file, checks it and loads the directory; on success
  // the file stays open and the header says open. A version below 2: the
  // file is deleted, 3. A header whose open flag is set (the writer was
  // stopped before its close): 3, after nextWordId took the header's value
  // for the restore that follows. Any other failure leaves the file closed.
  [[nodiscard]] int ReadIndexFile(const BmStr& path);
  // Creates the file empty (replacing one), with the state of a new index
  // of newFileVersion: B 4096 (version 3: kCompactBlockSize), block 0
  // only, no chunks, the directory dirty. Nothing is
  // written until the first change.
  [[nodiscard]] int CreateEmptyFile(const BmStr& path);
  // CreateEmptyFile of "data.xft" in the index's directory when
  // emptyBeforeRebuild is set, which it clears on success.
  [[nodiscard]] int EmptyForRebuild();
  // Rebuilds the index from the chunks the blocks hold (old directory
  // blocks and unknown kinds are left out) into a new compact file that
  // replaces this one and stays open on success. Memory: the chunks' key
  // ranges, an id and a digest per word, and only the chunks that overlap
  // at the merge's current key plus a small lookup cache, never the pairs
  // of the whole file (stats.restoreChunksPeak). Pairs are kept once, and
  // only with their mirror pair and a word of their id; the next word id
  // rises above every id in use. The new file is of newFileVersion
  // (version 2 keeps the old file's block size, 3 takes
  // kCompactBlockSize). 13 for a file shorter than one block, 3
  // when a word has two ids or an id names two words, a chunk's parse
  // failure as it is. Reported as a long task. The open runs it for a file
  // whose header says it was not closed cleanly.
  [[nodiscard]] int Restore(const BmStr& path);
  // The stop's sequence: the directory while dirty (a failure skips the
  // header), the header with open flag 0, the file closed. The first
  // failure is returned; the file is closed in every case, and *closed
  // (when given) gets the close's own status.
  [[nodiscard]] int FlushAndCloseFile(int* closed = nullptr);
  [[nodiscard]] int WriteHeader(uint8_t open_flag);
  void SetBlockCount(uint64_t count);
  // The first free block from 1, or a new block at the end of the file.
  // 3 when the counts disagree and no free block exists.
  [[nodiscard]] int AllocateBlock(uint32_t kind, uint32_t* block);
  // The last block of the file is cut off; any other block gets kind 0 in
  // the directory and in its first byte on disk.
  [[nodiscard]] int FreeBlock(uint32_t block);
  // One whole block into or out of the block buffer; while a batch is open,
  // through its cache.
  [[nodiscard]] int ReadBlock(uint32_t block);
  [[nodiscard]] int WriteBlock(uint32_t block);
  // Bounds the read cache (ft_index_read_cache.cpp): the blocks read last,
  // whole, up to bytes (0: none), the least recently read going first.
  // Queries read the same word and posting chunks again and again; the
  // cache answers them without a read from the file. Every write of a
  // block to the file passes through it, so it never holds a block that
  // differs from the file's.
  void SetReadCacheBudget(uint64_t bytes);

  // --- Batches (ft_index_batch.cpp) ---
  //
  // Between BeginBatch and EndBatch the index keeps the blocks it reads and
  // writes in memory, up to budget_bytes, and writes neither the directory
  // nor the header after each document: a build of many documents writes
  // each chunk once per batch instead of once per change. EndBatch writes
  // the changed blocks, then the directory and the header, which leaves
  // the file as the same changes without a batch would have left it.
  //
  // A stop in the middle of a batch leaves the header's open flag set, so
  // the next open restores the index from its chunks. The file then holds
  // every pair that was in it when the batch began (or at its last
  // write-out) but those of the batch's own changes: the cache writes the
  // blocks allocated since its last write-out before the others (a split's
  // moved pairs reach their new block before they leave the old one), and
  // writes itself out before a block is freed. A caller that removes the
  // source of a change (a queue entry) does so after EndBatch.
  //
  // When the cache is full it is written out and emptied. Searches within
  // a batch see its changes. budget_bytes below one block counts as one.
  [[nodiscard]] int BeginBatch(uint64_t budget_bytes);
  // Writes the batch out; the batch ends also when this fails.
  [[nodiscard]] int EndBatch();
  bool InBatch() const { return batch_; }

  // --- Queries (ft_search.cpp) ---

  // The ascending, duplicate-free ids of the documents that match the
  // query (ft_query.h). Takes the index lock itself, once per term for the
  // word lookups and once per word for its postings, so updates may fall
  // between them. A query without usable terms: empty, 0.
  [[nodiscard]] int Search(const BmStr& query, std::vector<uint64_t>* ids);
  // Appends the ids of the words that the pattern matches: '*' stands for
  // any run of bytes; a pattern that does not start with '*' reads only
  // the chunks of its prefix. Under the index lock.
  [[nodiscard]] int FindWordIdsByPattern(std::string_view pattern, std::vector<uint32_t>* ids);
  // Appends the ids of the field words "%path=value" (exact: that value,
  // or it followed by a control byte) or, not exact, every value of the
  // field from value on in byte order. Under the index lock.
  [[nodiscard]] int FindFieldWordIds(std::string_view path, std::string_view value, bool exact,
                                     std::vector<uint32_t>* ids);

  // --- The directory (ft_index_directory.cpp) ---

  // Callers repeat it while directoryDirty stays set (a new chain block
  // dirties the directory again), then write the header.
  [[nodiscard]] int WriteChunkDirectory();
  [[nodiscard]] int LoadChunkDirectory(uint32_t first);
  [[nodiscard]] int ReadBlockChain(uint32_t first, std::vector<uint32_t>* list,
                                   std::vector<uint8_t>* bytes);
  // Blocks of the list beyond the record's end stay in it, allocated.
  [[nodiscard]] int WriteBlockChain(const uint8_t* bytes, uint64_t length,
                                    std::vector<uint32_t>* list);

  // --- Chunks (ft_index_chunks.cpp) ---

  // Parse the block buffer (the caller read the block into it); the
  // block's used bytes become the bytes parsed.
  [[nodiscard]] int ReadWordChunk(uint32_t block, std::vector<FtWordEntry>* entries);
  [[nodiscard]] int ReadPairChunk(uint32_t block, std::vector<FtPair>* pairs);
  // The word's id when the chunk in the block buffer holds it, without
  // copying the chunk.
  [[nodiscard]] int FindWordInChunk(uint32_t block, std::string_view word, bool* found,
                                    uint32_t* id);
  // Entries must be non-empty and fit one block; the directory record
  // follows them.
  [[nodiscard]] int WriteWordChunk(uint32_t block, const std::vector<FtWordEntry>& entries);
  [[nodiscard]] int WritePairChunk(uint32_t block, const std::vector<FtPair>& pairs);
  // Where a key belongs or lies: the chunk whose range holds it, else the
  // last chunk starting before it, else the first. 4 for an empty list.
  [[nodiscard]] int FindWordChunk(const FtChunkList& list, std::string_view word,
                                  size_t* position) const;
  [[nodiscard]] int FindPairChunk(const FtChunkList& list, uint64_t key, size_t* position) const;

  // --- Maintenance (ft_index_words.cpp, ft_index_pairs.cpp, ft_index_docs.cpp) ---

  // Makes the document's words exactly these (no duplicates expected);
  // the directory while dirty and the header follow.
  [[nodiscard]] int UpdateDoc(uint64_t doc_id, const std::vector<std::string>& words);
  // Removes every pair of the document; 4 when there is no document chunk.
  [[nodiscard]] int DeleteDoc(uint64_t doc_id);
  // 3 for a word whose entry cannot fit one chunk (longer than B - 8), with
  // nothing changed; 12 for a word holding a zero byte.
  [[nodiscard]] int FindOrAddWord(std::string_view word, uint32_t* id);
  // A pair that the chunk where it belongs holds already is not added again.
  [[nodiscard]] int InsertPair(FtChunkList* list, uint64_t key, uint64_t value);
  // InsertPair of each value with the one key, in the values' order; the
  // pairs that go to one chunk with room cost one read and one write.
  [[nodiscard]] int InsertPairsOfKey(FtChunkList* list, uint64_t key,
                                     const std::vector<uint64_t>& values);
  // 3 when no such pair exists; 4 for an empty list.
  [[nodiscard]] int RemovePair(FtChunkList* list, uint64_t key, uint64_t value);
  // Pairs from split on move to a new block inserted at position + 1;
  // pairs keeps the first part. The caller writes both chunks.
  [[nodiscard]] int SplitPairChunk(FtChunkList* list, size_t position, std::vector<FtPair>* pairs,
                                   size_t split, std::vector<FtPair>* second);
  // Appends the value of every pair with the key, in chunk order.
  [[nodiscard]] int CollectPairValues(const FtChunkList& list, uint64_t key,
                                      std::vector<uint64_t>* values);
  // The same for each of count ascending keys: a chunk that holds several
  // of them is read once.
  [[nodiscard]] int CollectPairValuesOfKeys(const FtChunkList& list, const uint32_t* keys,
                                            size_t count, std::vector<uint64_t>* values);

  // Room for need more bytes in a chunk.
  bool HasRoom(uint32_t block, uint64_t need) const {
    return blockSize - blocks[block].usedBytes >= need;
  }
  // Whether the chunk may take one more pair: true may still turn out too
  // little once the pair widens a compact chunk's layout.
  bool MayTakePair(uint32_t block) const {
    const uint32_t known = blocks[block].pairBytes;
    return HasRoom(block, CompactPairs() ? (known != 0 ? known : 1) : kOldPairBytes);
  }
  // How many of the count pairs from the first fit one chunk (at least one).
  size_t PairsThatFit(const FtPair* pairs, size_t count) const;
  // Reads a listed chunk.
  [[nodiscard]] int LoadWordChunk(uint32_t block, std::vector<FtWordEntry>* entries);
  [[nodiscard]] int LoadPairChunk(uint32_t block, std::vector<FtPair>* pairs);

 private:
  static constexpr uint64_t kOldPairBytes = 16;
  [[nodiscard]] int CheckPairChunk(uint32_t block, FtPairLayout* layout, uint64_t* count);
  [[nodiscard]] int CheckPairBytes(const uint8_t* in, uint32_t block, FtPairLayout* layout,
                                   uint64_t* count);
  // The layout of the pairs written as one chunk in this file's version.
  FtPairLayout LayoutFor(const FtPair* pairs, size_t count) const;
  // Writes pairs at the list position, the tail that does not fit going to
  // new chunks after it, which are written first.
  [[nodiscard]] int WritePairsSpilling(FtChunkList* list, size_t position,
                                       const std::vector<FtPair>& pairs);
  // The bytes a chunk of the span's pairs takes in this file's version.
  uint64_t SpanBytes(const FtPairSpan& span) const;
  [[nodiscard]] int ReencodeWith(uint32_t block, const uint8_t* chunk, const FtPairLayout& layout,
                                 uint64_t count, uint64_t at, FtPair pair);
  [[nodiscard]] int FindWordInBytes(const uint8_t* in, uint32_t block, std::string_view word,
                                    bool* found, uint32_t* id);
  // The block's bytes for reading only, where a cache holds them without a
  // copy into the block buffer, else read into it. Valid until the next
  // block access.
  [[nodiscard]] int ViewBlock(uint32_t block, const uint8_t** bytes);
  [[nodiscard]] int CollectInChunk(uint32_t block, uint64_t key, std::vector<uint64_t>* values);
  template <typename Visit>
  [[nodiscard]] int WalkWordChunk(const uint8_t* in, uint32_t block, uint64_t* used, Visit visit);
  [[nodiscard]] int OpenAndRead(const BmStr& path);
  // Opens the existing file (or creates it when create) and takes the
  // exclusive lock that keeps a second opener out: 10 while another holds it.
  [[nodiscard]] int OpenLocked(const BmStr& path, bool create);
  [[nodiscard]] int RestoreOpen(const BmStr& path);
  [[nodiscard]] int RestoreScanBlock(uint32_t block, FtRestoreScan* scan);
  [[nodiscard]] int WriteRestored(const BmStr& path, FtIndex* source, FtRestoreScan* scan);
  [[nodiscard]] int MatchWordsInChunk(uint32_t block, std::string_view pattern,
                                      std::vector<uint32_t>* ids);
  [[nodiscard]] int RangeInChunk(uint32_t block, std::string_view low, std::string_view high,
                                 std::vector<uint32_t>* ids);
  [[nodiscard]] int ParseHeader(const uint8_t* bytes, uint64_t length, uint64_t file_size,
                                uint32_t* first);
  [[nodiscard]] int TryRemoveInChunk(FtChunkList* list, size_t position, uint64_t key,
                                     uint64_t value);
  [[nodiscard]] int TakeWordId(uint32_t* id);
  [[nodiscard]] int FindOrAddInChunks(std::string_view word, uint64_t need, uint32_t* id);
  [[nodiscard]] int LoadAndInsertWord(size_t position, std::string_view word, uint32_t* id);
  [[nodiscard]] int InsertWordInto(size_t position, std::vector<FtWordEntry>* entries,
                                   std::string_view word, uint32_t* id);
  [[nodiscard]] int AddNewChunkWord(size_t list_position, std::string_view word, uint32_t* id);
  [[nodiscard]] int SplitWordChunk(size_t position, std::vector<FtWordEntry>* entries, size_t split,
                                   std::string_view word, uint32_t* id);
  [[nodiscard]] int AddNewPairChunk(FtChunkList* list, size_t list_position, FtPair pair);
  [[nodiscard]] int InsertPairAt(FtChunkList* list, size_t position, FtPair pair);
  [[nodiscard]] int InsertPairAtNeighbour(FtChunkList* list, size_t position, FtPair pair);
  [[nodiscard]] int CleanDocChunk(size_t position, uint64_t doc_id, bool* emptied);
  [[nodiscard]] int WriteDirectoryAndHeader();
  void CloseStream();
  // The batch cache: whole blocks, dirty until written out.
  struct CachedBlock {
    std::unique_ptr<uint8_t[]> bytes;
    bool dirty = false;
  };
  // The block buffer into the cache (dirty when written); a full cache is
  // written out and emptied first.
  [[nodiscard]] int CacheBlock(uint32_t block, bool dirty);
  // While a batch is open, the batch cache's entry of the block (read in
  // first when missing), to be changed in place and marked dirty; null
  // outside a batch or when no copy could be kept.
  [[nodiscard]] int BatchEntry(uint32_t block, CachedBlock** entry);
  // Writes the dirty blocks: those allocated since the last write-out
  // first, then the others, each group in block order.
  [[nodiscard]] int WriteOutCache();
  [[nodiscard]] int WriteCachedRun(const std::vector<uint32_t>& run);
  [[nodiscard]] int WriteToDisk(uint32_t block, const uint8_t* bytes, uint64_t count);
  // The read cache: a copy of the block into the buffer, true on a hit.
  bool ReadCached(uint32_t block);
  // The same without the copy: the kept bytes, or null.
  const uint8_t* ReadCachedView(uint32_t block);
  // Keeps the buffer's copy of a block just read from the file.
  void KeepRead(uint32_t block);
  // count bytes from the start of block went to the file (or failed to,
  // ok false): cached copies take the new bytes or leave.
  void WroteToFile(uint32_t block, const uint8_t* bytes, uint64_t count, bool ok);
  void DropReadCache();
  struct ReadCachedBlock {
    std::unique_ptr<uint8_t[]> bytes;
    std::list<uint32_t>::iterator age;
  };
  uint64_t readBudget_ = kDefaultReadCacheBytes;
  std::unordered_map<uint32_t, ReadCachedBlock> readCache_;
  std::list<uint32_t> readAge_;  // the most recently read first
  bool batch_ = false;
  uint64_t cacheBudget_ = 0;  // in blocks
  std::unordered_map<uint32_t, CachedBlock> cache_;
  std::unordered_set<uint32_t> freshBlocks_;  // allocated since the last write-out
  // The words a batch looked up or added, with their ids, up to a bound.
  static constexpr size_t kMostBatchWords = 1 << 20;
  std::unordered_map<std::string, uint32_t> batchWords_;
};
