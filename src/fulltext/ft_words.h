// The words a saved document gives its own full-text index: the text of its
// elements split into words, field words "%path=value" for the elements that
// ask for them, and the results of the form's full-text expressions.
#pragma once

#include <set>
#include <string>

#include "base/bm_str.h"

class XmElem;

// The distinct words of one document, listed in ascending unsigned byte
// order (the order of the index file and of the queue files).
class FtWordSet {
 public:
  // An empty text or one already present is not added again.
  void Add(const char* bytes, uint64_t length);
  void Add(const BmStr& text) { Add(text.Text(), text.length); }
  const std::set<std::string>& Words() const { return words_; }
  size_t Count() const { return words_.size(); }

 private:
  std::set<std::string> words_;
};

// Words are runs of letters and digits (the process's class table; in UTF-8
// every byte from 0x80) and of '-', '+', '.', '#' and '/'. A run of 32 bytes
// or more is dropped, trailing dots are cut, what is left counts from 2 bytes
// and is added lower-cased. 0 (the set only grows).
[[nodiscard]] int SplitFtWords(const BmStr& text, FtWordSet* words);

// Adds the words of element and of everything below it, steered by the form
// element's full-text attributes. A failing FT-EXPR is logged to "expr-err"
// and skipped; the first failure of a split ends the walk.
[[nodiscard]] int CollectDocFtText(FtWordSet* words, XmElem* element);
