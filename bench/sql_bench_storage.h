// The PostgreSQL storage of the SQL benchmarks: started on the server named
// by TARVO_PG_* (database "postgres") after running a set-up statement on
// it; skips the benchmark with the reason when anything fails.
#pragma once

#include <benchmark/benchmark.h>

#include "sql/postgres_storage.h"
#include "support/pg_test_server.h"

inline bool StartBenchStorage(benchmark::State& state, PostgresStorage* storage, XmDb* db = nullptr,
                              const char* setup = nullptr) {
  PgTestServer server;
  if (!PgTestServer::Find(&server)) {
    state.SkipWithError("TARVO_PG_* not set: no PostgreSQL server");
    return false;
  }
  if (storage->Init(db, kSqlDbPostgres, BmStr::FromText(server.Address().c_str()),
                    BmStr::FromText("postgres"), BmStr::FromText(server.user.c_str()),
                    BmStr::FromText(server.password.c_str()), BmStr()) != 0) {
    state.SkipWithError("Init failed");
    return false;
  }
  if (setup == nullptr) return true;
  SqlConnObject* connection = nullptr;
  if (storage->AcquireConnection(&connection) != 0) {
    state.SkipWithError("no connection");
    return false;
  }
  bool made = storage->ExecSql(connection, BmStr::FromText(setup)) == 0;
  storage->ReleaseConnection(connection);
  if (!made) state.SkipWithError("set-up statement failed");
  return made;
}
