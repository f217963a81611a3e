/*
 * Runs statements through a storage's ExecSql, ExecSqlWithParams and QueryRows and checks what
 * they return, log and show as thread activity, first over a recording connector and then on a
 * live PostgreSQL server. The recorder's fixture acquires one connection before the test body and
 * returns it afterwards. With that connector the statement "fail 4" ends with status 4, and "fail
 * raised" with status 8 and an error object. The server tests are skipped when no server is
 * configured; the last of them drives one storage from 16 threads at once.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/bm_block.h"
#include "base/log_registry.h"
#include "base/status_code.h"
#include "recording_connector.h"
#include "sql_test_support.h"
#include "support/command_peer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

class SqlStorageExecTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(storage_.Init(nullptr, kSqlDbPostgres, BmStr(), BmStr(), BmStr(), BmStr(), BmStr()));
    ASSERT_OK(storage_.AcquireConnection(&connection_));
  }
  void TearDown() override { storage_.ReleaseConnection(connection_); }

  RecordingStorage storage_;
  SqlConnObject* connection_ = nullptr;
};

// The log takes the statement text whether or not the statement works: "fail 4" is written like
// the three before it, without its status, and a parameter stays as $1.
TEST_F(SqlStorageExecTest, QueryLogHoldsEachStatementOnlyWhileRegistered) {
  TempDir folder;
  LogParams params;
  params.rotation = kLogSingleFile;
  params.directory = BmStr::FromText(folder.path().c_str());
  // Without time stamps the file's content is predictable and can be compared as a whole.
  params.time_stamps = false;
  ASSERT_EQ(RegisterLog("sql-query", true, params), 0);
  BmObject* rows = nullptr;
  VariantArray none;
  ASSERT_OK(storage_.ExecSql(connection_, Str("UPDATE a SET x = 1")));
  ASSERT_OK(storage_.ExecSqlWithParams(connection_, Str("INSERT INTO b VALUES ($1)"), none));
  ASSERT_OK(storage_.QueryRows(connection_, Str("SELECT c FROM d"), &rows));
  EXPECT_EQ(storage_.ExecSql(connection_, Str("fail 4")), 4);
  const std::string expected =
      "UPDATE a SET x = 1\r\nINSERT INTO b VALUES ($1)\r\nSELECT c FROM d\r\nfail 4\r\n";
  EXPECT_EQ(folder.ReadFile("sql-query.log"), expected);

  // Taking the log out must stop the writing at once, so the next statement leaves the file as it
  // was.
  ASSERT_EQ(RegisterLog("sql-query", false, params), 0);
  ASSERT_OK(storage_.ExecSql(connection_, Str("UPDATE e SET x = 2")));
  EXPECT_EQ(folder.ReadFile("sql-query.log"), expected);
  ResetLogsForTest();
}

// A failed statement adds two entries: the SQL text, then the reason. The reason is the full
// description of the error raised for that status, or the general text of the status when none was
// raised.
TEST_F(SqlStorageExecTest, FailuresAreLoggedAsBadSql) {
  ScopedLogCapture log;
  ASSERT_OK(storage_.ExecSql(connection_, Str("UPDATE t SET a = 1")));
  EXPECT_TRUE(log.TextsOf("").empty());

  EXPECT_EQ(storage_.ExecSql(connection_, Str("fail raised")), 8);
  BmErrorInfo* error = CurrentErrorFor(8);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->message.Text(), "boom");  // still the caller's to pass on
  std::string full = error->GetFullDesc().Text();
  EXPECT_NE(full.find("cause"), std::string::npos);
  EXPECT_EQ(log.TextsOf(""), (std::vector<std::string>{"BAD SQL: fail raised", full}));

  // Status 4 comes back without a raised error, so the entries must carry its status text and not
  // the older description that belongs to status 8.
  VariantArray none;
  EXPECT_EQ(storage_.ExecSqlWithParams(connection_, Str("fail 4"), none), 4);
  BmObject* rows = nullptr;
  EXPECT_EQ(storage_.QueryRows(connection_, Str("fail 4"), &rows), 4);
  std::string status_text = GetStatusText(4).Text();
  EXPECT_EQ(log.TextsOf(""),
            (std::vector<std::string>{"BAD SQL: fail raised", full, "BAD SQL: fail 4", status_text,
                                      "BAD SQL: fail 4", status_text}));
}

// Runs one statement on a server thread and keeps the activity name it
// leaves behind.
class StatementThread : public BmThread {
 public:
  StatementThread(SqlStorage* storage, SqlConnObject* connection)
      : storage_(storage), connection_(connection) {}
  // Stores done last: once the test sees it true, the plain fields written before it can be read
  // without a lock. The activity name is read here because it belongs to the running thread.
  void Run() override {
    status = storage_->ExecSql(connection_, Str("UPDATE t SET a = 2"));
    activity = GetActivityName().Text();
    done.store(true);
  }
  int status = -1;
  std::string activity;
  std::atomic<bool> done{false};

 private:
  SqlStorage* storage_;
  SqlConnObject* connection_;
};

// The name is observed twice: the recorder notes it while the statement is in the connector, and
// the thread reads it once ExecSql has returned. With tracing off both must be empty.
TEST_F(SqlStorageExecTest, ServerThreadsShowTheStatementWhileTracing) {
  for (bool tracing : {false, true}) {
    SCOPED_TRACE(tracing);
    // Set before Start, so that the thread runs its whole statement in the wanted mode.
    ThreadActivityHistoryOn.store(tracing);
    auto* thread = new StatementThread(&storage_, connection_);
    ASSERT_OK(thread->Start());
    while (!thread->done.load()) std::this_thread::yield();
    EXPECT_EQ(thread->status, 0);
    EXPECT_EQ(thread->activity, tracing ? "SQL query finished" : "");
    EXPECT_EQ(storage_.Recorder()->Calls().back(),
              tracing ? "activity SQL query: UPDATE t SET a = 2" : "activity ");
    thread->Release();
  }
  // The flag is global and the last round left it on; later tests expect it off.
  ThreadActivityHistoryOn.store(false);
}

class PgStorageTest : public testing::Test {
 protected:
  // The macro leaves SetUp through GTEST_SKIP, so a test body runs only after server_ has been
  // filled in.
  void SetUp() override { SKIP_WITHOUT_PG(server_); }
  // psql's unaligned answer to one query on a database.
  std::string Psql(const std::string& database, const std::string& query) {
    return RunPsql(server_, database, query);
  }
  PgServer server_;
};

TEST_F(PgStorageTest, ColumnReadersTakeTextAndStreams) {
  PostgresStorage storage;
  ASSERT_OK(InitPgStorage(&storage, server_, "postgres"));
  SqlConnObject* connection = nullptr;
  ASSERT_OK(storage.AcquireConnection(&connection));
  BmObject* rows = nullptr;
  ASSERT_OK(storage.QueryRows(connection,
                              Str("SELECT NULL::text AS n, 5 AS i, 'abc' AS s, "
                                  "'\\x0100ff'::bytea AS b, '{1}'::int4[] AS a"),
                              &rows));
  // One block serves all the reads, because GetFieldStream appends: NULL adds nothing, "abc" makes
  // 3 bytes and the bytea 01 00 ff makes 6. The compare needs the explicit length, as the data
  // holds a zero byte.
  BmBlock block;
  ASSERT_OK(storage.GetFieldStream(rows, Str("n"), &block));
  EXPECT_EQ(block.size, 0u);
  ASSERT_OK(storage.GetFieldStream(rows, Str("s"), &block));
  ASSERT_OK(storage.GetFieldStream(rows, Str("b"), &block));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data), block.size),
            std::string("abc\x01\x00\xff", 6));
  // Integers and arrays have no stream form and are refused with status 8.
  for (const char* column : {"i", "a"}) {
    EXPECT_EQ(storage.GetFieldStream(rows, Str(column), &block), 8);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), "Invalid stream recordset field data type");
  }

  BmStr text = Str("kept");
  ASSERT_OK(storage.GetFieldText(rows, Str(""), &text));
  EXPECT_STREQ(text.Text(), "");
  ASSERT_OK(storage.GetFieldText(rows, Str("i"), &text));
  EXPECT_STREQ(text.Text(), "5");
  // An unknown column is an error and leaves the caller's text alone, unlike the empty name above,
  // which succeeded and cleared "kept".
  EXPECT_EQ(storage.GetFieldText(rows, Str("missing"), &text), 8);
  EXPECT_STREQ(text.Text(), "5");
  storage.connector->CloseRecordset(rows);
  storage.ReleaseConnection(connection);
}

TEST_F(PgStorageTest, ManyThreadsShareThePool) {
  // The process id keeps test runs on the same server apart.
  const std::string database = "tarvo_pool_" + std::to_string(getpid());
  (void)Psql("postgres", "DROP DATABASE IF EXISTS " + database);
  ASSERT_EQ(Psql("postgres", "CREATE DATABASE " + database), "CREATE DATABASE");
  XmDb* db = new XmDb(database.c_str());
  {
    // The inner scope ends the storage before the database is dropped, since PostgreSQL refuses to
    // drop one that still has sessions. It also lets db outlive the storage that points to it.
    PostgresStorage storage;
    ASSERT_OK(InitPgStorage(&storage, server_, database, db));
    EXPECT_EQ(storage.db, db);
    EXPECT_EQ(storage.dbType, kSqlDbPostgres);
    EXPECT_TRUE(storage.isPostgres && storage.wrapMultipleInRoot && storage.usePagination);
    EXPECT_EQ(storage.pageSize, 100000u);
    EXPECT_EQ(storage.maxIdentifierLength, 63u);
    db->ownStorage = &storage;
    SqlConnObject* connection = nullptr;
    ASSERT_OK(storage.AcquireConnection(&connection));
    ASSERT_OK(
        storage.ExecSql(connection, Str("CREATE TABLE hits (thread int8, n int8, tag text)")));
    storage.ReleaseConnection(connection);

    constexpr int kThreads = 16;
    constexpr int kStatements = 50;
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element; they are read after the
    // join.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&storage, &failures, t] {
        for (int n = 0; n < kStatements; ++n) {
          SqlConnObject* held = nullptr;
          if (storage.AcquireConnection(&held) != 0) {
            ++failures[t];
            continue;
          }
          VariantArray params;
          BmVariant value;
          value.SetInteger(t);
          (void)AppendVariantCopy(&params, value);
          value.SetInteger(n);
          (void)AppendVariantCopy(&params, value);
          // The quote would end the literal early if the value were pasted into the statement
          // instead of passed as a parameter.
          value.SetText("it's");
          (void)AppendVariantCopy(&params, value);
          if (storage.ExecSqlWithParams(held, Str("INSERT INTO hits VALUES ($1, $2, $3)"),
                                        params) != 0) {
            ++failures[t];
          }
          FreeVariantArray(&params);
          storage.ReleaseConnection(held);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    EXPECT_EQ(storage.activeConnections.count, 0u);
    // 5 is the default pool size. Up to 16 connections can be open at once, but returns beyond the
    // fifth idle one are closed.
    EXPECT_LE(storage.idleConnections.count, 5u);
    EXPECT_GE(storage.idleConnections.count, 1u);

    // 16 threads times 50 statements make 800 rows, and 800 distinct pairs show that none was lost
    // or run twice.
    EXPECT_EQ(Psql(database, "SELECT count(*), count(DISTINCT (thread, n)), min(tag) FROM hits"),
              "800|800|it's");
    // The server's backends on the database are exactly the idle ones.
    std::vector<int> pooled;
    for (SqlConnObject* idle : storage.idleConnections) {
      pooled.push_back(PQbackendPID(static_cast<PGconn*>(idle->handle)));
    }
    // Numeric order matches the query's ORDER BY pid; the ids are then joined by newlines, as psql
    // prints one row per line.
    std::sort(pooled.begin(), pooled.end());
    std::string expected;
    for (int pid : pooled) expected += (expected.empty() ? "" : "\n") + std::to_string(pid);
    EXPECT_EQ(Psql(database, "SELECT pid FROM pg_stat_activity WHERE datname = '" + database +
                                 "' AND pid <> pg_backend_pid() ORDER BY pid"),
              expected);
  }
  db->Release();
  // The storage closed its idle connections, so the database can go.
  EXPECT_EQ(Psql("postgres", "DROP DATABASE " + database), "DROP DATABASE");
}

}  // namespace
