// The status page's SQL tables from a real PostgreSQL pool: the server
// that scripts/test.sh starts, a database of the test's own.
#include "web/sql_pool_snapshot.h"

#include <gtest/gtest.h>

#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "platform/os_thread.h"
#include "sql/postgres_storage.h"
#include "sql/sql_connector.h"
#include "storage/xm_db.h"
#include "support/pg_test_server.h"
#include "util/global_settings.h"
#include "web/info_page.h"
#include "web/web_hooks.h"

namespace {

// Fills a real connection pool and checks SnapshotSqlPool twice: directly, and through the HTML
// that BuildInfoPage makes with it as the sql_pool hook. The fixture lends its PostgresStorage to
// the application database pgdb and takes it back in TearDown. Time is a counter the test sets by
// hand, so ages on the page are exact. Without a configured server the test is skipped.
constexpr const char* kDatabase = "t_web_sql_pool_snapshot";

class SqlPoolSnapshotTest : public ::testing::Test {
 protected:
  // Skipping leaves SetUp early but TearDown still runs, which is why that one checks db_ and the
  // host before using them.
  void SetUp() override {
    if (!PgTestServer::Find(&server_)) {
      GTEST_SKIP() << "TARVO_PG_HOST/PORT/USER/PASSWORD not set: no PostgreSQL server "
                      "(scripts/test.sh starts one)";
    }
    (void)server_.Psql("postgres",
                       std::string("DROP DATABASE IF EXISTS ") + kDatabase + " WITH (FORCE)");
    // Psql hands back the command's output, so success is recognised by the tag CREATE DATABASE.
    ASSERT_EQ(server_.Psql("postgres", std::string("CREATE DATABASE ") + kDatabase),
              "CREATE DATABASE");
    ASSERT_EQ(storage_.Init(nullptr, kSqlDbPostgres, BmStr::FromText(server_.Address().c_str()),
                            BmStr::FromText(kDatabase), BmStr::FromText(server_.user.c_str()),
                            BmStr::FromText(server_.password.c_str()), BmStr()),
              0);
    storage_.tickCount = [] { return now_tick; };
    ASSERT_EQ(GetCurrentApplication()->databases.ObtainDb(BmStr::FromText("pgdb"), &db_), 0);
    db_->ownStorage = &storage_;
    // Stands in for the program's start-up (src/server), which sets the real hook in the program.
    GetWebAppHooks().sql_pool = &SnapshotSqlPool;
  }
  void TearDown() override {
    // The database object belongs to the application and outlives the fixture, so it must let go
    // of storage_ before that member is destroyed.
    if (db_ != nullptr) db_->ownStorage = nullptr;
    GetWebAppHooks() = WebAppHooks();
    GlobalSettings.Clear();
    if (!server_.host.empty()) {
      (void)server_.Psql("postgres",
                         std::string("DROP DATABASE IF EXISTS ") + kDatabase + " WITH (FORCE)");
    }
  }

  // Static, so that the tickCount lambda can read the current value without a capture.
  static inline uint64_t now_tick = 0;
  PgTestServer server_;
  PostgresStorage storage_;
  XmDb* db_ = nullptr;
};

TEST_F(SqlPoolSnapshotTest, ActiveAndCachedConnectionsOfThePool) {
  now_tick = 10000;
  SqlConnObject* held = nullptr;
  SqlConnObject* returned = nullptr;
  ASSERT_EQ(storage_.AcquireConnection(&held), 0);
  ASSERT_EQ(storage_.AcquireConnection(&returned), 0);
  now_tick = 12000;
  // Puts one connection back at 12000 while the other stays out, giving the pool one idle and one
  // active entry.
  storage_.ReleaseConnection(returned);
  now_tick = 15500;
  SqlPoolSnapshot snapshot;
  ASSERT_TRUE(SnapshotSqlPool(BmStr::FromText("pgdb"), &snapshot));
  EXPECT_EQ(snapshot.nowTick, 15500u);
  ASSERT_EQ(snapshot.active.size(), 1u);
  // An active entry carries the tick of its acquisition, an idle one the tick of its release.
  EXPECT_EQ(snapshot.active[0].lastUsedTick, 10000u);
  EXPECT_EQ(snapshot.active[0].ownerThreadId, platform::CurrentThreadId());
  ASSERT_EQ(snapshot.idle.size(), 1u);
  EXPECT_EQ(snapshot.idle[0].lastUsedTick, 12000u);

  ASSERT_EQ(GlobalSettings.ReadHeaderText("DEFAULT-DATABASE: pgdb\n", true, false), 0);
  std::string page = BuildInfoPage().Text();
  size_t active = page.find("<h1>Active SQL connections:</h1>");
  size_t cached = page.find("<h1>Cached SQL connections:</h1>");
  ASSERT_NE(active, std::string::npos) << page;
  ASSERT_NE(cached, std::string::npos) << page;
  // 15500 - 10000 is 5500 ms, shown as 0:00:05. Searching from the heading's position keeps a
  // match from an earlier part of the page out.
  EXPECT_NE(
      page.find("<td>0:00:05</td>\r\n<td>" + std::to_string(platform::CurrentThreadId()), active),
      std::string::npos)
      << page;
  // 15500 - 12000 is 3500 ms and shows as 0:00:03, so part seconds are cut off, not rounded.
  EXPECT_NE(page.find("<td>0:00:03</td>", cached), std::string::npos) << page;
  storage_.ReleaseConnection(held);

  // Names that are no open SQL database show no tables.
  for (const char* name : {"", "not_open"}) {
    EXPECT_FALSE(SnapshotSqlPool(BmStr::FromText(name), &snapshot)) << name;
  }
  // The database stays open under its name but has no SQL storage any more, so the snapshot is
  // refused and the page drops both headings.
  db_->ownStorage = nullptr;
  EXPECT_FALSE(SnapshotSqlPool(BmStr::FromText("pgdb"), &snapshot));
  EXPECT_EQ(std::string(BuildInfoPage().Text()).find("SQL connections"), std::string::npos);
}

}  // namespace
