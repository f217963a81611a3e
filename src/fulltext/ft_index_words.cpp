// The dictionary: word chunks in word order, each word once with the id it
// received first. Words are never removed and ids never reused.
#include <algorithm>

#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "ft_bytes.h"
#include "fulltext/ft_index.h"

namespace {

uint64_t EntryBytes(std::string_view word) { return word.size() + 5; }

uint64_t ChunkBytes(std::vector<FtWordEntry>::const_iterator begin,
                    std::vector<FtWordEntry>::const_iterator end) {
  uint64_t used = kChunkHeader;
  for (auto it = begin; it != end; ++it) used += EntryBytes(it->word);
  return used;
}

// The number of entries that sort before the word.
size_t EntriesBefore(const std::vector<FtWordEntry>& entries, std::string_view word) {
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
    return std::string_view(e.word) < word;
  }));
}

int RaiseStatus(int status, const char* message) {
  if (BmErrorInfo* error = GetThreadError(status)) error->message = BmStr::FromText(message);
  return status;
}

}  // namespace

int FtIndex::FindOrAddWord(std::string_view word, uint32_t* id) {
  const uint64_t need = EntryBytes(word);
  // The entry must fit one chunk beside the chunk's own header.
  if (blockSize < kChunkHeader + need)
    return RaiseStatus(3, "Word too long for the full-text index");
  // A zero byte ends a word on disk: such a word would read back as another.
  if (word.find('\0') != std::string_view::npos)
    return RaiseStatus(12, "Full-text word holds a zero byte");
  if (!batch_) return FindOrAddInChunks(word, need, id);
  // A batch of many documents asks for the same words again and again: ids
  // never change, so the ones found stay at hand until the batch ends.
  std::string key(word);
  auto known = batchWords_.find(key);
  if (known != batchWords_.end()) {
    *id = known->second;
    return 0;
  }
  if (int status = FindOrAddInChunks(word, need, id)) return status;
  if (batchWords_.size() < kMostBatchWords) batchWords_.emplace(std::move(key), *id);
  return 0;
}

int FtIndex::FindOrAddInChunks(std::string_view word, uint64_t need, uint32_t* id) {
  size_t p = 0;
  if (FindWordChunk(wordChunks, word, &p) != 0) return AddNewChunkWord(0, word, id);
  const uint32_t found_block = wordChunks.blocks[p];
  bool found = false;
  const uint8_t* view = nullptr;
  if (int status = ViewBlock(found_block, &view)) return status;
  if (int status = FindWordInBytes(view, found_block, word, &found, id)) return status;
  if (found) return 0;
  // A new word: the block buffer holds chunk p, and nothing below reads
  // before the entries are taken from it.
  if (int status = ReadBlock(found_block)) return status;
  std::vector<FtWordEntry> entries;
  if (HasRoom(found_block, need)) {
    if (int status = ReadWordChunk(found_block, &entries)) return status;
    return InsertWordInto(p, &entries, word, id);
  }
  // A full chunk may have a neighbour with room where the word also belongs.
  const FtBlockRec& chunk = blocks[found_block];
  if (word <= std::string_view(chunk.firstWord)) {
    for (size_t k = p; k-- > 0;) {
      const uint32_t block = wordChunks.blocks[k];
      if (HasRoom(block, need)) return LoadAndInsertWord(k, word, id);
      if (blocks[block].firstWord != word) break;
    }
  }
  if (word >= std::string_view(chunk.lastWord)) {
    for (size_t k = p + 1; k < wordChunks.blocks.size(); ++k) {
      const uint32_t block = wordChunks.blocks[k];
      if (HasRoom(block, need)) return LoadAndInsertWord(k, word, id);
      if (blocks[block].lastWord != word) break;
    }
  }
  if (int status = ReadWordChunk(found_block, &entries)) return status;
  const size_t split = EntriesBefore(entries, word);
  if (split == 0) return AddNewChunkWord(p, word, id);
  if (split == entries.size()) return AddNewChunkWord(p + 1, word, id);
  return SplitWordChunk(p, &entries, split, word, id);
}

int FtIndex::TakeWordId(uint32_t* id) {
  // Ids are 32 bits wide on disk; the next id must stay above every one.
  if (nextWordId == UINT32_MAX) return RaiseStatus(3, "Full-text word ids are exhausted");
  *id = nextWordId++;
  return 0;
}

int FtIndex::LoadAndInsertWord(size_t position, std::string_view word, uint32_t* id) {
  ++stats.neighbourInserts;
  std::vector<FtWordEntry> entries;
  if (int status = LoadWordChunk(wordChunks.blocks[position], &entries)) return status;
  return InsertWordInto(position, &entries, word, id);
}

int FtIndex::InsertWordInto(size_t position, std::vector<FtWordEntry>* entries,
                            std::string_view word, uint32_t* id) {
  if (int status = TakeWordId(id)) return status;
  entries->insert(entries->begin() + static_cast<ptrdiff_t>(EntriesBefore(*entries, word)),
                  FtWordEntry{std::string(word), *id});
  return WriteWordChunk(wordChunks.blocks[position], *entries);
}

int FtIndex::AddNewChunkWord(size_t list_position, std::string_view word, uint32_t* id) {
  if (int status = TakeWordId(id)) return status;
  uint32_t block = 0;
  if (int status = AllocateBlock(kFtWordChunk, &block)) return status;
  if (int status = WriteWordChunk(block, {FtWordEntry{std::string(word), *id}})) return status;
  wordChunks.blocks.insert(wordChunks.blocks.begin() + static_cast<ptrdiff_t>(list_position),
                           block);
  directoryDirty = true;
  return 0;
}

int FtIndex::SplitWordChunk(size_t position, std::vector<FtWordEntry>* entries, size_t split,
                            std::string_view word, uint32_t* id) {
  const uint64_t need = EntryBytes(word);
  uint32_t block = 0;
  if (int status = AllocateBlock(kFtWordChunk, &block)) return status;
  ++stats.chunkSplits;
  std::vector<FtWordEntry> second(std::make_move_iterator(entries->begin() + split),
                                  std::make_move_iterator(entries->end()));
  entries->resize(split);
  wordChunks.blocks.insert(wordChunks.blocks.begin() + static_cast<ptrdiff_t>(position) + 1, block);
  directoryDirty = true;
  // The word goes to the first part when it fits there, else to the front
  // of the second; a long word that fits neither gets a chunk between them.
  std::vector<FtWordEntry>* receiver = nullptr;
  if (blockSize - ChunkBytes(entries->begin(), entries->end()) >= need) {
    receiver = entries;
  } else if (blockSize - ChunkBytes(second.begin(), second.end()) >= need) {
    receiver = &second;
  }
  if (receiver != nullptr) {
    if (int status = TakeWordId(id)) return status;
    receiver->insert(receiver == entries ? receiver->end() : receiver->begin(),
                     FtWordEntry{std::string(word), *id});
  }
  // The moved words reach their new block before they leave the old one:
  // a stop between the writes leaves them twice with the same ids, which a
  // restore merges, and never loses a word.
  if (int status = WriteWordChunk(block, second)) return status;
  if (int status = WriteWordChunk(wordChunks.blocks[position], *entries)) return status;
  return receiver != nullptr ? 0 : AddNewChunkWord(position + 1, word, id);
}
