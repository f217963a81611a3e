// Many patterns in one pass, checked against a plain search on random
// texts over a small alphabet, where patterns overlap, nest and repeat.
#include "mail/text_patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The length is at least 1, so no pattern and no text is ever empty.
std::string RandomText(std::mt19937* random, size_t max_length) {
  std::string text(std::uniform_int_distribution<size_t>(1, max_length)(*random), 'a');
  for (char& c : text) c = "abc"[std::uniform_int_distribution<int>(0, 2)(*random)];
  return text;
}

TEST(TextPatternsTest, AgreesWithAPlainSearch) {
  // A fixed seed gives the same rounds on each run, so a failure can be repeated.
  std::mt19937 random(20261216);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> patterns;
    for (int i = 0; i < 12; ++i) patterns.push_back(RandomText(&random, 5));
    std::string text = RandomText(&random, 80);
    TextPatterns forward;
    TextPatterns reversed(/*reversed=*/true);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < patterns.size(); ++i) {
      ids.push_back(forward.Add(patterns[i], i));
      // Both objects must hand out equal ids, because the expected pairs below are built with the
      // ids of forward and compared with the result of reversed.
      EXPECT_EQ(reversed.Add(patterns[i], i), ids.back());
      // An equal pattern keeps the first id.
      for (uint32_t j = 0; j < i; ++j) {
        if (patterns[j] == patterns[i]) {
          EXPECT_EQ(ids[i], ids[j]);
        }
      }
    }
    forward.Build();
    reversed.Build();

    // The result is indexed by pattern id, so equal patterns share one entry.
    std::vector<bool> found = forward.Occurring(text);
    for (uint32_t i = 0; i < patterns.size(); ++i) {
      EXPECT_EQ(found[ids[i]], text.find(patterns[i]) != std::string::npos)
          << patterns[i] << " in " << text;
    }

    std::vector<std::pair<size_t, uint32_t>> expected;
    for (size_t at = 0; at < text.size(); ++at) {
      int best = -1;
      for (uint32_t i = 0; i < patterns.size(); ++i) {
        // Near the end of the text compare sees only the characters left, so a pattern longer than
        // the rest counts as different and needs no length check.
        if (text.compare(at, patterns[i].size(), patterns[i]) != 0) continue;
        // Two patterns of equal length that match at one place are the same text and share an id,
        // so keeping the first changes nothing.
        if (best < 0 || patterns[i].size() > patterns[best].size()) best = static_cast<int>(i);
      }
      // Places where no pattern starts are left out, and the pairs come in rising order of
      // position.
      if (best >= 0) expected.emplace_back(at, ids[best]);
    }
    EXPECT_EQ(reversed.LongestAt(text), expected) << text;
  }
}

}  // namespace
