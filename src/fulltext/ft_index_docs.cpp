// The two document operations. A document's word ids are held twice: as
// posting pairs (word id, document id) for the search and as document pairs
// (document id, word id), from which an update learns the earlier words
// without reading anything else.
#include <algorithm>

#include "fulltext/ft_index.h"

int FtIndex::UpdateDoc(uint64_t doc_id, const std::vector<std::string>& words) {
  std::vector<uint64_t> fresh;
  fresh.reserve(words.size());
  for (const std::string& word : words) {
    uint32_t id = 0;
    if (int status = FindOrAddWord(word, &id)) return status;
    fresh.push_back(id);
  }
  std::vector<uint64_t> old;
  if (int status = CollectPairValues(docChunks, doc_id, &old)) return status;
  std::sort(fresh.begin(), fresh.end());
  // A repeated word would leave a second pair behind when it goes away.
  fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
  std::sort(old.begin(), old.end());
  size_t i = 0;
  size_t j = 0;
  // The document's own pairs all have its id for key: they are added
  // together at the end, most often to one chunk in one write.
  std::vector<uint64_t> added;
  while (i < fresh.size() || j < old.size()) {
    if (j == old.size() || (i < fresh.size() && fresh[i] < old[j])) {
      if (int status = InsertPair(&postingChunks, fresh[i], doc_id)) return status;
      added.push_back(fresh[i]);
      ++i;
    } else if (i == fresh.size() || old[j] < fresh[i]) {
      // A pair already missing changes nothing the update could mend.
      (void)RemovePair(&postingChunks, old[j], doc_id);
      (void)RemovePair(&docChunks, doc_id, old[j]);
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  if (int status = InsertPairsOfKey(&docChunks, doc_id, added)) return status;
  return batch_ ? 0 : WriteDirectoryAndHeader();
}

int FtIndex::DeleteDoc(uint64_t doc_id) {
  size_t p = 0;
  if (int status = FindPairChunk(docChunks, doc_id, &p)) return status;
  bool emptied = false;
  if (int status = CleanDocChunk(p, doc_id, &emptied)) return status;
  for (size_t k = emptied ? p : p + 1;
       k < docChunks.blocks.size() && blocks[docChunks.blocks[k]].minKey <= doc_id;) {
    if (int status = CleanDocChunk(k, doc_id, &emptied)) return status;
    if (!emptied) ++k;
  }
  for (size_t k = p; k-- > 0 && blocks[docChunks.blocks[k]].maxKey >= doc_id;) {
    if (int status = CleanDocChunk(k, doc_id, &emptied)) return status;
  }
  return batch_ ? 0 : WriteDirectoryAndHeader();
}

// Removes the document's pairs from one document chunk and their posting
// pairs; an emptied chunk is freed and leaves the list.
int FtIndex::CleanDocChunk(size_t position, uint64_t doc_id, bool* emptied) {
  *emptied = false;
  const uint32_t block = docChunks.blocks[position];
  std::vector<FtPair> pairs;
  if (int status = LoadPairChunk(block, &pairs)) return status;
  std::vector<FtPair> kept;
  kept.reserve(pairs.size());
  for (const FtPair& pair : pairs) {
    if (pair.key != doc_id) {
      kept.push_back(pair);
      continue;
    }
    // A posting already gone was removed by a deletion that was stopped
    // before it reached this chunk.
    const int status = RemovePair(&postingChunks, pair.value, doc_id);
    if (status != 0 && status != 3 && status != 4) return status;
  }
  if (!kept.empty()) return WritePairChunk(block, kept);
  docChunks.blocks.erase(docChunks.blocks.begin() + static_cast<ptrdiff_t>(position));
  directoryDirty = true;
  *emptied = true;
  return FreeBlock(block);
}
