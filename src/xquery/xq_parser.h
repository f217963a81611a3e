// ParseXQuery: the one road from a query text to its expression tree
// (storage/xq_node.h), for scripts, catalog lookups built as text, client
// protocols and the data service alike.
//
// A recursive-descent parser over XqLexer with one token of look-ahead,
// then constant folding and, for a FLWOR over a catalog, the binding to that
// catalog. Nesting is bounded (kMaxXqNesting levels of parentheses, braces,
// constructors, branches and clauses; kMaxXqTreeDepth nodes from root to
// leaf), so a hostile text fails with the syntax error instead of
// exhausting the stack.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "storage/xq_node.h"

inline constexpr uint32_t kMaxXqNesting = 200;
inline constexpr uint64_t kMaxXqTreeDepth = 2000;

// 0 with the tree; on failure no tree and 8 with the thread's error
// "XQuery syntax error" whose inner error is the detailed one (a message,
// 13 without text for a lexical error, 3 for tokens left over). A null or
// empty text gives an empty sequence.
[[nodiscard]] int ParseXQuery(const BmStr& text, XqNodePtr* out);

// Whether text is one literal value: a literal, a negative number as
// (0 - <number>) or -<number>, or a call of date or
// xs:dateTime on a date text (the form logged keys are written in). 0 with
// *is_literal and the value; the syntax error for a text that does not
// parse.
[[nodiscard]] int ParseXQueryLiteralValue(const BmStr& text, bool* is_literal, BmVariant* value);
