// Rebuilding the directory of a damaged index from its blocks.
#include <cstdint>

#include "base/t_file.h"
#include "base/ui_text.h"
#include "ft_bytes.h"
#include "fulltext/ft_index.h"
#include "storage/catalog_rebuild.h"

namespace {

// The position before which a restored chunk goes: the first listed chunk
// that starts at or after its end, or that ends after its start.
size_t WordChunkPlace(const FtIndex& index, const FtBlockRec& rec) {
  const std::vector<uint32_t>& list = index.wordChunks.blocks;
  size_t i = 0;
  while (i < list.size()) {
    const FtBlockRec& listed = index.blocks[list[i]];
    if (listed.firstWord >= rec.lastWord || listed.lastWord > rec.firstWord) break;
    ++i;
  }
  return i;
}

}  // namespace

int FtIndex::Restore(const BmStr& path) {
  const TaskProgressHooks& progress = GetTaskProgressHooks();
  if (progress.start != nullptr) progress.start(GetUiText("messages.restoring_ft", ""));
  int status = RestoreOpen(path);
  if (status == 0) {
    for (uint32_t block = 1; status == 0 && block < blocks.size(); ++block)
      status = RestoreBlock(block);
  }
  if (status == 0) status = WriteDirectoryAndHeader();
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
  reservedCounter1 = 0;
  reservedCounter2 = 0;
  wordChunks.blocks.clear();
  postingChunks.blocks.clear();
  docChunks.blocks.clear();
  buffer.assign(blockSize, 0);
  blocks.assign(count, FtBlockRec{});
  blocks[0].kind = kFtHeaderBlock;
  usedBlockCount = 1;
  directoryChain.clear();
  directoryDirty = true;
  return 0;
}

int FtIndex::RestoreBlock(uint32_t block) {
  if (int status = ReadBlock(block)) return status;
  const uint8_t kind = buffer[0];
  FtBlockRec& rec = blocks[block];
  rec.kind = kind;
  // An empty chunk could not give the list its bounds: it is free space.
  if (kind < kFtWordChunk || kind > kFtDocChunk || FtGet(buffer.data() + 1, 2) == 0) {
    rec.kind = kFtFreeBlock;
    return 0;
  }
  if (kind == kFtPostingChunk) return RestorePairChunk(&postingChunks, block);
  if (kind == kFtDocChunk) return RestorePairChunk(&docChunks, block);
  std::vector<FtWordEntry> entries;
  if (int status = ReadWordChunk(block, &entries)) return status;
  rec.firstWord = entries.front().word;
  rec.lastWord = entries.back().word;
  wordChunks.blocks.insert(wordChunks.blocks.begin() + WordChunkPlace(*this, rec), block);
  ++usedBlockCount;
  return 0;
}

int FtIndex::RestorePairChunk(FtChunkList* list, uint32_t block) {
  std::vector<FtPair> pairs;
  if (int status = ReadPairChunk(block, &pairs)) return status;
  FtBlockRec& rec = blocks[block];
  rec.minKey = pairs.front().key;
  rec.maxKey = pairs.back().key;
  size_t i = 0;
  for (; i < list->blocks.size(); ++i) {
    const FtBlockRec& listed = blocks[list->blocks[i]];
    if (listed.minKey >= rec.maxKey) break;
    // Two chunks claim the same keys: one of them is a freed chunk that
    // kept its bytes, and nothing tells which.
    if (rec.minKey < listed.maxKey) return 3;
  }
  list->blocks.insert(list->blocks.begin() + i, block);
  ++usedBlockCount;
  if (list->kind == kFtPostingChunk && rec.maxKey >= nextWordId) {
    if (rec.maxKey >= UINT32_MAX) return FtFormatFault("word id out of range in block", block);
    nextWordId = static_cast<uint32_t>(rec.maxKey + 1);
  }
  return 0;
}
