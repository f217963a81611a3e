// The translation of a user's full-text query (the server's own syntax:
// words, quoted phrases, '|' or OR, a '-' or '!' before an operand after a
// blank, field:operand, parentheses, "field > value") into the query text
// of the hosted index (AND, OR, '-', field:, quoted phrases, a trailing
// '*' on words longer than two bytes, [a TO zzz] ranges, backslash escapes).
#pragma once

#include <memory>
#include <vector>

#include "base/bm_str.h"

enum FtQueryKind : int32_t {
  kFtTerm = 0,
  kFtPhrase = 1,
  kFtComparison = 2,
  kFtAllOf = 3,
  kFtAnyOf = 4,
};

struct FtQueryNode {
  int32_t kind = kFtTerm;
  std::vector<std::unique_ptr<FtQueryNode>> children;
  BmStr text;
  BmStr field;  // empty: none; kept as a text, never as a process-wide atom
  int32_t comparison = 0;  // 6 for ">", 7 for ">="
  bool exact = false;
  bool wordForms = true;
  bool negated = false;

  bool IsGroup() const { return kind == kFtAllOf || kind == kFtAnyOf; }
};

struct FtQueryOptions {
  bool wholeWords = false;  // "QUERY-WHOLE-WORDS": no automatic '*'
  bool wordForms = true;    // "FT-WORD-FORMS"
};

// The options from the process settings.
FtQueryOptions ReadFtQueryOptions();

// The parsed query (after the yo folding); 13 for a syntax error, also for a
// negated query as a whole. Nothing is raised.
[[nodiscard]] int ParseFtQuery(const BmStr& text, const FtQueryOptions& options,
                               FtQueryNode* out);
void WriteLuceneQuery(const FtQueryNode& node, const FtQueryOptions& options, BmStr* out);
BmStr EscapeLuceneTerm(const BmStr& text);

// The text sent to the index: unchanged with "FTI-DIRECT-QUERY" on, the rest
// after a leading "LUCENE:", else the translation; a syntax error raises the
// user error of "errors.invalid_query_syntax" (8).
[[nodiscard]] int TranslateFtQuery(const BmStr& text, BmStr* out);

// Bounds of what a user's query may hold: deeper nesting or more operands
// are a syntax error, not a stack overflow.
inline constexpr int kMaxFtQueryDepth = 64;
inline constexpr size_t kMaxFtQueryOperands = 4096;
