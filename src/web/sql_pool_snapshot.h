// The status page's view of an SQL database's connection pool.
#pragma once

#include "base/bm_str.h"
#include "web/web_hooks.h"

// The pool of the current application's listed database db_name when its
// own storage is an SQL storage: each connection's last hand-out or return
// tick and its holder, each list copied under its own lock (never both at
// once), and the pool's clock. False, with *out untouched, for an empty
// name, a database that is not open, or any other storage. The page never
// opens a database of its own accord.
bool SnapshotSqlPool(const BmStr& db_name, SqlPoolSnapshot* out);
