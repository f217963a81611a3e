// The access gate: the one step every operation of the client roads (the
// data service, the client API, the desktop protocol, the JSON API) passes
// before its handler, deciding the row's access class over the caller
// (app/caller_access.h): the zone rule, then the login (authenticating
// the request, which answers 401 itself), then the administrator rule
// (403). The authenticated login is noted in the caller.
#pragma once

#include "app/caller_access.h"

class KvTrans;

// 0: the handler may run; 2: answered (the login challenge or 403); or
// the zone refusal raised (8) or authentication's failure. authenticated
// (may be null) tells whether the caller logged in (false for an open
// zone's anonymous caller).
[[nodiscard]] int PassAccessGate(KvTrans* trans, AccessClass access, bool* authenticated = nullptr);

// The program's operation tables as the gate test walks them: each row's
// name and class, table by table.
struct AccessTableRow {
  const char* table;
  const char* name;
  AccessClass access;
};
using AccessRowVisitor = void (*)(const AccessTableRow& row, void* context);
// The client API's, the desktop protocol's and the JSON API's rows.
void ForEachClientApiMethodRow(AccessRowVisitor visit, void* context);
void ForEachDesktopActionRow(AccessRowVisitor visit, void* context);
void ForEachJsonApiActionRow(AccessRowVisitor visit, void* context);
// Walks every table: the client ones, then the walkers higher folders
// registered at start-up (the data service's operations).
void ForEachAccessRow(AccessRowVisitor visit, void* context);
// A higher folder's table walker (room for a few; 0 or 5 when full).
[[nodiscard]] int RegisterAccessTable(void (*walk)(AccessRowVisitor visit, void* context));
