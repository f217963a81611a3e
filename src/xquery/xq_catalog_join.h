// Id sets of a block-file catalog query that come from elsewhere than its
// indexes: a join over another catalog and a full-text search. Both leave
// their node as it was when it is not of their shape (it is then answered
// record by record) and set *resolve_blocks when they made a set, whose
// entries have no data block yet.
#pragma once

#include <cstdint>

struct XqNode;
class XdbStorage;

// `some $y in B satisfies (... and $y/j = $x/id and ...)`, either side of
// the equality, becomes the ids that field j of the B records meeting the
// rest of the condition names (integer fields only). "Join key is not
// found" (8) for a B record without j; a failing read of B fails.
[[nodiscard]] int RewriteCatalogJoin(XqNode* quantifier, uint64_t variable, uint8_t* resolve_blocks);
// doc-contains($x/id, 'database', 'text') becomes the ids the database's
// full-text search finds: its provider with "FT-V2" on, else its own
// index; a database with neither is left to the record-by-record test.
[[nodiscard]] int RewriteDocContains(XqNode* call, uint64_t variable, XdbStorage* storage,
                                     uint8_t* resolve_blocks);
