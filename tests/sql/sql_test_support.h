// Shared pieces of the SQL tests: the status check and the PostgreSQL test
// server that scripts/test.sh starts (TARVO_PG_HOST, TARVO_PG_PORT,
// TARVO_PG_USER, TARVO_PG_PASSWORD).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/bm_str.h"
#include "base/raise_error.h"
#include "sql/postgres_storage.h"
#include "storage/xm_db.h"
#include "support/command_peer.h"
#include "support/pg_test_server.h"

#define ASSERT_OK(expr)                                                      \
  do {                                                                       \
    int status_ = (expr);                                                    \
    ASSERT_EQ(status_, 0) << #expr << ": " << GetLastRaisedMessageForTest(); \
  } while (0)

inline BmStr Str(const std::string& text) { return BmStr::FromText(text.c_str()); }

using PgServer = PgTestServer;

// A storage whose Init stops before the schema loading, for tests of the
// connector and the dialect settings alone.
template <typename Storage>
class WithoutSchema : public Storage {
 public:
  int LoadSchema() override { return 0; }
};

#define SKIP_WITHOUT_PG(server)                                                       \
  if (!PgServer::Find(&(server))) {                                                   \
    GTEST_SKIP() << "TARVO_PG_HOST/PORT/USER/PASSWORD not set: no PostgreSQL server " \
                    "(scripts/test.sh starts one)";                                   \
  }

// A PostgresStorage logged in to the test server, database name given.
inline int InitPgStorage(PostgresStorage* storage, const PgServer& server,
                         const std::string& database, XmDb* db = nullptr) {
  return storage->Init(db, kSqlDbPostgres, Str(server.Address()), Str(database), Str(server.user),
                       Str(server.password), BmStr());
}

// psql's unaligned answer to one query (or a list of statements) on a
// database, error text included.
inline std::string RunPsql(const PgServer& server, const std::string& database,
                           const std::string& query) {
  return RunCommand("PGPASSWORD=" + ShellQuote(server.password) +
                    " psql -X -tA -v ON_ERROR_STOP=1 -h " + server.host + " -p " + server.port +
                    " -U " + server.user + " -d " + database + " -c " + ShellQuote(query) +
                    " 2>&1");
}

// A PostgresStorage on the test server's "postgres" database holding one
// connection for the test; skipped without a server.
class PgConnectedTest : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_PG(server_);
    ASSERT_OK(InitPgStorage(&storage_, server_, "postgres"));
    ASSERT_OK(storage_.AcquireConnection(&connection_));
  }
  void TearDown() override {
    if (connection_ != nullptr) storage_.ReleaseConnection(connection_);
  }
  PgServer server_;
  PostgresStorage storage_;
  SqlConnObject* connection_ = nullptr;
};
