// Full-text query texts and the word variants a query treats as one word.
//
// A query is terms split at blanks (all must match) or, when it holds '|',
// at each '|' (any may match); it is lower-cased first. A term is
//   word     every word starting with it ("man*er": starting with "man",
//            holding "er" later);
//   "word"   that word only;
//   [path=value]   the field word "%path=value" (blanks allowed inside the
//            brackets); [path>=value] every value of the field from value
//            on, in byte order.
// Terms shorter than two bytes are dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bm_str.h"

struct FtQueryTerm {
  std::string text;  // as rewritten: '*' appended to a prefix, quotes gone
  std::string fieldPath;  // set for a field term
  std::string value;
  bool exact = true;  // field terms: '=' rather than '>='
  std::vector<uint32_t> wordIds;
  std::vector<uint64_t> docIds;  // ascending, no duplicates

  bool IsField() const { return !fieldPath.empty(); }
};

struct FtQuery {
  std::vector<FtQueryTerm> terms;
  bool orQuery = false;
};

// 3 when no term remains.
[[nodiscard]] int ParseFtQuery(const BmStr& text, FtQuery* query);

// The words a term's text stands for: a plain word (with or without one
// trailing '*') of a variant group gives every word of the group, each
// with the '*' when there was one; any other text itself.
void ExpandFtQueryWord(const std::string& word, std::vector<std::string>* words);

// Whether a group holds exactly this word, and then a copy of the group.
// The groups are built in the process code page in force (again when it
// changed).
bool FindFtWordVariants(const std::string& word, std::vector<std::string>* group);
