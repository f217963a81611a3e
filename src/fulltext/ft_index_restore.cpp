// Rebuilding a damaged or uncleanly closed index from its blocks. The
// chunks' contents are read whole, cleaned of what an interrupted update
// can leave (a pair twice, a chunk's pairs in two blocks, a pair whose
// mirror was not yet written or already removed) and written compactly
// into a new file that then replaces the old one, so an interruption of
// the restore itself leaves the old file to restore again.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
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

// What the blocks hold, before it is written again.
struct FtContent {
  std::map<std::string, uint32_t> words;
  std::map<uint32_t, std::string> names;  // the same entries by id
  std::set<std::pair<uint64_t, uint64_t>> postings;  // word id, document id
  std::set<std::pair<uint64_t, uint64_t>> docs;      // document id, word id
};

namespace {

constexpr char kRestoreTitle[] = "messages.restoring_ft";

int RestoreFault(const std::string& text) {
  if (BmErrorInfo* error = GetThreadError(3)) error->message = BmStr::FromText(text.c_str());
  return 3;
}

// The long task's title: the application's text, empty when it has none.
BmStr RestoreTitle() {
  BmStr title = GetUiText(kRestoreTitle, "");
  if (title.length == sizeof(kRestoreTitle) - 1 &&
      memcmp(title.Text(), kRestoreTitle, title.length) == 0) {
    return BmStr();
  }
  return title;
}

}  // namespace

int FtIndex::Restore(const BmStr& path) {
  const TaskProgressHooks& progress = GetTaskProgressHooks();
  if (progress.start != nullptr) progress.start(RestoreTitle());
  FtContent content;
  int status = RestoreOpen(path);
  for (uint32_t block = 1; status == 0 && block < blocks.size(); ++block)
    status = RestoreBlock(block, &content);
  if (status == 0) status = WriteRestored(path, &content);
  if (status != 0) CloseStream();
  if (progress.finish != nullptr) progress.finish();
  return status;
}

int FtIndex::RestoreOpen(const BmStr& path) {
  if (int status = OpenLocked(path, false)) return status;
  uint64_t size = 0;
  if (int status = file->GetSize64(&size)) return status;
  if (blockSize == 0) blockSize = kNewBlockSize;
  if (size < blockSize) return FtFormatFault("file shorter than one block of", blockSize);
  const uint64_t count = size / blockSize;
  if (count > UINT32_MAX) return FtFormatFault("too many blocks for block size", blockSize);
  buffer.assign(blockSize, 0);
  blocks.assign(count, FtBlockRec{});
  return 0;
}

int FtIndex::RestoreBlock(uint32_t block, FtContent* content) {
  if (int status = ReadBlock(block)) return status;
  const uint8_t kind = buffer[0];
  if (kind < kFtWordChunk || kind > kFtDocChunk || FtGet(buffer.data() + 1, 2) == 0) return 0;
  blocks[block].kind = kind;
  if (kind != kFtWordChunk) {
    std::vector<FtPair> pairs;
    if (int status = ReadPairChunk(block, &pairs)) return status;
    auto& into = kind == kFtPostingChunk ? content->postings : content->docs;
    for (const FtPair& pair : pairs) into.emplace(pair.key, pair.value);
    return 0;
  }
  std::vector<FtWordEntry> entries;
  if (int status = ReadWordChunk(block, &entries)) return status;
  for (FtWordEntry& entry : entries) {
    auto [word, added] = content->words.emplace(entry.word, entry.id);
    if (!added && word->second != entry.id) {
      return RestoreFault("Full-text word " + entry.word + " has two ids: " +
                          std::to_string(word->second) + " and " + std::to_string(entry.id));
    }
    auto [name, named] = content->names.emplace(entry.id, entry.word);
    if (!named && name->second != entry.word) {
      // Nothing tells which word the documents of the id hold.
      return RestoreFault("Full-text word id " + std::to_string(entry.id) + " names " +
                          name->second + " and " + entry.word);
    }
  }
  return 0;
}

int FtIndex::WriteRestored(const BmStr& path, FtContent* content) {
  // Every id in use stays below the next one, whatever the header said.
  uint64_t next = nextWordId;
  if (!content->names.empty()) next = std::max<uint64_t>(next, content->names.rbegin()->first + 1);
  if (!content->postings.empty())
    next = std::max<uint64_t>(next, content->postings.rbegin()->first + 1);
  if (next > UINT32_MAX) return FtFormatFault("word id out of range:", next - 1);
  // A pair whose mirror is missing belongs to an update that did not end;
  // its queue entry is applied again and writes both. A word id without a
  // word cannot be searched for.
  std::vector<FtPair> postings;
  std::vector<FtPair> docs;
  for (const auto& [word, doc] : content->postings) {
    if (content->names.count(word) != 0 && content->docs.count({doc, word}) != 0)
      postings.push_back(FtPair{word, doc});
  }
  for (const auto& [doc, word] : content->docs) {
    if (content->names.count(word) != 0 && content->postings.count({word, doc}) != 0)
      docs.push_back(FtPair{doc, word});
  }
  const BmStr fresh = StrConcat(path, BmStr::FromText(".new"));
  const uint32_t size = blockSize;
  if (int status = CreateEmptyFile(fresh)) return status;
  blockSize = size;
  buffer.assign(blockSize, 0);
  nextWordId = static_cast<uint32_t>(next);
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
  for (const auto& [word, id] : content->words) {
    const uint64_t need = word.size() + 5;
    if (used + need > blockSize) {
      if (int status = flush_words()) return status;
    }
    entries.push_back(FtWordEntry{word, id});
    used += need;
  }
  if (int status = flush_words()) return status;
  const size_t per_chunk = (blockSize - kChunkHeader) / kPairBytes;
  for (auto [list, pairs] : {std::pair{&postingChunks, &postings}, std::pair{&docChunks, &docs}}) {
    for (size_t at = 0; at < pairs->size(); at += per_chunk) {
      const size_t end = std::min(pairs->size(), at + per_chunk);
      uint32_t block = 0;
      if (int status = AllocateBlock(list->kind, &block)) return status;
      if (int status = WritePairChunk(block, std::vector<FtPair>(pairs->begin() + at,
                                                                 pairs->begin() + end)))
        return status;
      list->blocks.push_back(block);
    }
  }
  if (int status = WriteDirectoryAndHeader()) return status;
  if (int status = file->FlushOutput()) return status;
  return ReplaceDiskFile(fresh, path);
}
