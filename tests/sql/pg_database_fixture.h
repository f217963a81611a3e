// A database of the test's own on the PostgreSQL test server, dropped
// afterwards, with storages started on it and psql as the independent
// reader.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "sql/postgres_storage.h"
#include "sql_test_support.h"
#include "support/log_capture.h"

// Each test gets a database of its own, dropped afterwards.
class PgDatabaseTest : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_PG(server_);
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    db_ = std::string("t_") + test->test_suite_name() + "_" + test->name();
    for (char& c : db_) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (db_.size() > 60) db_.resize(60);
    (void)RunPsql(server_, "postgres", "DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
    std::string made = RunPsql(server_, "postgres", "CREATE DATABASE " + db_);
    ASSERT_EQ(made.find("ERROR"), std::string::npos) << made;
  }
  void TearDown() override {
    storages_.clear();
    if (!db_.empty())
      (void)RunPsql(server_, "postgres", "DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
  }
  std::string Psql(const std::string& query) { return RunPsql(server_, db_, query); }
  void PsqlOk(const std::string& query) {
    std::string out = Psql(query);
    ASSERT_EQ(out.find("ERROR"), std::string::npos) << out;
  }
  // A newly initialised storage on the test database (a server start).
  PostgresStorage* Start(XmDb* db = nullptr) {
    storages_.push_back(std::make_unique<PostgresStorage>());
    PostgresStorage* storage = storages_.back().get();
    EXPECT_EQ(InitPgStorage(storage, server_, db_, db), 0) << GetLastRaisedMessageForTest();
    return storage;
  }
  // The columns of a table as psql lists them: name|type|length|nullable.
  std::string Columns(const std::string& table) {
    return Psql(
        "SELECT column_name || '|' || data_type || '|' || coalesce(character_maximum_length::text, "
        "'') || '|' || is_nullable FROM information_schema.columns WHERE table_name = '" +
        table + "' ORDER BY ordinal_position");
  }
  // Statements of the query log that are no SELECT.
  static std::vector<std::string> DdlOf(const ScopedLogCapture& log) {
    std::vector<std::string> ddl;
    for (const std::string& sql : log.TextsOf("sql-query")) {
      if (sql.rfind("SELECT", 0) != 0) ddl.push_back(sql);
    }
    return ddl;
  }

  PgServer server_;
  std::string db_;
  std::vector<std::unique_ptr<PostgresStorage>> storages_;
};
