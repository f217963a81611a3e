// Where-clause conditions of a block-file catalog query that the catalog's
// indexes answer become id-set tests, computed before any record is read;
// id sets joined by and / or are then intersected or united. A rewritten
// where answers exactly what the conditions it replaced would have.
#pragma once

#include <cstdint>

class BmVariant;
struct XqNode;
struct XdbIndexDef;
class XdbStorage;

// The index with exactly the one key field atom that may be read (built,
// not waiting for a rebuild), or null.
XdbIndexDef* UsableFieldIndex(XdbStorage* storage, uint64_t atom);
// Whether node is $variable/F with F one child name step; gives F's atom.
bool IsRecordFieldPath(const XqNode* node, uint64_t variable, uint64_t* field);

// The key that finds in def (the index of field) exactly the records whose
// field compares with literal as a where clause compares them in memory:
// the literal itself when it has the field's kind, a decimal-integer text
// made an integer for an integer field (as the comparison parses it).
// False when no key does (an integer against a text field holds for "5"
// and "05" alike; a text index without letter case; other kinds): the
// comparison is then left to memory.
bool IndexKeyForLiteral(XdbStorage* storage, const XdbIndexDef* def, uint64_t field,
                        const BmVariant& literal, BmVariant* key);
// Whether walking def (the index of field) gives the order in which an
// order by sorts the field in memory: numbers, dates and truth values, or
// texts of an index that ignores letter case as the sort does.
bool IndexOrdersAsSort(XdbStorage* storage, const XdbIndexDef* def, uint64_t field);

// Rewrites the compares (=, <, <=, >, >= with a literal, never !=) on an
// indexed field, MatchSome on an indexed field with a literal or a list of
// literals, and `$x/f > a and $x/f < b` pairs into one range lookup, in
// node's subtree of and, or and not operands; joins over another catalog
// and doc-contains on the id too (xq_catalog_join.h: their sets need their
// data blocks resolved, which *resolve_blocks is set for). A failed lookup
// leaves its node as it was and stops the rewrite with its status.
[[nodiscard]] int RewriteIndexConditions(XqNode* node, uint64_t variable, XdbStorage* storage,
                                         uint8_t* resolve_blocks = nullptr);
// Intersects the id sets of and lists and unites those of or lists, after
// the operands below; the id sets go first, smallest first, and an
// operator left with one operand becomes it.
[[nodiscard]] int MergeIdSets(XqNode* node);
