// Rebuilding a damaged or uncleanly closed index from its blocks, in
// bounded memory. A first pass over the old file keeps only each chunk's
// block and key range and each word's id (with a digest of its word); the
// second pass merges the chunks of each kind in key order, holding only the
// chunks whose ranges overlap at the current key (one or two in a sound
// file), drops what an interrupted update can leave (a pair twice, a
// chunk's pairs in two blocks, a pair whose mirror was not yet written or
// already removed: the mirror is looked up in the old file through a small
// cache of chunks) and writes the content compactly into a new file that
// then replaces the old one, so an interruption of the restore itself
// leaves the old file to restore again.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bm_error_info.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "base/ui_text.h"
#include "ft_bytes.h"
#include "fulltext/ft_index.h"
#include "storage/catalog_rebuild.h"
#include "util/disk_services.h"

// A chunk of the old file and its first and last pair in (key, value)
// order (its first word).
struct FtRestorePairRange {
  uint32_t block = 0;
  FtPair first;
  FtPair last;
};

struct FtRestoreWordRange {
  uint32_t block = 0;
  std::string first;
};

namespace {

using PairRange = FtRestorePairRange;
using WordRange = FtRestoreWordRange;

constexpr char kRestoreTitle[] = "messages.restoring_ft";
// Parsed chunks the mirror lookups keep at once.
constexpr size_t kMirrorCacheChunks = 32;

bool PairLess(const FtPair& a, const FtPair& b) {
  return a.key != b.key ? a.key < b.key : a.value < b.value;
}

bool PairEqual(const FtPair& a, const FtPair& b) { return a.key == b.key && a.value == b.value; }

int RestoreFault(const std::string& text) {
  if (BmErrorInfo* error = GetThreadError(3)) error->message = BmStr::FromText(text.c_str());
  return 3;
}

// The long task's title: the application's text or the program's English,
// never the key.
BmStr RestoreTitle() {
  BmStr title = GetUiText(kRestoreTitle, "");
  if (title.length == sizeof(kRestoreTitle) - 1 &&
      memcmp(title.Text(), kRestoreTitle, title.length) == 0) {
    return BmStr();
  }
  return title;
}

// Counts the parsed chunks held at once (FtIndexStats::restoreChunksPeak).
struct HeldChunks {
  FtIndexStats* stats;
  uint64_t now = 0;
  void Add() {
    ++now;
    stats->restoreChunksPeak = std::max(stats->restoreChunksPeak, now);
  }
  void Drop() { --now; }
};

// One chunk's pairs in (key, value) order.
int LoadSortedPairs(FtIndex* source, uint32_t block, std::vector<FtPair>* pairs) {
  pairs->clear();
  if (int status = source->ReadBlock(block)) return status;
  if (int status = source->ReadPairChunk(block, pairs)) return status;
  std::sort(pairs->begin(), pairs->end(), PairLess);
  return 0;
}

// The two kinds of chunks a restore merges: pairs in (key, value) order,
// each pair once, and words in word order (unsigned bytes), each word once
// (a word met with two ids is a fault).
struct PairChunks {
  using Entry = FtPair;
  using Range = PairRange;
  static bool Less(const FtPair& a, const FtPair& b) { return PairLess(a, b); }
  static bool Before(const FtPair& pair, const PairRange& range) {
    return PairLess(pair, range.first);
  }
  static bool RangeLess(const PairRange& a, const PairRange& b) {
    return PairLess(a.first, b.first);
  }
  static int Load(FtIndex* source, uint32_t block, std::vector<FtPair>* pairs) {
    return LoadSortedPairs(source, block, pairs);
  }
  static int Repeat(const FtPair& last, const FtPair& taken, bool* skip) {
    *skip = PairEqual(last, taken);
    return 0;
  }
};

struct WordChunks {
  using Entry = FtWordEntry;
  using Range = WordRange;
  static bool Less(const FtWordEntry& a, const FtWordEntry& b) { return a.word < b.word; }
  static bool Before(const FtWordEntry& entry, const WordRange& range) {
    return entry.word < range.first;
  }
  static bool RangeLess(const WordRange& a, const WordRange& b) { return a.first < b.first; }
  static int Load(FtIndex* source, uint32_t block, std::vector<FtWordEntry>* entries) {
    if (int status = source->ReadBlock(block)) return status;
    if (int status = source->ReadWordChunk(block, entries)) return status;
    std::sort(entries->begin(), entries->end(), Less);
    return 0;
  }
  static int Repeat(const FtWordEntry& last, const FtWordEntry& taken, bool* skip) {
    *skip = last.word == taken.word;
    if (!*skip || last.id == taken.id) return 0;
    return RestoreFault("Full-text word " + taken.word + " has two ids: " +
                        std::to_string(last.id) + " and " + std::to_string(taken.id));
  }
};

// The chunks of one kind merged in order. A chunk is read when the merge
// reaches its smallest entry and let go when its last entry was taken.
template <typename Kind>
class ChunkMerge {
 public:
  using Entry = typename Kind::Entry;
  using Range = typename Kind::Range;

  ChunkMerge(FtIndex* source, std::vector<Range> chunks, HeldChunks* held)
      : source_(source), chunks_(std::move(chunks)), held_(held) {
    std::sort(chunks_.begin(), chunks_.end(), Kind::RangeLess);
  }
  ~ChunkMerge() {
    for (size_t i = 0; i < active_.size(); ++i) held_->Drop();
  }

  int Next(bool* got, Entry* entry) {
    for (;;) {
      while (next_ < chunks_.size() &&
             (active_.empty() || !Kind::Before(*Smallest(), chunks_[next_]))) {
        Cursor cursor;
        if (int status = Kind::Load(source_, chunks_[next_++].block, &cursor.entries)) {
          return status;
        }
        if (cursor.entries.empty()) continue;
        held_->Add();
        active_.push_back(std::move(cursor));
      }
      if (active_.empty()) {
        *got = false;
        return 0;
      }
      size_t at = 0;
      for (size_t i = 1; i < active_.size(); ++i) {
        if (Kind::Less(active_[i].Head(), active_[at].Head())) at = i;
      }
      Entry taken = active_[at].Head();
      if (++active_[at].at == active_[at].entries.size()) {
        active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(at));
        held_->Drop();
      }
      if (hasLast_) {
        bool skip = false;
        if (int status = Kind::Repeat(last_, taken, &skip)) return status;
        if (skip) continue;
      }
      last_ = taken;
      hasLast_ = true;
      *got = true;
      *entry = std::move(taken);
      return 0;
    }
  }

 private:
  struct Cursor {
    std::vector<Entry> entries;
    size_t at = 0;
    const Entry& Head() const { return entries[at]; }
  };
  const Entry* Smallest() const {
    const Entry* best = &active_[0].Head();
    for (const Cursor& cursor : active_) {
      if (Kind::Less(cursor.Head(), *best)) best = &cursor.Head();
    }
    return best;
  }

  FtIndex* source_;
  std::vector<Range> chunks_;
  HeldChunks* held_;
  size_t next_ = 0;
  std::vector<Cursor> active_;
  bool hasLast_ = false;
  Entry last_;
};

// Whether the old file holds a pair, through the chunks whose range holds
// its key and a small cache of parsed chunks.
class PairLookup {
 public:
  PairLookup(FtIndex* source, std::vector<PairRange> chunks, HeldChunks* held)
      : source_(source), chunks_(std::move(chunks)), held_(held) {
    std::sort(chunks_.begin(), chunks_.end(),
              [](const PairRange& a, const PairRange& b) { return PairLess(a.first, b.first); });
    reach_.resize(chunks_.size());
    FtPair reach;
    for (size_t i = 0; i < chunks_.size(); ++i) {
      if (i == 0 || PairLess(reach, chunks_[i].last)) reach = chunks_[i].last;
      reach_[i] = reach;
    }
  }
  ~PairLookup() {
    for (size_t i = 0; i < cache_.size(); ++i) held_->Drop();
  }

  int Holds(const FtPair& pair, bool* holds) {
    *holds = false;
    // Chunks from the last one starting at or before the pair back to the
    // first whose range (or an earlier one's) may still reach it.
    size_t end = static_cast<size_t>(
        std::upper_bound(chunks_.begin(), chunks_.end(), pair,
                         [](const FtPair& p, const PairRange& c) { return PairLess(p, c.first); }) -
        chunks_.begin());
    while (end > 0 && !PairLess(reach_[end - 1], pair)) {
      const PairRange& chunk = chunks_[--end];
      if (PairLess(chunk.last, pair)) continue;
      const std::vector<FtPair>* pairs = nullptr;
      if (int status = Load(chunk.block, &pairs)) return status;
      if (std::binary_search(pairs->begin(), pairs->end(), pair, PairLess)) {
        *holds = true;
        return 0;
      }
    }
    return 0;
  }

 private:
  struct Entry {
    uint32_t block;
    uint64_t used;
    std::vector<FtPair> pairs;
  };
  int Load(uint32_t block, const std::vector<FtPair>** pairs) {
    ++clock_;
    for (Entry& entry : cache_) {
      if (entry.block == block) {
        entry.used = clock_;
        *pairs = &entry.pairs;
        return 0;
      }
    }
    Entry* slot = nullptr;
    if (cache_.size() < kMirrorCacheChunks) {
      cache_.push_back(Entry{block, clock_, {}});
      held_->Add();
      slot = &cache_.back();
    } else {
      slot = &*std::min_element(cache_.begin(), cache_.end(),
                                [](const Entry& a, const Entry& b) { return a.used < b.used; });
      slot->block = block;
      slot->used = clock_;
    }
    if (int status = LoadSortedPairs(source_, block, &slot->pairs)) {
      slot->block = 0;  // block 0 is never a chunk
      return status;
    }
    *pairs = &slot->pairs;
    return 0;
  }

  FtIndex* source_;
  std::vector<PairRange> chunks_;
  std::vector<FtPair> reach_;  // the largest last pair up to each chunk
  HeldChunks* held_;
  std::vector<Entry> cache_;
  uint64_t clock_ = 0;
};

}  // namespace

// What the first pass keeps of the old file.
struct FtRestoreScan {
  std::vector<FtRestoreWordRange> words;
  std::vector<FtRestorePairRange> postings;
  std::vector<FtRestorePairRange> docs;
  // Every word entry's id with a digest of its word, sorted by id after the
  // scan: an id named by two words shows as two digests.
  std::vector<std::pair<uint32_t, uint64_t>> ids;
};

int FtIndex::Restore(const BmStr& path) {
  const TaskProgressHooks& progress = GetTaskProgressHooks();
  if (progress.start != nullptr) progress.start(RestoreTitle());
  FtIndex source;
  source.blockSize = blockSize;
  FtRestoreScan scan;
  int status = source.RestoreOpen(path);
  for (uint32_t block = 1; status == 0 && block < source.blocks.size(); ++block)
    status = source.RestoreScanBlock(block, &scan);
  if (status == 0) status = WriteRestored(path, &source, &scan);
  stats.blockReads += source.stats.blockReads;
  if (status != 0) CloseStream();
  if (progress.finish != nullptr) progress.finish();
  return status;
}

int FtIndex::RestoreOpen(const BmStr& path) {
  if (int status = OpenLocked(path, false)) return status;
  uint64_t size = 0;
  if (int status = file->GetSize64(&size)) return status;
  // The pair chunks are read in the layout the header names (a header
  // that names none: version 2), and in its block size when the opener
  // found none.
  uint8_t head[12] = {};
  if (size >= sizeof head) {
    if (int status = file->SetIOPos(0, 0)) return status;
    if (int status = file->ReadExact(head, sizeof head)) return status;
  }
  const uint64_t named = FtGet(head + 4, 4);
  const bool readable = memcmp(head, "XMFT", 4) == 0 && named >= kOldVersion && named <= kVersion;
  version = readable ? static_cast<uint32_t>(named) : kOldVersion;
  const uint64_t named_size = FtGet(head + 8, 4);
  if (blockSize == 0 && readable && named_size >= kMinBlockSize && named_size <= kMaxBlockSize)
    blockSize = static_cast<uint32_t>(named_size);
  if (blockSize == 0) blockSize = kNewBlockSize;
  if (size < blockSize) return FtFormatFault("file shorter than one block of", blockSize);
  const uint64_t count = size / blockSize;
  if (count > UINT32_MAX) return FtFormatFault("too many blocks for block size", blockSize);
  buffer.assign(blockSize, 0);
  blocks.assign(count, FtBlockRec{});
  return 0;
}

int FtIndex::RestoreScanBlock(uint32_t block, FtRestoreScan* scan) {
  if (int status = ReadBlock(block)) return status;
  const uint8_t kind = buffer[0];
  if (kind < kFtWordChunk || kind > kFtDocChunk || FtGet(buffer.data() + 1, 2) == 0) return 0;
  blocks[block].kind = kind;
  if (kind != kFtWordChunk) {
    std::vector<FtPair> pairs;
    if (int status = ReadPairChunk(block, &pairs)) return status;
    if (pairs.empty()) return 0;
    const auto [first, last] = std::minmax_element(pairs.begin(), pairs.end(), PairLess);
    const PairRange range{block, *first, *last};
    (kind == kFtPostingChunk ? scan->postings : scan->docs).push_back(range);
    return 0;
  }
  std::vector<FtWordEntry> entries;
  if (int status = ReadWordChunk(block, &entries)) return status;
  if (entries.empty()) return 0;
  WordRange range{block, entries[0].word};
  for (const FtWordEntry& entry : entries) {
    range.first = std::min(range.first, entry.word);
    scan->ids.emplace_back(entry.id, std::hash<std::string>{}(entry.word));
  }
  scan->words.push_back(std::move(range));
  return 0;
}

int FtIndex::WriteRestored(const BmStr& path, FtIndex* source, FtRestoreScan* scan) {
  // An id named by two words: nothing tells which word its documents hold.
  std::sort(scan->ids.begin(), scan->ids.end());
  scan->ids.erase(std::unique(scan->ids.begin(), scan->ids.end()), scan->ids.end());
  for (size_t i = 1; i < scan->ids.size(); ++i) {
    if (scan->ids[i].first == scan->ids[i - 1].first) {
      return RestoreFault("Full-text word id " + std::to_string(scan->ids[i].first) +
                          " names two words");
    }
  }
  // Every id in use stays below the next one, whatever the header said.
  uint64_t next = source->nextWordId;
  next = std::max<uint64_t>(next, nextWordId);
  if (!scan->ids.empty()) next = std::max<uint64_t>(next, scan->ids.back().first + 1ull);
  for (const PairRange& range : scan->postings) next = std::max(next, range.last.key + 1);
  if (next > UINT32_MAX) return FtFormatFault("word id out of range:", next - 1);
  const auto named = [scan](uint64_t id) {
    const auto at = std::lower_bound(
        scan->ids.begin(), scan->ids.end(), id,
        [](const std::pair<uint32_t, uint64_t>& entry, uint64_t key) { return entry.first < key; });
    return at != scan->ids.end() && at->first == id;
  };

  const BmStr fresh = StrConcat(path, BmStr::FromText(".new"));
  const uint32_t size = source->blockSize;
  if (int status = CreateEmptyFile(fresh)) return status;
  if (!CompactPairs()) blockSize = size;
  buffer.assign(blockSize, 0);
  nextWordId = static_cast<uint32_t>(next);
  HeldChunks held{&stats};

  std::vector<FtWordEntry> entries;
  uint64_t used = kChunkHeader;
  auto flush_words = [&]() -> int {
    if (entries.empty()) return 0;
    uint32_t block = 0;
    if (int status = AllocateBlock(kFtWordChunk, &block)) return status;
    if (int status = WriteWordChunk(block, entries)) return status;
    wordChunks.blocks.push_back(block);
    entries.clear();
    used = kChunkHeader;
    return 0;
  };
  {
    ChunkMerge<WordChunks> words(source, std::move(scan->words), &held);
    for (;;) {
      bool got = false;
      FtWordEntry entry;
      if (int status = words.Next(&got, &entry)) return status;
      if (!got) break;
      const uint64_t need = entry.word.size() + 5;
      if (used + need > blockSize) {
        if (int status = flush_words()) return status;
      }
      used += need;
      entries.push_back(std::move(entry));
    }
  }
  if (int status = flush_words()) return status;

  // A pair whose mirror is missing belongs to an update that did not end;
  // its queue entry is applied again and writes both. A word id without a
  // word cannot be searched for.
  const std::vector<PairRange> postings = std::move(scan->postings);
  const std::vector<PairRange> docs = std::move(scan->docs);
  for (FtChunkList* list : {&postingChunks, &docChunks}) {
    const bool by_word = list == &postingChunks;
    ChunkMerge<PairChunks> merge(source, by_word ? postings : docs, &held);
    PairLookup mirror(source, by_word ? docs : postings, &held);
    std::vector<FtPair> chunk;
    FtPairSpan span;
    auto flush = [&]() -> int {
      span = FtPairSpan{};
      if (chunk.empty()) return 0;
      uint32_t block = 0;
      if (int status = AllocateBlock(list->kind, &block)) return status;
      if (int status = WritePairChunk(block, chunk)) return status;
      list->blocks.push_back(block);
      chunk.clear();
      return 0;
    };
    for (;;) {
      bool got = false;
      FtPair pair;
      if (int status = merge.Next(&got, &pair)) return status;
      if (!got) break;
      if (!named(by_word ? pair.key : pair.value)) continue;
      bool mirrored = false;
      if (int status = mirror.Holds(FtPair{pair.value, pair.key}, &mirrored)) return status;
      if (!mirrored) continue;
      FtPairSpan grown = span;
      grown.Add(pair.key, pair.value);
      if (!chunk.empty() && SpanBytes(grown) > blockSize) {
        if (int status = flush()) return status;
        grown = FtPairSpan{};
        grown.Add(pair.key, pair.value);
      }
      span = grown;
      chunk.push_back(pair);
    }
    if (int status = flush()) return status;
  }
  if (int status = WriteDirectoryAndHeader()) return status;
  if (int status = file->FlushOutput()) return status;
  source->CloseStream();
  return ReplaceDiskFile(fresh, path);
}
