// The data service's remote queries: XQuery answers one page of a query's
// records and may keep the open result as a cursor of the caller's
// session, so that the next page continues where this one stopped;
// ReleaseCursor drops one.
//
// A cursor continues only the query it was made for: a CursorID sent with
// another Query text runs that text as new, so a restricted zone's check of
// the text always covers the records sent.
#pragma once

#include <cstdint>

class BmObject;
struct LdsOpCall;

[[nodiscard]] int LdsXQuery(const LdsOpCall& call);
[[nodiscard]] int LdsReleaseCursor(const LdsOpCall& call);

// Seconds a cursor over sequence is kept: the SQL sequences' own short
// lifetimes, else "LDS-CURSOR-KEEP-TIMEOUT".
int64_t LdsCursorLifetime(BmObject* sequence);
