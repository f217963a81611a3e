// Small text helpers shared by the ADO document storage's files.
#pragma once

#include <cstring>

#include "base/bm_str.h"
#include "sql/sql_text_rules.h"

inline BmStr Text(const char* text) { return BmStr::FromText(text); }

inline bool SameBytes(const BmStr& a, const BmStr& b) {
  return a.length == b.length && (a.length == 0 || std::memcmp(a.Text(), b.Text(), a.length) == 0);
}

// True when name is exactly text, byte for byte.
inline bool Named(const BmStr& name, const char* text) {
  return SameBytes(name, BmStr::FromText(text));
}

// A name in brackets, as MS SQL writes it in DDL.
inline BmStr Bracketed(const BmStr& name) { return QuoteSqlName(name, true); }
