// The script face of XmDb (members listed in xm_db_script.cpp) and what it
// asks of the SQL layer above it.
#pragma once

#include "base/bm_str.h"

class BmObject;
class XmDb;

// Fills the getter, setter and method tables of XmDb; once, at start-up,
// before any script runs.
void RegisterXmDbMembers();

// The ADO side of a database's own storage (SqlConnection, RunSql). The
// SQL layer sets both at start-up; unset: 3.
struct DbSqlScriptHooks {
  // A new open connection object; the caller gets the only reference.
  int (*open_connection)(XmDb* db, BmObject** out) = nullptr;
  // Runs one statement on a new connection (logged in "sql-query").
  int (*exec_sql)(XmDb* db, const BmStr& sql) = nullptr;
};

DbSqlScriptHooks& GetDbSqlScriptHooks();
