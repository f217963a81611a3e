// The generated corpus of the full-text benchmarks: words of six letters
// drawn from a Zipf vocabulary of 50,000 words.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

inline constexpr size_t kVocabulary = 50000;

// Six letters per word, a bijection of the rank, so that a word's place in
// the dictionary says nothing about its frequency.
inline std::string WordOfRank(uint64_t rank) {
  constexpr uint64_t kSpace = 26ull * 26 * 26 * 26 * 26 * 26;
  uint64_t code = (rank * 2654435761ull) % kSpace;
  std::string word(6, 'a');
  for (char& c : word) {
    c = static_cast<char>('a' + code % 26);
    code /= 26;
  }
  return word;
}

class ZipfWords {
 public:
  ZipfWords() : words_(kVocabulary), cumulative_(kVocabulary) {
    double total = 0;
    for (size_t r = 0; r < kVocabulary; ++r) {
      words_[r] = WordOfRank(r);
      total += 1.0 / static_cast<double>(r + 1);
      cumulative_[r] = total;
    }
    for (double& c : cumulative_) c /= total;
  }

  const std::string& Draw(std::mt19937_64* random) const {
    const double u = std::uniform_real_distribution<double>(0, 1)(*random);
    const size_t r =
        std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin();
    return words_[std::min(r, kVocabulary - 1)];
  }

  // n distinct words.
  std::set<std::string> Document(size_t n, std::mt19937_64* random) const {
    std::set<std::string> words;
    while (words.size() < n) words.insert(Draw(random));
    return words;
  }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

