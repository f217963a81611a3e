// Searching the index: word and field lookups under the index lock, and
// the combination of the terms' document lists.
#include <algorithm>
#include <mutex>

#include "fulltext/ft_index.h"
#include "fulltext/ft_query.h"

namespace {

constexpr size_t kWordIdsPerLock = 256;

// '*' matches any run of bytes, every other byte itself.
bool MatchesStarPattern(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The collected ids come in runs: a chunk holds a word's ids newest first,
// and the chunks of a word and the words of a pattern follow each other.
// Merging the runs costs one pass over ids that come in one run, where a
// sort would compare them all again.
void MergeIdRuns(std::vector<uint64_t>* ids, std::vector<uint64_t>* scratch) {
  std::vector<uint64_t>& v = *ids;
  const size_t n = v.size();
  std::vector<size_t> starts;
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    if (j < n && v[j] < v[i]) {
      while (j < n && v[j] < v[j - 1]) ++j;
      std::reverse(v.begin() + static_cast<ptrdiff_t>(i), v.begin() + static_cast<ptrdiff_t>(j));
    } else {
      while (j < n && v[j] >= v[j - 1]) ++j;
    }
    starts.push_back(i);
    i = j;
  }
  if (starts.size() > 1) scratch->resize(n);
  while (starts.size() > 1) {
    // Neighbouring runs pairwise, each pass into the other vector.
    size_t kept = 0;
    for (size_t r = 0; r < starts.size(); r += 2) {
      const auto a = v.begin() + static_cast<ptrdiff_t>(starts[r]);
      const auto b =
          r + 1 < starts.size() ? v.begin() + static_cast<ptrdiff_t>(starts[r + 1]) : v.end();
      const auto e =
          r + 2 < starts.size() ? v.begin() + static_cast<ptrdiff_t>(starts[r + 2]) : v.end();
      std::merge(a, b, b, e, scratch->begin() + static_cast<ptrdiff_t>(starts[r]));
      starts[kept++] = starts[r];
    }
    starts.resize(kept);
    v.swap(*scratch);
  }
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

std::vector<uint64_t> Combine(std::vector<FtQueryTerm>* terms, bool or_query) {
  if (!or_query) {
    // The shortest lists first: each intersection is then no longer than
    // the shortest list, whatever order the terms came in.
    std::stable_sort(terms->begin(), terms->end(), [](const FtQueryTerm& a, const FtQueryTerm& b) {
      return a.docIds.size() < b.docIds.size();
    });
  }
  std::vector<uint64_t> result = std::move(terms->front().docIds);
  std::vector<uint64_t> merged;
  for (size_t i = 1; i < terms->size(); ++i) {
    const std::vector<uint64_t>& next = (*terms)[i].docIds;
    merged.clear();
    if (or_query) {
      std::set_union(result.begin(), result.end(), next.begin(), next.end(),
                     std::back_inserter(merged));
    } else {
      if (result.empty()) break;
      std::set_intersection(result.begin(), result.end(), next.begin(), next.end(),
                            std::back_inserter(merged));
    }
    result.swap(merged);
  }
  return result;
}

}  // namespace

int FtIndex::MatchWordsInChunk(uint32_t block, std::string_view pattern,
                               std::vector<uint32_t>* ids) {
  std::vector<FtWordEntry> entries;
  if (int status = LoadWordChunk(block, &entries)) return status;
  for (const FtWordEntry& entry : entries) {
    if (MatchesStarPattern(entry.word, pattern)) ids->push_back(entry.id);
  }
  return 0;
}

int FtIndex::RangeInChunk(uint32_t block, std::string_view low, std::string_view high,
                          std::vector<uint32_t>* ids) {
  std::vector<FtWordEntry> entries;
  if (int status = LoadWordChunk(block, &entries)) return status;
  for (const FtWordEntry& entry : entries) {
    if (entry.word >= low && entry.word < high) ids->push_back(entry.id);
  }
  return 0;
}

int FtIndex::FindWordIdsByPattern(std::string_view pattern, std::vector<uint32_t>* ids) {
  const std::vector<uint32_t>& list = wordChunks.blocks;
  if (!pattern.empty() && pattern.front() == '*') {
    for (uint32_t block : list) {
      if (int status = MatchWordsInChunk(block, pattern, ids)) return status;
    }
    return 0;
  }
  const std::string_view prefix = pattern.substr(0, pattern.find('*'));
  size_t position = 0;
  if (FindWordChunk(wordChunks, prefix, &position) != 0) return 0;  // no words at all
  if (int status = MatchWordsInChunk(list[position], pattern, ids)) return status;
  for (size_t i = position; i-- > 0 && blocks[list[i]].lastWord >= prefix;) {
    if (int status = MatchWordsInChunk(list[i], pattern, ids)) return status;
  }
  for (size_t i = position + 1;
       i < list.size() && std::string_view(blocks[list[i]].firstWord).starts_with(prefix); ++i) {
    if (int status = MatchWordsInChunk(list[i], pattern, ids)) return status;
  }
  return 0;
}

int FtIndex::FindFieldWordIds(std::string_view path, std::string_view value, bool exact,
                              std::vector<uint32_t>* ids) {
  const std::string field = "%" + std::string(path);
  const std::string low = field + "=" + std::string(value);
  const std::string high = exact ? low + " " : field + ">";
  const std::vector<uint32_t>& list = wordChunks.blocks;
  size_t position = 0;
  if (FindWordChunk(wordChunks, low, &position) != 0) return 0;
  if (int status = RangeInChunk(list[position], low, high, ids)) return status;
  for (size_t i = position; i-- > 0 && blocks[list[i]].lastWord >= low;) {
    if (int status = RangeInChunk(list[i], low, high, ids)) return status;
  }
  for (size_t i = position + 1; i < list.size() && blocks[list[i]].firstWord < high; ++i) {
    if (int status = RangeInChunk(list[i], low, high, ids)) return status;
  }
  return 0;
}

int FtIndex::Search(const BmStr& text, std::vector<uint64_t>* ids) {
  ids->clear();
  FtQuery query;
  if (ParseFtQuery(text, &query) != 0) return 0;
  std::vector<std::string> words;
  std::vector<uint64_t> scratch;
  for (FtQueryTerm& term : query.terms) {
    if (!term.IsField()) ExpandFtQueryWord(term.text, &words);
    {
      std::lock_guard<std::mutex> guard(lock);
      ++stats.termLookups;
      if (term.IsField()) {
        if (int status = FindFieldWordIds(term.fieldPath, term.value, term.exact, &term.wordIds))
          return status;
      } else {
        for (const std::string& word : words) {
          if (int status = FindWordIdsByPattern(word, &term.wordIds)) return status;
        }
      }
    }
    // In id order, a few hundred ids per hold of the lock: the postings of
    // neighbouring ids share chunks, which are then read once.
    std::vector<uint32_t> word_ids = term.wordIds;
    std::sort(word_ids.begin(), word_ids.end());
    word_ids.erase(std::unique(word_ids.begin(), word_ids.end()), word_ids.end());
    for (size_t i = 0; i < word_ids.size(); i += kWordIdsPerLock) {
      std::lock_guard<std::mutex> guard(lock);
      const size_t n = std::min(kWordIdsPerLock, word_ids.size() - i);
      if (int status = CollectPairValuesOfKeys(postingChunks, word_ids.data() + i, n, &term.docIds))
        return status;
    }
    if (term.docIds.empty() && !query.orQuery) return 0;
    MergeIdRuns(&term.docIds, &scratch);
  }
  *ids = Combine(&query.terms, query.orQuery);
  return 0;
}
