// Statements through the SQL storage's connection pool against a new libpq
// connection per statement, on the PostgreSQL server named by TARVO_PG_HOST,
// TARVO_PG_PORT, TARVO_PG_USER and TARVO_PG_PASSWORD (source
// scripts/pg_cluster.sh and run pg_cluster_start first). Prints the time
// ratio (pool / new connection) at the end.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <string>

#include "ratio_reporter.h"
#include "sql/postgres_storage.h"
#include "support/pg_test_server.h"

namespace {

// Times one cheap SET statement in two ways, so the gap between the figures is mostly the cost of
// obtaining a connection. One benchmark starts a PostgresStorage outside the timed loop and then
// borrows and returns a connection around each statement; the other opens and closes a libpq
// connection inside each iteration. Both look the server up through PgTestServer and skip when it
// finds none. BENCH_RATIO pairs them by the text of their function names, so a rename must be made
// there too.
const char kStatement[] = "SET application_name = 'tarvo_bench'";

void BM_SqlPoolStatement(benchmark::State& state) {
  PgTestServer server;
  if (!PgTestServer::Find(&server)) {
    state.SkipWithError("TARVO_PG_* not set: no PostgreSQL server");
    return;
  }
  PostgresStorage storage;
  if (storage.Init(nullptr, kSqlDbPostgres, BmStr::FromText(server.Address().c_str()),
                   BmStr::FromText("postgres"), BmStr::FromText(server.user.c_str()),
                   BmStr::FromText(server.password.c_str()), BmStr()) != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  BmStr sql = BmStr::FromText(kStatement);
  for (auto _ : state) {
    SqlConnObject* connection = nullptr;
    if (storage.AcquireConnection(&connection) != 0 || storage.ExecSql(connection, sql) != 0) {
      state.SkipWithError("statement failed");
      break;
    }
    storage.ReleaseConnection(connection);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqlPoolStatement)->Unit(benchmark::kMicrosecond);

void BM_LibpqConnectPerStatement(benchmark::State& state) {
  PgTestServer server;
  if (!PgTestServer::Find(&server)) {
    state.SkipWithError("TARVO_PG_* not set: no PostgreSQL server");
    return;
  }
  // libpq reads the two arrays in step and stops at the null keyword, so both must keep the same
  // order and length.
  const char* keywords[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {server.host.c_str(), server.port.c_str(),     "postgres",
                          server.user.c_str(), server.password.c_str(), nullptr};
  for (auto _ : state) {
    PGconn* conn = PQconnectdbParams(keywords, values, 0);
    // A failed connection needs no check of its own: PQexec then returns null, and PQresultStatus
    // reports null as PGRES_FATAL_ERROR.
    PGresult* result = PQexec(conn, kStatement);
    bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    PQfinish(conn);
    if (!ok) {
      state.SkipWithError("statement failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibpqConnectPerStatement)->Unit(benchmark::kMicrosecond);

BENCH_RATIO("BM_SqlPoolStatement", "BM_LibpqConnectPerStatement");

}  // namespace
