/*
 * Checks how PostgresConnector turns login settings into a libpq connection text, and how
 * statements, parameters, recordsets and decoded fields behave on a PostgreSQL server. The plain
 * TEST cases open no connection: they call SetOptions or Init and look at the status, the raised
 * message and connectionString. The TEST_F cases share the fixture's connection_ and the recordset
 * in rows_, which has to be filled before Field or IntField can read its current row. Failures
 * come back as status numbers, and the raised message is read right after the failing call, before
 * another error can replace it. Roles belong to the whole server, so the tests that create one
 * also drop it.
 */
#include "sql/postgres_connector.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>

#include "base/date_time.h"
#include "base/local_time.h"
#include "script/js_array.h"
#include "script/js_binary.h"
#include "sql/pg_client_library.h"
#include "sql_test_support.h"
#include "support/scoped_time_zone.h"

namespace {

// One SetOptions call and its outcome. An empty string stands for a setting that was not given.
struct OptionCase {
  const char* server;
  const char* database;
  const char* login;
  const char* password;
  const char* options;
  // 0 on success, 13 for a port that is not a number, 8 for a malformed options text.
  int status;
  const char* text;  // the connection text after the call
};

TEST(PostgresConnectorTest, SetOptionsBuildsQuotedConnectionText) {
  const OptionCase cases[] = {
      {"pg1:5433", "", "", "", "", 0, "host='pg1' port='5433' "},
      {"pg1:05433", "", "", "", "", 0, "host='pg1' port='5433' "},
      {":5433", "", "", "", "", 0, "host='' port='5433' "},
      {"fe80::1:5433", "", "", "", "", 0, "host='fe80::1' port='5433' "},
      {"pg1", "", "", "", "", 0, "host='pg1' "},
      {"pg1:54a", "", "", "", "", 13, "before"},
      {"pg1:", "", "", "", "", 13, "before"},
      {"pg1:5433", "app", "svc", "pw", "sslmode=require", 0,
       "sslmode='require' host='pg1' port='5433' dbname='app' user='svc' password='pw' "},
      {"", "app", "svc", "", "", 0, "dbname='app' user='svc' "},
      {"", "", "", "pw", "", 0, ""},
      {"", "", "svc", "a b'c\\d host=evil", "", 0, "user='svc' password='a b\\'c\\\\d host=evil' "},
      {"pg1", "", "", "", "sslmode", 8, "before"},
      {"pg1", "", "", "", "=x", 8, "before"},
  };
  PostgresStorage storage;
  PostgresConnector connector(&storage);
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " / " + c.options + " / " + c.password);
    // Set anew for each case, so that a refused call can be seen to leave the earlier text alone,
    // and a successful one to replace it rather than append to it.
    connector.connectionString = Str("before");
    EXPECT_EQ(connector.SetOptions(kSqlDbPostgres, Str(c.server), Str(c.database), Str(c.login),
                                   Str(c.password), Str(c.options)),
              c.status);
    EXPECT_STREQ(connector.connectionString.Text(), c.text);
    // Only the malformed options are checked for a message; for status 13 the table fixes just the
    // number and the untouched text.
    if (c.status == 8) {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), "Invalid connection options");
    }
  }
}

// Init hands back the 13 of SetOptions unchanged. The connector and its dialect settings are in
// place even so, because they are set before the address is parsed.
TEST(PostgresConnectorTest, InitPassesTheConnectorFailureOn) {
  PostgresStorage storage;
  EXPECT_EQ(
      storage.Init(nullptr, kSqlDbPostgres, Str("pg1:54a"), Str("app"), BmStr(), BmStr(), BmStr()),
      13);
  EXPECT_TRUE(storage.isPostgres);
  EXPECT_EQ(storage.connector->placeholderStyle, 1u);
  EXPECT_EQ(storage.connector->textCodePage, 65001u);
  EXPECT_TRUE(storage.connector->zoneInDateLiterals);
}

// A connector without a storage is refused before any text is built, so connectionString stays
// empty.
TEST(PostgresConnectorTest, SetOptionsWithoutStorageIsRefused) {
  PostgresConnector connector(nullptr);
  EXPECT_EQ(connector.SetOptions(kSqlDbPostgres, Str("pg1"), Str("app"), BmStr(), BmStr(), BmStr()),
            8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Storage has not been set");
  EXPECT_TRUE(connector.connectionString.IsEmpty());
}

// Counts the calls of both loaders below. It is a global because the loaders are installed as
// plain function pointers and cannot capture a local counter.
int loader_calls = 0;
int FailingLoader() {
  ++loader_calls;
  return RaiseError("libpq is missing");
}
int WorkingLoader() {
  ++loader_calls;
  return 0;
}

// A failed load is not remembered: two SetOptions calls with the failing loader make two attempts.
// A successful one is: two further calls with the working loader add a single attempt, 2 + 1 = 3.
TEST(PostgresConnectorTest, ClientLibraryLoadsOnceAndRetriesAfterFailure) {
  PostgresStorage storage;
  PostgresConnector connector(&storage);
  loader_calls = 0;
  SetPgClientLoaderForTest(&FailingLoader);
  EXPECT_EQ(connector.SetOptions(kSqlDbPostgres, Str("pg1"), BmStr(), BmStr(), BmStr(), BmStr()),
            8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "libpq is missing");
  // Loading comes before the text is built, so a failed load leaves nothing behind.
  EXPECT_TRUE(connector.connectionString.IsEmpty());
  EXPECT_EQ(connector.SetOptions(kSqlDbPostgres, Str("pg1"), BmStr(), BmStr(), BmStr(), BmStr()),
            8);
  EXPECT_EQ(loader_calls, 2);

  SetPgClientLoaderForTest(&WorkingLoader);
  ASSERT_OK(connector.SetOptions(kSqlDbPostgres, Str("pg1"), BmStr(), BmStr(), BmStr(), BmStr()));
  ASSERT_OK(connector.SetOptions(kSqlDbPostgres, Str("pg2"), BmStr(), BmStr(), BmStr(), BmStr()));
  EXPECT_EQ(loader_calls, 3);
  EXPECT_STREQ(connector.connectionString.Text(), "host='pg2' ");
  // The loader setting outlives this test, so it is taken back here; otherwise later tests would
  // go on using the stub.
  SetPgClientLoaderForTest(nullptr);
}

// A storage on the test server's "postgres" database with one connection.
class PgConnectionTest : public PgConnectedTest {
 protected:
  // Typed as the base class, so the tests go through the same virtual interface as the storage
  // code.
  SqlConnector* Pg() { return storage_.connector; }

  // Opens sql and keeps the recordset in rows_ (closed at the end).
  void Open(const char* sql) {
    BmObject* rows = nullptr;
    // ASSERT_OK leaves only this helper, not the calling test. After a failed open rows_ still
    // holds the former recordset; after a good one, reset releases the former one.
    ASSERT_OK(Pg()->OpenRecordset(connection_, Str(sql), &rows));
    rows_.reset(rows);
  }
  // Returns the status instead of asserting it, so that tests can also expect a failure.
  int Field(const char* column, BmVariant* out) {
    return Pg()->GetField(rows_.get(), Str(column), out);
  }
  int64_t IntField(const char* column) {
    // Both checks are non-fatal: a wrong kind is reported with the column name and the test goes
    // on with whatever integer holds.
    BmVariant value;
    EXPECT_EQ(Field(column, &value), 0) << GetLastRaisedMessageForTest();
    EXPECT_EQ(value.kind, kKindInteger) << column;
    return value.integer;
  }

  // Recordsets are reference counted, so the smart pointer gives up its reference with Release
  // instead of deleting the object.
  struct Closer {
    void operator()(BmObject* rows) const { rows->Release(); }
  };
  // Destroyed with the fixture object, which is after TearDown but before the members of the base
  // class.
  std::unique_ptr<BmObject, Closer> rows_;
};

// The values sit at the edges where a wrong width or sign would show: the smallest int4, an int8
// beyond 32 bits, and the largest oid, which would come out as -1 if read as a signed 32-bit
// number.
TEST_F(PgConnectionTest, DecodesNumbersTextAndBytes) {
  Open(
      "SELECT (-1)::int2 AS i2, (-2147483648)::int4 AS i4, (-9000000000)::int8 AS i8, "
      "4294967295::oid AS o, 1.5::float8 AS f, true AS t, 'h\xC3\xA9llo'::text AS s, "
      "'ab'::varchar AS v, '{\"a\": 1}'::jsonb AS j, '\\x00ff41'::bytea AS b, 7 AS \"Name\"");
  EXPECT_EQ(IntField("i2"), -1);
  EXPECT_EQ(IntField("i4"), -2147483648LL);
  EXPECT_EQ(IntField("i8"), -9000000000LL);
  EXPECT_EQ(IntField("o"), 4294967295LL);
  // The alias is quoted in the SQL, so the server keeps its capital letter instead of folding it
  // to lower case.
  EXPECT_EQ(IntField("Name"), 7);
  BmVariant value;
  ASSERT_OK(Field("f", &value));
  EXPECT_EQ(value.kind, kKindReal);
  EXPECT_EQ(value.real, 1.5);
  ASSERT_OK(Field("t", &value));
  EXPECT_EQ(value.kind, kKindBool);
  EXPECT_TRUE(value.boolean);
  ASSERT_OK(Field("s", &value));
  EXPECT_STREQ(value.text.Text(), "h\xC3\xA9llo");
  ASSERT_OK(Field("j", &value));
  EXPECT_STREQ(value.text.Text(), "{\"a\": 1}");
  ASSERT_OK(Field("b", &value));
  ASSERT_EQ(value.kind, kKindString);
  // The first byte is zero, so the comparison goes by length and not by C string. The literal is
  // split because "\xffA" would be read as one hex escape.
  EXPECT_EQ(std::string(value.text.Text(), value.text.length), std::string("\0\xff"
                                                                           "A",
                                                                           3));
  // An empty column name means the first column, here i2 with -1.
  ASSERT_OK(Field("", &value));
  EXPECT_EQ(value.integer, -1);

  // Column names are matched by exact case: "Name" exists, "name" does not.
  EXPECT_EQ(Field("name", &value), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "No such column: name");
}

TEST_F(PgConnectionTest, DecodesDatesAndTimes) {
  // Fixes the local zone, since the timestamptz below is converted to it and the expected hour
  // depends on it.
  ScopedTimeZone zone("Asia/Tokyo");
  Open(
      "SELECT DATE '2000-01-01' AS d, DATE '1999-12-31' AS d0, "
      "TIMESTAMP '1999-12-31 23:59:59.999999' AS ts, TIMESTAMP '2024-02-29 13:05:09' AS ts2, "
      "TIMESTAMPTZ '2000-06-01 12:00:00+00' AS tz, NULL::timestamp AS n");
  BmVariant value;
  ASSERT_OK(Field("d", &value));
  ASSERT_EQ(value.kind, kKindDate);
  EXPECT_EQ(value.date.year, 2000);
  EXPECT_EQ(value.date.month, 1);
  EXPECT_EQ(value.date.day, 1);
  EXPECT_FALSE(value.date.HasTime());
  EXPECT_EQ(value.date.Zone(), DateTime::kLocalZone);
  // PostgreSQL counts dates from 2000-01-01, so this one is day -1 and checks the negative side.
  ASSERT_OK(Field("d0", &value));
  EXPECT_TRUE(DateTime::EqualsExactly(value.date, DateTime::Make(1999, 12, 31)));
  ASSERT_OK(Field("ts", &value));
  // Microseconds are cut off, not rounded: 23:59:59.999999 stays in 1999, while rounding would
  // carry it into the year 2000.
  EXPECT_TRUE(DateTime::EqualsExactly(value.date, DateTime::Make(1999, 12, 31, 23, 59, 59)));
  EXPECT_EQ(value.date.Zone(), DateTime::kLocalZone);
  ASSERT_OK(Field("ts2", &value));
  EXPECT_TRUE(DateTime::EqualsExactly(value.date, DateTime::Make(2024, 2, 29, 13, 5, 9)));
  ASSERT_OK(Field("tz", &value));
  // 12:00 UTC plus 9 hours is 21:00. The value carries the offset 9 itself, whereas plain dates
  // and timestamps carry the local-zone marker.
  EXPECT_EQ(value.date.hour, 21);  // Tokyo is at +9 all year
  EXPECT_EQ(value.date.Zone(), 9);
  ASSERT_OK(Field("n", &value));
  EXPECT_EQ(value.kind, kKindNull);
}

// The elements of an array value as "1,null,3".
std::string ArrayText(const BmVariant& value) {
  std::string text;
  auto* array = static_cast<JsArray*>(value.object);
  BmVariant element;
  for (uint64_t i = 0; i < array->Count(); ++i) {
    array->Lend(i, &element);
    if (!text.empty()) text += ",";
    // A null element is written as a word, so that a lost null shows up as a missing entry.
    text += element.kind == kKindNull ? "null" : element.ToStr().Text();
  }
  return text;
}

TEST_F(PgConnectionTest, DecodesArraysWithNullsAndNoDimensions) {
  // PostgreSQL gives '{}' zero dimensions rather than one dimension of length 0, so column e takes
  // a path of its own. Column m has two dimensions.
  Open(
      "SELECT '{1,NULL,3}'::int4[] AS a, '{}'::int4[] AS e, '{-2,5}'::int2[] AS s, "
      "'{9000000000}'::int8[] AS l, ARRAY['x', NULL, 'y\xC3\xA9']::text[] AS t, "
      "ARRAY['v']::varchar[] AS v, '{{1,2},{3,4}}'::int4[] AS m");
  const struct {
    const char* column;
    const char* elements;
  } cases[] = {{"a", "1,null,3"},         {"e", ""}, {"s", "-2,5"}, {"l", "9000000000"},
               {"t", "x,null,y\xC3\xA9"}, {"v", "v"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    BmVariant value;
    ASSERT_OK(Field(c.column, &value));
    ASSERT_EQ(value.kind, kKindObject);
    EXPECT_STREQ(value.object->GetClassName().Text(), "JsArray");
    EXPECT_EQ(ArrayText(value), c.elements);
    // GetField leaves the caller with a reference to the array, which has to be given back for
    // each column.
    value.object->Release();
  }
  BmVariant value;
  // Arrays of more than one dimension are refused with 3 instead of being flattened.
  EXPECT_EQ(Field("m", &value), 3);  // two dimensions
}

// With three rows, a move to row 3 or -1 answers 7 and leaves the cursor on the first row.
// MoveNext from the last row succeeds and reaches the end; from there MoveNext and GetField answer
// 7 until MoveFirst goes back.
TEST_F(PgConnectionTest, CursorStopsAtTheRowCount) {
  Open("SELECT generate_series(1, 3) AS n");
  BmObject* rows = rows_.get();
  EXPECT_EQ(Pg()->Move(rows, 3), 7);
  EXPECT_EQ(IntField("n"), 1);
  EXPECT_EQ(Pg()->Move(rows, -1), 7);
  ASSERT_OK(Pg()->Move(rows, 2));
  EXPECT_EQ(IntField("n"), 3);
  ASSERT_OK(Pg()->MoveNext(rows));
  EXPECT_TRUE(Pg()->IsEOF(rows));
  EXPECT_EQ(Pg()->MoveNext(rows), 7);
  BmVariant value;
  EXPECT_EQ(Field("n", &value), 7);
  ASSERT_OK(Pg()->MoveFirst(rows));
  EXPECT_FALSE(Pg()->IsEOF(rows));
  EXPECT_EQ(IntField("n"), 1);

  // Replaces the recordset, so the local rows pointer must not be used after this; the check below
  // asks rows_ again.
  Open("SELECT 1 WHERE false");
  EXPECT_TRUE(Pg()->IsEOF(rows_.get()));
}

TEST_F(PgConnectionTest, StatementFailuresCarryTheServerText) {
  // Execute is for statements without a result. A SELECT that runs well still counts as failed,
  // and as the server reported no error, nothing follows the prefix.
  EXPECT_EQ(Pg()->Execute(connection_, Str("SELECT 1")), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "SQL query failed: ");  // rows, yet no error text
  EXPECT_EQ(Pg()->Execute(connection_, Str("SELEC 1")), 8);
  // rfind with start 0 finds the text only at the very beginning, so this is a prefix check.
  EXPECT_EQ(std::string(GetLastRaisedMessageForTest()).rfind("SQL query failed: ERROR:  syntax", 0),
            0u);
  BmObject* rows = nullptr;
  EXPECT_EQ(Pg()->OpenRecordset(connection_, Str("SELECT * FROM no_such_table"), &rows), 8);
  EXPECT_NE(std::string(GetLastRaisedMessageForTest()).find("no_such_table"), std::string::npos);
  // The connection stays usable.
  ASSERT_OK(Pg()->Execute(connection_, Str("SET application_name = 'tarvo'")));
}

// Integers, text and bytes are sent as separate values, so $1 to $4 follow the order of the array.
// The -7000000000 needs 64 bits, and the zero byte in the binary shows that its length is passed
// along.
TEST_F(PgConnectionTest, ParametersBindInOrder) {
  JsBinary* binary = JsBinary::New();
  uint64_t written = 0;
  ASSERT_OK(binary->block.Write("\x00\x01\xff", 3, &written));
  VariantArray params;
  BmVariant a, b, s, bin;
  a.SetInteger(5);
  b.SetInteger(-7000000000LL);
  s.SetText("t\xC3\xA9xt");
  bin.SetObject(binary);
  for (BmVariant* v : {&a, &b, &s, &bin}) ASSERT_OK(AppendVariantCopy(&params, *v));
  BmObject* rows = nullptr;
  ASSERT_OK(Pg()->ExecuteWithParams(
      connection_, Str("SELECT $1 AS a, $2 AS b, $3::text AS s, $4 AS bin"), params, &rows));
  rows_.reset(rows);
  EXPECT_EQ(IntField("a"), 5);
  EXPECT_EQ(IntField("b"), -7000000000LL);
  BmVariant value;
  ASSERT_OK(Field("s", &value));
  EXPECT_STREQ(value.text.Text(), "t\xC3\xA9xt");
  ASSERT_OK(Field("bin", &value));
  EXPECT_EQ(std::string(value.text.Text(), value.text.length), std::string("\0\1\xff", 3));

  BmVariant real;
  real.SetReal(1.5);
  // Appended as a fifth parameter that the next statement does not mention. The call fails all the
  // same, because the types of the whole array are checked, not just those the SQL uses.
  ASSERT_OK(AppendVariantCopy(&params, real));
  EXPECT_EQ(Pg()->ExecuteWithParams(connection_, Str("SELECT $1"), params, nullptr), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Query parameter type is not supported");
  // Frees the copies held in the array; the reference from JsBinary::New is separate and is
  // released after it.
  FreeVariantArray(&params);
  binary->Release();
}

// The password holds a space, a quote, a backslash and a text that looks like an option, so the
// login works only if the quoting in the connection text survives libpq's parser.
TEST_F(PgConnectionTest, LoginChecksThePassword) {
  // A run that broke off may have left the role behind, and CREATE ROLE would then fail.
  ASSERT_OK(Pg()->Execute(connection_, Str("DROP ROLE IF EXISTS tarvo_quoted")));
  ASSERT_OK(Pg()->Execute(connection_,
                          Str("CREATE ROLE tarvo_quoted LOGIN PASSWORD 'a b''c\\d host=x'")));
  WithoutSchema<PostgresStorage> quoted;
  ASSERT_OK(quoted.Init(nullptr, kSqlDbPostgres, Str(server_.Address()), Str("postgres"),
                        Str("tarvo_quoted"), Str("a b'c\\d host=x"), BmStr()));
  SqlConnObject* connection = nullptr;
  ASSERT_OK(quoted.AcquireConnection(&connection));
  quoted.ReleaseConnection(connection);

  // The same password cut off before its backslash, which a parser that stopped there would
  // wrongly accept.
  WithoutSchema<PostgresStorage> wrong;
  ASSERT_OK(wrong.Init(nullptr, kSqlDbPostgres, Str(server_.Address()), Str("postgres"),
                       Str("tarvo_quoted"), Str("a b'c"), BmStr()));
  // Connects directly rather than through AcquireConnection, so the status and message are those
  // of the connector itself.
  EXPECT_EQ(wrong.connector->Connect(&connection), 8);
  std::string message = GetLastRaisedMessageForTest();
  EXPECT_EQ(message.rfind("connection to server at \"127.0.0.1\"", 0), 0u) << message;
  EXPECT_NE(message.find("password authentication failed for user \"tarvo_quoted\""),
            std::string::npos);
  ASSERT_OK(Pg()->Execute(connection_, Str("DROP ROLE tarvo_quoted")));
}

TEST_F(PgConnectionTest, StandardStringsArePinnedOnAndRequired) {
  // A role whose sessions start with the setting off still gets it on.
  ASSERT_OK(Pg()->Execute(connection_, Str("DROP ROLE IF EXISTS tarvo_scs")));
  ASSERT_OK(Pg()->Execute(connection_, Str("CREATE ROLE tarvo_scs LOGIN PASSWORD 'pw'")));
  // A setting on the role applies to sessions that start later, so the login has to come after it.
  ASSERT_OK(Pg()->Execute(connection_,
                          Str("ALTER ROLE tarvo_scs SET standard_conforming_strings = off")));
  WithoutSchema<PostgresStorage> off;
  ASSERT_OK(off.Init(nullptr, kSqlDbPostgres, Str(server_.Address()), Str("postgres"),
                     Str("tarvo_scs"), Str("pw"), BmStr()));
  SqlConnObject* connection = nullptr;
  ASSERT_OK(off.connector->Connect(&connection));
  BmObject* rows = nullptr;
  // The literal in SQL is 'a\'. With the setting off, the backslash would escape the closing quote
  // and the statement would not parse, so success alone already proves the setting is on.
  ASSERT_OK(off.connector->OpenRecordset(
      connection,
      Str("SELECT current_setting('standard_conforming_strings') AS s, "
          "'a\\' AS t"),
      &rows));
  BmVariant value;
  ASSERT_OK(off.connector->GetField(rows, Str("s"), &value));
  EXPECT_STREQ(value.text.Text(), "on");
  ASSERT_OK(off.connector->GetField(rows, Str("t"), &value));
  EXPECT_STREQ(value.text.Text(), "a\\");  // the backslash is a plain character
  off.connector->CloseRecordset(rows);
  connection->Release();

  // A connection that reports the setting off is refused with the reason.
  PGconn* raw = PQconnectdb(off.connector->connectionString.Text());
  // Uses the connector's own text but skips Connect. The session therefore starts with the role's
  // "off", which shows that the pinning is a step after connecting and not part of the text.
  ASSERT_EQ(PQstatus(raw), CONNECTION_OK) << PQerrorMessage(raw);
  EXPECT_STREQ(PQparameterStatus(raw, "standard_conforming_strings"), "off");
  EXPECT_EQ(RequireStandardStrings(raw), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(),
               "PostgreSQL connection refused: standard_conforming_strings is off");
  ASSERT_OK(PinStandardStrings(raw));
  PQfinish(raw);

  // A session that turns it off itself is refused from its next statement.
  ASSERT_OK(off.connector->Connect(&connection));
  // This statement itself succeeds, since the setting is still on when it is sent; the server then
  // reports the change, and the next Execute is refused.
  ASSERT_OK(off.connector->Execute(connection, Str("SET standard_conforming_strings = off")));
  EXPECT_EQ(off.connector->Execute(connection, Str("SET application_name = 'x'")), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(),
               "PostgreSQL connection refused: standard_conforming_strings is off");
  connection->Release();
  ASSERT_OK(Pg()->Execute(connection_, Str("DROP ROLE tarvo_scs")));
}

// Two commands in one text are refused as a whole, so neither of them runs.
TEST_F(PgConnectionTest, OneStatementPerExecute) {
  // A temporary table lives only in its session, so all steps have to use the same connection_.
  ASSERT_OK(Pg()->Execute(connection_, Str("CREATE TEMP TABLE canary (x int)")));
  EXPECT_EQ(Pg()->Execute(connection_, Str("SET application_name = 'a'; DROP TABLE canary")), 8);
  EXPECT_NE(std::string(GetLastRaisedMessageForTest()).find("multiple commands"), std::string::npos)
      << GetLastRaisedMessageForTest();
  // Without IF EXISTS this succeeds only if the table is there, which makes it the actual check.
  ASSERT_OK(Pg()->Execute(connection_, Str("DROP TABLE canary")));  // it was still there
}

}  // namespace
