// The texts a document gives the hosted full-text index: for the document
// and for each of its large fields a list of named texts, one entry per
// field name (an element's dotted path below the top element, or the name
// a named expression gives). Several texts of one field (the rows of a
// multi-element) are joined with CR LF.
//
// Field names are kept as texts, not as atoms of the process-wide name
// table: a named expression derives them from document values, which must
// not grow that table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bm_str.h"

class XmDoc;
class XmElem;

struct LuceneContentEntry {
  std::string field;
  std::string content;
};

// The unit of one "FTIndexUpdateEntry": key 0 for the document's own text,
// else the large-field id whose text it holds.
struct LuceneContentGroup {
  uint64_t key = 0;
  // Ordered by field (bytes, unsigned), one entry per field.
  std::vector<LuceneContentEntry> entries;
  // The pairs of named expressions, in their order, never merged.
  std::vector<LuceneContentEntry> named;
  bool Empty() const { return entries.empty() && named.empty(); }
  uint64_t ContentBytes() const;
};

enum LuceneCollectMode : uint8_t {
  kLuceneRebuildMode = 0,  // large fields get groups of their own; empty groups go
  kLuceneQueueMode = 1,    // large fields are left out (they have jobs of their own)
};

class LuceneContentCollector {
 public:
  // Walks the document's elements, each before its children; always 0.
  int Collect(XmDoc* doc, LuceneCollectMode mode);
  const std::vector<std::unique_ptr<LuceneContentGroup>>& Groups() const { return groups_; }
  LuceneContentGroup* Append(uint64_t key);

 private:
  std::vector<std::unique_ptr<LuceneContentGroup>> groups_;
  LuceneCollectMode mode_ = kLuceneQueueMode;
  friend void CollectLuceneContent(LuceneContentCollector* collector, LuceneContentGroup* group,
                                   XmElem* element, XmElem* top);
};

// The contribution of one element (its children are not visited).
void CollectLuceneContent(LuceneContentCollector* collector, LuceneContentGroup* group,
                          XmElem* element, XmElem* top);

// Adds text under field, after a CR LF when the field has text already.
void AddLuceneContent(LuceneContentGroup* group, const BmStr& field, const char* text,
                      uint64_t length);

// U+0451 becomes U+0435 and U+0401 U+0415, in the process code page; the
// rest is unchanged.
BmStr FoldYoForFt(const BmStr& text);

// The longest named value or FT-SOLID text that is indexed.
inline constexpr uint64_t kMaxFtNamedValueBytes = 64;
