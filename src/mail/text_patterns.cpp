/*
 * Finds many byte strings in one pass over a text. Add grows a tree of nodes in which equal
 * beginnings share a path, and Build then links each node to the node for its longest proper
 * suffix that is also in the tree. Both scans move through Step, which follows those links on a
 * mismatch, so the text is never reread. Node 0 is the root and also means "no child" or "no
 * link".
 */
#include "mail/text_patterns.h"

#include <algorithm>
#include <utility>

TextPatterns::TextPatterns(bool reversed) : reversed_(reversed), nodes_(1) {}

namespace {

size_t SlotOf(uint64_t key, size_t mask) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 17) & mask;
}

}  // namespace

uint32_t TextPatterns::Child(uint32_t node, uint8_t byte) const {
  if (node == 0) return rootNext_[byte];
  // Before the first PutEdge the table has no slots, and the mask below would wrap to the largest
  // value and index out of range.
  if (edgeKeys_.empty()) return 0;
  const uint64_t key = static_cast<uint64_t>(node) << 8 | byte;
  const size_t mask = edgeKeys_.size() - 1;
  for (size_t slot = SlotOf(key, mask);; slot = (slot + 1) & mask) {
    if (edgeKeys_[slot] == key) return edgeChildren_[slot];
    if (edgeKeys_[slot] == 0) return 0;
  }
}

// Kept at most half full, so a probe always meets a free slot.
void TextPatterns::PutEdge(uint64_t key, uint32_t child) {
  // An empty table grows to 1024 slots at the first edge; the 513th edge (513 * 2 = 1026) doubles
  // it to 2048.
  if ((edgeCount_ + 1) * 2 > edgeKeys_.size()) {
    std::vector<uint64_t> keys = std::move(edgeKeys_);
    std::vector<uint32_t> children = std::move(edgeChildren_);
    size_t size = keys.empty() ? 1024 : keys.size() * 2;
    edgeKeys_.assign(size, 0);
    edgeChildren_.assign(size, 0);
    // Reset because reinserting the old edges counts them again; the doubled table has room, so
    // those calls do not grow it.
    edgeCount_ = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != 0) PutEdge(keys[i], children[i]);
    }
  }
  const size_t mask = edgeKeys_.size() - 1;
  size_t slot = SlotOf(key, mask);
  while (edgeKeys_[slot] != 0) slot = (slot + 1) & mask;
  edgeKeys_[slot] = key;
  edgeChildren_[slot] = child;
  ++edgeCount_;
}

uint32_t TextPatterns::Add(std::string_view pattern, uint32_t id) {
  uint32_t node = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A reversed "abc" is stored as c, b, a.
    uint8_t byte = static_cast<uint8_t>(reversed_ ? pattern[pattern.size() - 1 - i] : pattern[i]);
    uint32_t next = Child(node, byte);
    if (next == 0) {
      next = static_cast<uint32_t>(nodes_.size());
      Node child;
      child.parent = node;
      child.depth = nodes_[node].depth + 1;
      child.byte = byte;
      nodes_.push_back(child);
      if (node == 0) {
        rootNext_[byte] = next;
      } else {
        PutEdge(static_cast<uint64_t>(node) << 8 | byte, next);
      }
    }
    node = next;
  }
  if (node == 0) return id;  // an empty pattern matches nothing
  if (nodes_[node].id >= 0) return static_cast<uint32_t>(nodes_[node].id);
  nodes_[node].id = id;
  // One more than the greatest id, which is the size of Occurring's result.
  maxId_ = std::max(maxId_, id + 1);
  return id;
}

// Fail links in order of depth: a node's link is found from its parent's,
// which is already set.
void TextPatterns::Build() {
  std::vector<uint32_t> order(nodes_.size() - 1);
  for (uint32_t i = 1; i < nodes_.size(); ++i) order[i - 1] = i;
  // Node numbers follow insertion: "ab" then "c" makes c node 3, although it is shallower than
  // node 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return nodes_[a].depth < nodes_[b].depth; });
  for (uint32_t node : order) {
    Node& n = nodes_[node];
    uint32_t fail = 0;
    // Children of the root keep fail 0; the lookup below would find the node itself and link it to
    // itself.
    if (n.parent != 0) {
      uint32_t f = nodes_[n.parent].fail;
      while (f != 0 && Child(f, n.byte) == 0) f = nodes_[f].fail;
      // With "she" (nodes 1 to 3) and "he" (4, 5), node 2 links to 4, so node 3 finds 5 through
      // 'e'.
      fail = Child(f, n.byte);
    }
    n.fail = fail;
    n.output = nodes_[fail].id >= 0 ? fail : nodes_[fail].output;
  }
}

uint32_t TextPatterns::Step(uint32_t node, uint8_t byte) const {
  while (true) {
    uint32_t next = Child(node, byte);
    // Ends because each fail link leads to a shallower node; at the root an unmatched byte stays
    // at 0.
    if (next != 0 || node == 0) return next;
    node = nodes_[node].fail;
  }
}

std::vector<bool> TextPatterns::Occurring(std::string_view text) const {
  std::vector<bool> found(maxId_, false);
  // A node's output chain is walked once: a node met again has had its
  // whole chain reported already.
  std::vector<bool> seen(nodes_.size(), false);
  uint32_t node = 0;
  for (char c : text) {
    node = Step(node, static_cast<uint8_t>(c));
    for (uint32_t n = nodes_[node].id >= 0 ? node : nodes_[node].output; n != 0 && !seen[n];
         n = nodes_[n].output) {
      seen[n] = true;
      found[static_cast<size_t>(nodes_[n].id)] = true;
    }
  }
  return found;
}

// Scanning the text from its end with the reversed patterns, the state at
// an offset is the longest pattern prefix starting there.
std::vector<std::pair<size_t, uint32_t>> TextPatterns::LongestAt(std::string_view text) const {
  std::vector<std::pair<size_t, uint32_t>> starts;
  uint32_t node = 0;
  for (size_t i = text.size(); i-- > 0;) {
    node = Step(node, static_cast<uint8_t>(text[i]));
    // The nearest pattern end on the chain is also the longest. For "she" with both patterns,
    // offset 1 gives "he" and offset 0 gives "she".
    uint32_t match = nodes_[node].id >= 0 ? node : nodes_[node].output;
    if (match != 0) starts.emplace_back(i, static_cast<uint32_t>(nodes_[match].id));
  }
  std::reverse(starts.begin(), starts.end());
  return starts;
}
