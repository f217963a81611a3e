// SQL text rules shared by the SQL storage layer and the ADO document
// storage above it, so that both quote, write literals and build full-text
// conditions alike. Nothing here knows a connection; the callers pick the
// dialect's variant.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// The tables both storages keep besides the object tables, and the extra
// column of full-text names.
inline constexpr char kStaticUrlsTable[] = "(qarso_static_urls)";
inline constexpr char kLargeFieldsTable[] = "(qarso_large_fields)";
inline constexpr char kFtExtraColumn[] = "(ft_extra)";

class BmVariant;
struct DateTime;
class XmFormElem;

// The first max_bytes bytes of text at most, shortened further in UTF-8
// mode so that no character is split (a server refuses, or stores as
// invalid, half a character).
BmStr CutSqlText(const BmStr& text, uint64_t max_bytes);
// name between brackets, or between double quotes, with the closing
// character doubled inside. With max_bytes, a longer name is cut to that
// many bytes first.
BmStr QuoteSqlName(const BmStr& name, bool brackets, uint64_t max_bytes = 0);
// "'" + text with every "'" doubled + "'".
BmStr QuoteSqlText(const BmStr& text);
// A date the storage writes: valid, with a month, after 1752.
bool IsStorableSqlDate(const DateTime& date);
// "'YYYYMMDD'".
BmStr FormatSqlDateOnly(const DateTime& date);
// The search condition of an MS SQL CONTAINS for a user's search text:
// words joined by & or |, plain words as inflection groups with a prefix
// match, words with "*" quoted, quoted phrases as they stand; text without
// any word unchanged. code_page (0: none) converts each word from the
// process code page. keep_empty: an empty word (two blanks in a row) is
// a term of its own rather than skipped. A double quote inside a plain
// word is dropped, since it would end the quoted term early.
BmStr BuildFullTextCondition(const BmStr& text, uint64_t code_page, bool keep_empty);
// The value of a date element as it is stored: a LOCAL-TIME date as its
// date-time text (the zone only when it carries one), an ordinary
// date-time shifted to the server's zone, an ABSTRACT-TIME date as it is.
// Values of other elements are left alone.
void PrepareStoredDateValue(const XmFormElem* form, BmVariant* value);
