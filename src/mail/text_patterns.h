// Many strings looked for in one text in a single pass (an Aho-Corasick
// automaton): building costs the patterns' total length, each scan the
// text's length, whatever the number of patterns. The inline parts of a
// received HTML message are found and rewritten with it.
//
// Add every pattern, then Build once; the scans are const and may run on
// any thread afterwards. Patterns are bytes compared exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TextPatterns {
 public:
  // reversed: the patterns are stored back to front, for LongestAt.
  explicit TextPatterns(bool reversed = false);

  // Adds a non-empty pattern under id (ids are small: results are indexed
  // by them). A pattern equal to one added earlier keeps the earlier id,
  // which is returned; else id.
  uint32_t Add(std::string_view pattern, uint32_t id);
  void Build();

  // found[id] for every id given to Add: whether that pattern occurs in
  // text. Forward patterns only.
  std::vector<bool> Occurring(std::string_view text) const;
  // For every offset of text where a pattern starts, the longest one that
  // starts there, in ascending offsets. Reversed patterns only.
  std::vector<std::pair<size_t, uint32_t>> LongestAt(std::string_view text) const;

 private:
  struct Node {
    uint32_t fail = 0;
    uint32_t output = 0;  // nearest node on the fail chain that ends a pattern, 0 for none
    uint32_t parent = 0;
    uint32_t depth = 0;
    int64_t id = -1;  // the pattern ending here, -1 for none
    uint8_t byte = 0;
  };

  uint32_t Child(uint32_t node, uint8_t byte) const;
  uint32_t Step(uint32_t node, uint8_t byte) const;

  bool reversed_;
  uint32_t maxId_ = 0;
  std::vector<Node> nodes_;
  void PutEdge(uint64_t key, uint32_t child);

  // The root's children by byte (0: none). Below the root an open-addressed
  // table maps node << 8 | byte (never 0) to the child: one allocation for
  // all edges instead of one each.
  uint32_t rootNext_[256] = {};
  std::vector<uint64_t> edgeKeys_;  // 0: free slot; size a power of two
  std::vector<uint32_t> edgeChildren_;
  size_t edgeCount_ = 0;
};
