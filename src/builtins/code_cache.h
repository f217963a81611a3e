// Parsed trees of long script texts and code pages, kept for the life of
// the process so that a text evaluated again is not parsed again.
//
// The cache object is the one the server's start-up obtained through the
// hosted method "Kavro.Core.CodeCache.GetCodeCache" ("CODE-CACHE" "1");
// without it nothing is cached. Its "Get" and "Put" map a 64-bit key to an
// address. The address is a CachedCode record of this side: the tree with
// the length and SHA-256 digest of the text and the parser variant it came
// from, so a hit is taken only for the same text parsed the same way. The
// tree is the one form of a text the cache keeps. Records handed to the cache are never
// freed and never changed, so any number of threads run one tree at once.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/js_source_pos.h"

class JsSyntaxNode;

// Parses text under the given source position into a tree the caller owns.
using CodeParseFn = int (*)(const void* context, const BmStr& text, JsSourcePos position,
                            JsSyntaxNode** out);

struct CodeParser {
  CodeParseFn parse;
  const void* context;
  // The parser and its options, mixed into the key: one text read by two
  // parsers, or by one parser with other options, is two entries.
  uint64_t variant;
};

// A tree to run: owned by this value (freed with it) or shared from the
// cache (never freed).
class CodeTree {
 public:
  CodeTree() = default;
  CodeTree(const CodeTree&) = delete;
  CodeTree& operator=(const CodeTree&) = delete;
  ~CodeTree();

  const JsSyntaxNode* get() const { return tree_; }
  void Own(JsSyntaxNode* tree);
  void Share(const JsSyntaxNode* tree) { tree_ = tree; }

 private:
  const JsSyntaxNode* tree_ = nullptr;
  JsSyntaxNode* owned_ = nullptr;
};

// The tree of text evaluated by code of caller_source. Without the cache,
// or for a text not longer than "CODE-CACHE-MIN-SIZE", text is parsed under
// plain_source. Otherwise the key is looked up; a miss parses (under the
// generated source file's URL while the call map is collected, else with
// no source) and puts the tree. A failing cache never fails the call: the
// text is parsed instead. The parser's status on a syntax error.
[[nodiscard]] int ObtainCodeTree(const BmStr& text, uint64_t caller_source, uint64_t plain_source,
                                 const CodeParser& parser, CodeTree* out);

// Parses made by ObtainCodeTree since the process began (tests read it).
uint64_t CodeCacheParseCount();
// Bytes the cache holds: its records, their map entries and their trees
// (nodes, lists, literal texts, class declarations, and each node's share
// of the compiled form). A text whose tree would take it past
// "CODE-CACHE-MAX-SIZE" (default 64 MiB) runs uncached.
uint64_t CodeCacheBytes();

// The hosted static method the program enters under
// "Kavro.Core.CodeCache.GetCodeCache": the process's one native cache
// object, with one reference for the caller. Its "Get" answers the address
// put under a key or undefined; "Put" answers 8 for a key it holds already
// (the first tree stays) and once it holds its most entries.
int GetNativeCodeCache(const BmVariant* args, int count, BmVariant* result);
