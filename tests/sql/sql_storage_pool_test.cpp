/*
 * Checks how a storage keeps its connections between uses, with a recording connector in place of
 * a server and a hand-set clock in place of the system's. Acquiring hands out the oldest idle
 * connection or connects a new one; releasing closes what has been idle too long, then keeps or
 * closes the returned connection. The recorder numbers connections from 1 in the order they are
 * made, so its call list shows which one was closed. Settings are read during Init, so a test has
 * to put them in place first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_connector.h"
#include "sql_test_support.h"
#include "support/log_capture.h"
#include "util/global_settings.h"

namespace {

// In milliseconds. A global, because the storage's clock hook is a plain function without a
// context argument.
uint64_t fake_now = 0;
uint64_t FakeTick() { return fake_now; }

using Calls = std::vector<std::string>;

// Sets process-wide settings for one test and takes them out again.
class ScopedSettings {
 public:
  ScopedSettings(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    for (const auto& [name, value] : pairs) (void)GlobalSettings.AppendPair(name, value);
  }
  // Empties the settings altogether, not just the pairs added here, so two of these must not
  // overlap when the outer one is still needed.
  ~ScopedSettings() { GlobalSettings.Clear(); }
};

class SqlStoragePoolTest : public testing::Test {
 protected:
  // Called by the test itself rather than from SetUp, which leaves room to add settings first. The
  // clock starts at 100000, well above the default time-out of 25000.
  void Init() {
    ASSERT_OK(storage_.Init(nullptr, kSqlDbPostgres, BmStr(), BmStr(), BmStr(), BmStr(), BmStr()));
    storage_.tickCount = &FakeTick;
    fake_now = 100000;
  }
  // Uses EXPECT because ASSERT cannot return from a function with a result; a failed acquire
  // yields null.
  SqlConnObject* Acquire() {
    SqlConnObject* connection = nullptr;
    EXPECT_EQ(storage_.AcquireConnection(&connection), 0) << GetLastRaisedMessageForTest();
    return connection;
  }
  int IdOf(SqlConnObject* connection) { return static_cast<RecordedConn*>(connection)->id(); }
  Calls RecordedCalls() { return storage_.Recorder()->Calls(); }

  RecordingStorage storage_;
};

// The time-out is given in seconds and kept in milliseconds: "2" becomes 2000 and the hexadecimal
// "0x3" becomes 3000. Text that is not wholly a number, such as "2s", "x" or "", falls back to the
// default. Only size 0 turns the pool off.
TEST_F(SqlStoragePoolTest, SettingsShapeThePool) {
  const struct {
    const char* size;
    const char* timeout;
    bool enabled;
    int32_t pool_size;
    uint64_t timeout_ms;
  } cases[] = {
      {nullptr, nullptr, true, 5, 25000}, {"0", "2", false, 0, 2000}, {"-1", "0x3", true, -1, 3000},
      {"12", "2s", true, 12, 25000},      {"x", "", true, 5, 25000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size != nullptr ? c.size : "(absent)");
    // Starts empty and is there for its destructor, which clears the settings before the next
    // case.
    ScopedSettings settings{};
    // The two names are written in different case on purpose of coverage: lookup must not depend
    // on it.
    if (c.size != nullptr) (void)GlobalSettings.AppendPair("sql-conn-pool-size", c.size);
    if (c.timeout != nullptr)
      (void)GlobalSettings.AppendPair("SQL-CONN-POOL-IDLE-TIMEOUT", c.timeout);
    RecordingStorage storage;
    ASSERT_OK(storage.Init(nullptr, kSqlDbPostgres, BmStr(), BmStr(), BmStr(), BmStr(), BmStr()));
    EXPECT_EQ(storage.poolEnabled, c.enabled);
    EXPECT_EQ(storage.poolSize, c.pool_size);
    EXPECT_EQ(storage.idleTimeoutMs, c.timeout_ms);
  }
}

TEST_F(SqlStoragePoolTest, PoolOffConnectsForEveryUse) {
  ScopedSettings settings({{"SQL-CONN-POOL-SIZE", "0"}});
  Init();
  SqlConnObject* first = Acquire();
  storage_.ReleaseConnection(first);
  SqlConnObject* second = Acquire();
  EXPECT_EQ(IdOf(second), 2);
  storage_.ReleaseConnection(second);
  EXPECT_EQ(RecordedCalls(), (Calls{"connect 1", "disconnect 1", "close 1", "connect 2",
                                    "disconnect 2", "close 2"}));
  EXPECT_EQ(storage_.idleConnections.count, 0u);
}

// The first five returns fill the default pool, so the sixth connection is closed at once. Idle
// connections carry owner 0 until they are handed out again.
TEST_F(SqlStoragePoolTest, FullPoolDisconnectsTheSixthReturn) {
  Init();
  std::vector<SqlConnObject*> held;
  for (int i = 0; i < 6; ++i) held.push_back(Acquire());
  EXPECT_EQ(storage_.activeConnections.count, 6u);
  for (SqlConnObject* connection : held) storage_.ReleaseConnection(connection);
  ASSERT_EQ(storage_.idleConnections.count, 5u);
  EXPECT_EQ(storage_.activeConnections.count, 0u);
  EXPECT_EQ(RecordedCalls().back(), "close 6");
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(storage_.idleConnections[i]->ownerThreadId, 0u);
  // Handed out again oldest first, stamped for the new holder.
  fake_now += 10;
  SqlConnObject* again = Acquire();
  EXPECT_EQ(IdOf(again), 1);
  EXPECT_EQ(again->lastUsedTick, fake_now);
  EXPECT_NE(again->ownerThreadId, 0u);
  storage_.ReleaseConnection(again);
}

TEST_F(SqlStoragePoolTest, NegativeSizeKeepsEveryReturn) {
  ScopedSettings settings({{"SQL-CONN-POOL-SIZE", "-1"}});
  Init();
  std::vector<SqlConnObject*> held;
  for (int i = 0; i < 8; ++i) held.push_back(Acquire());
  for (SqlConnObject* connection : held) storage_.ReleaseConnection(connection);
  EXPECT_EQ(storage_.idleConnections.count, 8u);
}

// With a limit of 2000 ms, at 102600 a has been idle for 2600, b for 2100 and c for 1600. The
// oldest is taken before the pruning, so a is reused although it is past the limit, while b is
// closed.
TEST_F(SqlStoragePoolTest, OldestIdleIsHandedOutPastTheTimeOut) {
  ScopedSettings settings({{"SQL-CONN-POOL-IDLE-TIMEOUT", "2"}});
  Init();
  SqlConnObject* a = Acquire();
  SqlConnObject* b = Acquire();
  SqlConnObject* c = Acquire();
  storage_.ReleaseConnection(a);  // idle since 100000
  fake_now = 100500;
  storage_.ReleaseConnection(b);
  fake_now = 101000;
  storage_.ReleaseConnection(c);
  fake_now = 102600;  // a and b are past the 2000 ms, c is not
  SqlConnObject* got = Acquire();
  EXPECT_EQ(got, a);
  ASSERT_EQ(storage_.idleConnections.count, 1u);
  EXPECT_EQ(storage_.idleConnections[0], c);
  EXPECT_EQ(RecordedCalls().back(), "close 2");
  // A return prunes too: c has now been idle too long.
  fake_now = 103100;
  // At 103100 c has been idle for 2100 ms and is closed; a, just returned, stays.
  storage_.ReleaseConnection(got);
  ASSERT_EQ(storage_.idleConnections.count, 1u);
  EXPECT_EQ(storage_.idleConnections[0], a);
  EXPECT_EQ(RecordedCalls().back(), "close 3");
}

TEST_F(SqlStoragePoolTest, TicksBelowTheTimeOutCloseEveryIdleConnection) {
  Init();
  fake_now = 1000;  // the machine has run for less than the 25 s time-out
  SqlConnObject* a = Acquire();
  SqlConnObject* b = Acquire();
  storage_.ReleaseConnection(a);
  // A connection survives its own return because the pruning comes before it joins the idle list.
  // The next return then closes a, though it has been idle for 0 ms.
  EXPECT_EQ(storage_.idleConnections.count, 1u);
  storage_.ReleaseConnection(b);
  ASSERT_EQ(storage_.idleConnections.count, 1u);
  EXPECT_EQ(storage_.idleConnections[0], b);
  EXPECT_EQ(RecordedCalls().back(), "close 1");
}

TEST_F(SqlStoragePoolTest, UnregisteredConnectionsAreLoggedAndStillServed) {
  ScopedLogCapture log;
  Init();
  storage_.ReleaseConnection(Acquire());
  // A connection the pool never handed out is pooled after the complaint.
  SqlConnObject* foreign = new RecordedConn(storage_.Recorder(), 99);
  storage_.ReleaseConnection(foreign);
  EXPECT_EQ(
      log.TextsOf(""),
      (std::vector<std::string>{"INTERNAL ERROR: Active connection has not been registered"}));
  EXPECT_EQ(storage_.idleConnections.count, 2u);

  // A connector that hands out a connection still in use.
  ScopedSettings settings({{"SQL-CONN-POOL-SIZE", "0"}});
  RecordingStorage unpooled;
  ASSERT_OK(unpooled.Init(nullptr, kSqlDbPostgres, BmStr(), BmStr(), BmStr(), BmStr(), BmStr()));
  SqlConnObject* first = nullptr;
  SqlConnObject* twice = nullptr;
  ASSERT_OK(unpooled.AcquireConnection(&first));
  unpooled.Recorder()->hand_out_again = static_cast<RecordedConn*>(first);
  ASSERT_OK(unpooled.AcquireConnection(&twice));
  EXPECT_EQ(twice, first);
  EXPECT_EQ(unpooled.activeConnections.count, 1u);
  EXPECT_EQ(log.TextsOf("").back(), "INTERNAL ERROR: Active connection has been aleady registered");
  // Two releases follow for one object; the extra reference keeps it alive through the first.
  first->AddRef();
  unpooled.ReleaseConnection(first);
  unpooled.ReleaseConnection(twice);
}

// The caller sees a general error with the connector's own one as its inner error. The output
// pointer stays null and nothing is counted as active.
TEST_F(SqlStoragePoolTest, FailedConnectWrapsTheConnectorError) {
  Init();
  storage_.Recorder()->refuse_connect = true;
  SqlConnObject* connection = nullptr;
  EXPECT_EQ(storage_.AcquireConnection(&connection), 8);
  EXPECT_EQ(connection, nullptr);
  BmErrorInfo* error = CurrentErrorFor(8);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->message.Text(), "Unable to connect to SQL database");
  ASSERT_NE(error->inner, nullptr);
  EXPECT_STREQ(error->inner->message.Text(), "connection refused");
  EXPECT_EQ(storage_.activeConnections.count, 0u);
}

}  // namespace
