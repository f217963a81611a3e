/*
 * Keeps the process-wide chain of URL prefix rewrites and applies it to a URL until no prefix
 * matches. Settings and text pairs are parsed into URLs and end in AddUrlMapping, the one place
 * that appends. MapUrl calls ApplyMapping once per hop, and each call walks from the head without
 * a lock, so the mapping added first wins. Clearing deletes nodes that a walk could still be
 * standing on, so it needs all mapping of URLs to have stopped.
 */
#include "util/url_mapping.h"

#include <cstring>
#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "base/raise_error.h"

namespace {

// An append-only chain: readers follow the links without a lock and never
// wait for a writer (a reader-writer lock let a steady stream of loads
// starve AddUrlMapping); writers append under a mutex and publish a node
// with a release store once it is complete. Nodes are freed only at exit.
struct MappingNode {
  UrlMapping mapping;
  std::atomic<MappingNode*> next{nullptr};
};

struct MappingList {
  std::mutex append_lock;
  std::atomic<MappingNode*> head{nullptr};
  MappingNode* tail = nullptr;  // guarded by append_lock
  std::atomic<uint64_t> count{0};

  ~MappingList() { Clear(); }
  // Resets tail as well, so the caller holds append_lock or, as in the destructor, is the last
  // user.
  void Clear() {
    MappingNode* node = head.exchange(nullptr);
    while (node != nullptr) {
      MappingNode* next = node->next.load();
      delete node;
      node = next;
    }
    tail = nullptr;
    count = 0;
  }
};

MappingList& List() {
  static MappingList list;
  return list;
}

}  // namespace

int AddUrlMapping(const BmUrl& prefix, const BmUrl& replacement) {
  // The node is built in full before the lock is taken, which keeps the copying of two URLs out of
  // the critical section.
  auto* node = new (std::nothrow) MappingNode{{prefix, replacement}};
  if (node == nullptr) return 5;
  MappingList& list = List();
  std::lock_guard guard(list.append_lock);
  if (list.tail == nullptr) {
    // Pairs with the acquire loads in ApplyMapping: a reader that sees the pointer also sees the
    // finished mapping behind it.
    list.head.store(node, std::memory_order_release);
  } else {
    list.tail->next.store(node, std::memory_order_release);
  }
  list.tail = node;
  // Relaxed order is enough because the count leads no reader to a node; it may briefly lag behind
  // the chain.
  list.count.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int AddUrlMappingText(const char* prefix, const char* replacement, const BmUrl& base) {
  BmUrl prefix_url;
  if (int status = prefix_url.Parse(prefix, base)) return status;
  BmUrl replacement_url;
  if (int status = replacement_url.Parse(replacement, base)) return status;
  return AddUrlMapping(prefix_url, replacement_url);
}

int AddUrlMappingSetting(const char* value, const BmUrl& base) {
  BmStr before;
  BmStr after;
  BmStr::FromText(value).SplitAtChar(' ', &before, &after);
  const BmStr prefix = before.TrimLeft().TrimRight();
  const BmStr replacement = after.TrimLeft().TrimRight();
  // An incomplete setting is skipped and reported as success.
  if (prefix.IsEmpty() || replacement.IsEmpty()) return 0;
  return AddUrlMappingText(prefix.Text(), replacement.Text(), base);
}

// Returns the mapping used, or null with *mapped unchanged when no prefix matches or the composed
// text does not parse.
const UrlMapping* BmUrl::ApplyMapping(const BmUrl& url, BmUrl* mapped) {
  const MappingNode* node = List().head.load(std::memory_order_acquire);
  if (node == nullptr) return nullptr;
  const BmStr text = url.ToText();
  for (; node != nullptr; node = node->next.load(std::memory_order_acquire)) {
    const UrlMapping* mapping = &node->mapping;
    const BmStr prefix = mapping->prefix.ToText();
    // The length goes first so that the comparison stays inside the text.
    if (prefix.length > text.length || memcmp(text.Text(), prefix.Text(), prefix.length) != 0) {
      continue;
    }
    const BmStr replacement = mapping->replacement.ToText();
    std::string composed(replacement.Text(), replacement.length);
    composed.append(text.Text() + prefix.length, text.length - prefix.length);
    BmUrl result;
    if (result.Parse(composed.c_str(), mapping->replacement) != 0) return nullptr;
    *mapped = std::move(result);
    return mapping;
  }
  return nullptr;
}

int MapUrl(const BmUrl& url, BmUrl* out, bool* mapped) {
  *mapped = false;
  *out = url;
  for (int hops = 0;; ++hops) {
    BmUrl next;
    if (BmUrl::ApplyMapping(*out, &next) == nullptr) return 0;
    // Tested only after a further mapping has matched: 16 rewrites are accepted, the 17th match
    // fails.
    if (hops == kMaxUrlMappingHops) {
      return RaiseError(StrConcatText("Too many url mapping redirections: ", url.ToText()));
    }
    *out = std::move(next);
    *mapped = true;
  }
}

uint64_t UrlMappingCount() { return List().count.load(std::memory_order_relaxed); }

void ClearUrlMappingsForTest() {
  MappingList& list = List();
  std::lock_guard guard(list.append_lock);
  list.Clear();
}
