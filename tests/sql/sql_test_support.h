// Shared pieces of the SQL tests: the status check, URLs and record ids,
// and the PostgreSQL test server that scripts/test.sh starts (TARVO_PG_HOST,
// TARVO_PG_PORT, TARVO_PG_USER, TARVO_PG_PASSWORD).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/bm_str.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "elements/xm_elem.h"
#include "sql/postgres_storage.h"
#include "storage/xm_db.h"
#include "support/command_peer.h"
#include "support/pg_test_server.h"
#include "util/bm_url.h"

#ifndef ASSERT_OK
#define ASSERT_OK(expr)                                                      \
  do {                                                                       \
    int status_ = (expr);                                                    \
    ASSERT_EQ(status_, 0) << #expr << ": " << GetLastRaisedMessageForTest(); \
  } while (0)
#endif

inline BmStr Str(const std::string& text) { return BmStr::FromText(text.c_str()); }

// The URL of the text; the test fails when it does not parse.
inline BmUrl UrlOf(const char* text) {
  BmUrl url;
  EXPECT_EQ(url.Parse(text, BmUrl()), 0) << text;
  return url;
}

// The integer value of the record's "id" child; -1 without one.
inline int64_t IdOf(BmObject* record) {
  BmVariant id;
  XmElem* child = static_cast<XmElem*>(record)->FindChildByName(MemberNameTable().InternText("id"));
  if (child == nullptr || child->GetValue(&id) != 0 || id.kind != kKindInteger) return -1;
  return id.integer;
}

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
