// Random document updates and deletes against a map of word to documents:
// the index must answer like the map after every step and after reopening.
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>

#include "ft_index_fixture.h"

namespace {

constexpr int kSteps = 20000;
constexpr uint64_t kDocs = 200;
constexpr size_t kVocabulary = 600;
constexpr size_t kMaxDocWords = 80;
// Every step is checked at first, while the chunks take shape; later every
// hundredth step, so that the sanitizer build stays quick on a loaded
// machine.
constexpr int kEveryStepUntil = 2000;
constexpr int kLaterCheckEvery = 100;

class FtIndexModelTest : public FtIndexTest {
 protected:
  void SetUp() override {
    FtIndexTest::SetUp();
    std::set<std::string> words;
    while (words.size() < kVocabulary) {
      std::string word(3, 'a');
      for (char& c : word) c = static_cast<char>('a' + random_() % 26);
      words.insert(word);
    }
    vocabulary_.assign(words.begin(), words.end());
  }

  // One random change to one document, made on the index and the model.
  void Step() {
    const uint64_t doc = random_() % kDocs + 1;
    const std::set<std::string>& words = docs_[doc];
    if (random_() % 5 == 0) {
      const int status = index_->DeleteDoc(doc);
      // Without any document chunk there is nothing to delete.
      if (status != 4 || !index_->docChunks.blocks.empty()) {
        ASSERT_OK(status);
      }
      return Apply(doc, {});
    }
    std::set<std::string> next;
    if (random_() % 20 != 0) {
      for (const std::string& word : words) {
        if (random_() % 5 != 0) next.insert(word);
      }
    }
    for (uint64_t k = random_() % 13; k > 0 && next.size() < kMaxDocWords; --k)
      next.insert(vocabulary_[random_() % vocabulary_.size()]);
    std::vector<std::string> list(next.begin(), next.end());
    std::shuffle(list.begin(), list.end(), random_);
    ASSERT_OK(index_->UpdateDoc(doc, list));
    Apply(doc, std::move(next));
  }

  // The model takes the document's new words; the ids of new words are
  // the index's (checked by DictionaryMatches).
  void Apply(uint64_t doc, std::set<std::string> next) {
    std::set<std::string>& words = docs_[doc];
    for (const std::string& word : words) word_docs_[ids_[word]].erase(doc);
    std::vector<uint64_t>& ids = doc_word_ids_[doc];
    ids.clear();
    for (const std::string& word : next) {
      auto it = ids_.find(word);
      if (it == ids_.end()) it = ids_.emplace(word, WordId(word)).first;
      if (word_docs_.size() <= it->second) word_docs_.resize(it->second + 1);
      word_docs_[it->second].insert(doc);
      ids.push_back(it->second);
    }
    std::sort(ids.begin(), ids.end());
    words = std::move(next);
  }

  // Every word id and every document, as the index answers them.
  ::testing::AssertionResult Matches() {
    for (uint32_t id = 0; id < word_docs_.size(); ++id) {
      const std::vector<uint64_t> values = Values(index_->postingChunks, id);
      if (!std::equal(values.begin(), values.end(), word_docs_[id].begin(), word_docs_[id].end()))
        return ::testing::AssertionFailure() << "documents of word id " << id;
    }
    for (uint64_t doc = 1; doc <= kDocs; ++doc) {
      if (Values(index_->docChunks, doc) != doc_word_ids_[doc])
        return ::testing::AssertionFailure() << "words of document " << doc;
    }
    return ::testing::AssertionSuccess();
  }

  // Every word still has the id it was given.
  ::testing::AssertionResult DictionaryMatches() {
    for (const auto& [word, id] : ids_) {
      if (WordId(word) != id) return ::testing::AssertionFailure() << "id of " << word;
    }
    return ::testing::AssertionSuccess();
  }

  // The model in the python reader's postings form.
  std::string ModelPostings() {
    std::map<std::string, std::set<uint64_t>> postings;
    for (const auto& [doc, words] : docs_) {
      for (const std::string& word : words) postings[word].insert(doc);
    }
    std::string out;
    for (const auto& [word, docs] : postings) {
      out += word;
      for (uint64_t doc : docs) out += " " + std::to_string(doc);
      out += "\n";
    }
    if (!out.empty()) out.pop_back();
    return out;
  }

  // The counts of the index objects used so far (a reopen starts anew).
  void AddStats() {
    total_.chunkSplits += index_->stats.chunkSplits;
    total_.neighbourInserts += index_->stats.neighbourInserts;
    total_.blocksFreed += index_->stats.blocksFreed;
  }

  FtIndexStats total_;
  std::mt19937_64 random_{20261214};
  std::vector<std::string> vocabulary_;
  std::map<uint64_t, std::set<std::string>> docs_;
  std::map<std::string, uint32_t> ids_;
  std::vector<std::set<uint64_t>> word_docs_;               // by word id
  std::map<uint64_t, std::vector<uint64_t>> doc_word_ids_;  // sorted
};

TEST_F(FtIndexModelTest, RandomUpdatesAndDeletesMatchTheModel) {
  for (int step = 1; step <= kSteps; ++step) {
    Step();
    if (HasFatalFailure()) FAIL() << "step " << step;
    if (step > kEveryStepUntil && step % kLaterCheckEvery != 0) continue;
    ASSERT_TRUE(Matches()) << "step " << step;
    ExpectConsistent();
    if (step % kLaterCheckEvery == 0) {
      ASSERT_TRUE(DictionaryMatches()) << "step " << step;
    }
    if (step % 5000 == 0) {
      AddStats();
      ASSERT_OK(Reopen());
      ASSERT_TRUE(Matches()) << "reopened at step " << step;
    }
  }
  // Every road of the maintenance was taken.
  AddStats();
  EXPECT_GT(total_.chunkSplits, 0u);
  EXPECT_GT(total_.neighbourInserts, 0u);
  EXPECT_GT(total_.blocksFreed, 0u);
  printf("splits %llu, neighbour inserts %llu, blocks freed %llu, blocks %zu\n",
         static_cast<unsigned long long>(total_.chunkSplits),
         static_cast<unsigned long long>(total_.neighbourInserts),
         static_cast<unsigned long long>(total_.blocksFreed), index_->blocks.size());
  EXPECT_GT(index_->postingChunks.blocks.size(), 10u);
  EXPECT_GT(index_->docChunks.blocks.size(), 10u);

  ASSERT_OK(index_->FlushAndCloseFile());
  EXPECT_EQ(PythonDump("postings"), ModelPostings());
  index_ = std::make_unique<FtIndex>();
  ASSERT_OK(index_->ReadIndexFile(Path()));
  EXPECT_TRUE(Matches());
  EXPECT_TRUE(DictionaryMatches());
  ExpectConsistent();
}

}  // namespace
