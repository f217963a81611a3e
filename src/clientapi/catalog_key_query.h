// QueryCatalogByKeys of the desktop protocol and the writer of query
// result records that the data service's cursors share.
//
// A record is written as "<name QARSO-FORM="form url"
// QARSO-FORM-ELEM="dotted path">children</name>" CR LF, or with
// QARSO-PREV-FORM-ELEM="1" in place of both attributes when its form
// element is that of the record before; dynamic elements are written as
// plain element XML and make the next record name its form again; values
// that are no elements are written as text lines. A record the caller's
// read rule refuses is written masked.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"

class BmBlock;
class BmObject;
class KvTrans;
class NameValueList;

// What the protocol needs of the query parser: whether a text is one
// literal and its value. 0 with *is_literal and the value; "XQuery syntax
// error" (8) for a text that does not parse.
using ParseXQueryFn = int (*)(const BmStr& text, bool* is_literal, BmVariant* value);
// Set at start-up by the query engine to its parser; the default, for
// programs without the engine, reads one quoted string or number (also
// null(), true(), false() and dates).
ParseXQueryFn& ParseXQueryHook();
[[nodiscard]] int ReadQueryLiteral(const BmStr& text, bool* is_literal, BmVariant* value);

// Writes the records of enumerator from start into block; maximum 0 is no
// limit. *end is set when the enumerator ran out, *position gets the
// position to go on from. An enumerator failure is returned at once.
[[nodiscard]] int WriteQueryResultElem(KvTrans* trans, BmObject* enumerator, BmBlock* block,
                                       uint64_t start, uint64_t maximum, uint64_t* position,
                                       bool* end);

// The action: "Catalog", "KeyName" and one literal key per body line.
[[nodiscard]] int HandleQueryCatalogByKeys(KvTrans* trans, const NameValueList& lines);
