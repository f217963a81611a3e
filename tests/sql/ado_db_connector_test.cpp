/*
 * Checks the SQL connector that works through ADO, from the connection text it builds to the rows
 * it reads back. Most tests run on a fixture whose fake ADO records connection texts, statements,
 * parameters and calls, and answers queries with prepared rows. A test connects, runs statements
 * or opens a recordset, closes that recordset itself, and leaves the disconnect and the check for
 * unreleased objects to the teardown. The last tests use the storage class above the connector
 * without the fake, for its error on a failed connection and its dialect settings. Global settings
 * are shared by the process, so tests that add them clear them again.
 */
#include "sql/ado_db_connector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/date_time.h"
#include "support/fake_ado.h"
#include "script/js_binary.h"
#include "sql/ms_sql_storage.h"
#include "sql_test_support.h"
#include "support/log_capture.h"
#include "util/global_settings.h"

namespace {

// One call of SetOptions: the first five fields are its arguments in order, and text is the whole
// connection text expected from it.
struct TextCase {
  const char* server;
  const char* database;
  const char* login;
  const char* password;
  const char* options;
  const char* text;
};

// Options given by the caller come first and suppress a default of the same key in any letter
// case, so "provider=SQLNCLI11" keeps Provider=SQLOLEDB out. Server is still appended after one in
// the options, as the db02 case shows. A login replaces Integrated Security with User Id. A value
// with a semicolon, a quote or a leading space is put in quotes with inner quotes doubled, so
// my"db becomes "my""db" and a password cannot add a key of its own.
TEST(AdoDbConnectorTest, SetOptionsBuildsTheOleDbConnectionText) {
  const TextCase cases[] = {
      {"db01", "app", "", "", "",
       "Provider=SQLOLEDB;Server=db01;Database=app;Integrated Security=SSPI;"},
      {"db01", "app", "svc", "pw", "provider=SQLNCLI11;integrated security=false",
       "provider=SQLNCLI11;integrated security=false;Server=db01;Database=app;User Id=svc;"
       "Password=pw;"},
      {"", "", "svc", "", "", "Provider=SQLOLEDB;User Id=svc;"},
      {"db01", "", "", "", "Server=db02",
       "Server=db02;Provider=SQLOLEDB;Server=db01;"
       "Integrated Security=SSPI;"},
      {"db01", "", "svc", "a;Provider=x", "",
       "Provider=SQLOLEDB;Server=db01;User Id=svc;Password=\"a;Provider=x\";"},
      {"", "my\"db", "svc", " pw", "",
       "Provider=SQLOLEDB;Database=\"my\"\"db\";User Id=svc;"
       "Password=\" pw\";"},
  };
  MsSqlStorage storage;
  AdoDbConnector connector(&storage);
  // One connector serves all the cases, so each SetOptions has to replace the text of the one
  // before instead of adding to it.
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_OK(connector.SetOptions(kSqlDbMsSql, Str(c.server), Str(c.database), Str(c.login),
                                   Str(c.password), Str(c.options)));
    EXPECT_STREQ(connector.connectionString.Text(), c.text);
  }
  // "junk" has no key=value form, so the call fails with 8 and a raised message.
  EXPECT_EQ(connector.SetOptions(kSqlDbMsSql, Str("db01"), BmStr(), BmStr(), BmStr(), Str("junk")),
            8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Invalid connection options");
  // The constructor accepts a null storage; the error comes only when SetOptions is called.
  AdoDbConnector orphan(nullptr);
  EXPECT_EQ(orphan.SetOptions(kSqlDbMsSql, Str("db01"), BmStr(), BmStr(), BmStr(), BmStr()), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Storage has not been set");
}

// Settings for one test, taken out again.
struct ScopedTimeout {
  // A null value leaves the setting absent, which is a case of its own beside "0".
  explicit ScopedTimeout(const char* value) {
    if (value != nullptr) (void)GlobalSettings.AppendPair("SQL-COMMAND-TIMEOUT", value);
  }
  // Clears the whole of GlobalSettings, not just the timeout, so a test cannot keep other settings
  // past this object's life.
  ~ScopedTimeout() { GlobalSettings.Clear(); }
};

// Gives each test a connector with its options set but not yet connected; a test calls Connect
// when it wants a connection.
class AdoTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(
        connector_.SetOptions(kSqlDbMsSql, Str("db01"), Str("app"), BmStr(), BmStr(), BmStr()));
  }
  void Connect() { ASSERT_OK(connector_.Connect(&connection_)); }
  // The disconnect has to come before the check, or the open connection itself would count as
  // unreleased. Any test on this fixture therefore also fails if it leaves a recordset open.
  void TearDown() override {
    if (connection_ != nullptr) connector_.Disconnect(connection_);
    EXPECT_TRUE(ado_.AllReleased());
  }
  // The caller owns the returned recordset and closes it with CloseRecordset. The check is an
  // EXPECT because ASSERT macros cannot be used in a function that returns a value.
  BmObject* Open(const char* sql) {
    BmObject* rows = nullptr;
    EXPECT_EQ(connector_.OpenRecordset(connection_, Str(sql), &rows), 0)
        << GetLastRaisedMessageForTest();
    return rows;
  }

  // Declared first so that the fake is in place before the connector is built and outlasts it;
  // members are destroyed in reverse order.
  FakeAdo ado_;
  MsSqlStorage storage_;
  AdoDbConnector connector_{&storage_};
  // Null means there is nothing to disconnect; TearDown relies on it.
  SqlConnObject* connection_ = nullptr;
};

TEST_F(AdoTest, ConnectOpensWithTheTextAndSetsTheTimeout) {
  // The cast gives all three list elements the type const char*; a bare nullptr would keep the
  // list's type from being deduced.
  for (const char* timeout : {"30", "0", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(timeout != nullptr ? timeout : "(absent)");
    ScopedTimeout setting(timeout);
    ado_.command_timeouts.clear();
    Connect();
    EXPECT_EQ(ado_.connection_texts.back(),
              "Provider=SQLOLEDB;Server=db01;Database=app;Integrated Security=SSPI;");
    // Only "30" reaches ADO, once and as a 32-bit integer. With "0" or no setting the property is
    // not touched, so ADO's own default stays.
    if (timeout != nullptr && std::string(timeout) == "30") {
      ASSERT_EQ(ado_.command_timeouts.size(), 1u);
      EXPECT_EQ(ado_.command_timeouts[0].vt, VT_I4);
      EXPECT_EQ(ado_.command_timeouts[0].lVal, 30);
    } else {
      EXPECT_TRUE(ado_.command_timeouts.empty());
    }
    connector_.Disconnect(connection_);
    // Reset by hand, or TearDown would disconnect the same connection a second time.
    connection_ = nullptr;
  }
  ado_.open_error = "Login failed for user 'svc'.";
  // Counted before the failing Connect, so the later comparison shows that the half-made
  // connection object was released on the error path.
  int live = FakeDispatch::live;
  EXPECT_EQ(connector_.Connect(&connection_), 8);
  EXPECT_EQ(connection_, nullptr);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Login failed for user 'svc'.");
  EXPECT_EQ(FakeDispatch::live, live);
}

TEST_F(AdoTest, BinaryParametersGoThroughACommand) {
  Connect();
  JsBinary* binary = JsBinary::New();
  uint64_t written = 0;
  // The length is passed because the data starts with a zero byte, which would end a plain C
  // string at once.
  ASSERT_OK(binary->block.Write("\x00\x7f\xff", 3, &written));
  BmVariant value;
  value.SetObject(binary);
  VariantArray params;
  ASSERT_OK(AppendVariantCopy(&params, value));
  value.SetText("abc");
  ASSERT_OK(AppendVariantCopy(&params, value));
  ASSERT_OK(
      connector_.ExecuteWithParams(connection_, Str("UPDATE t SET b = ?, s = ?"), params, nullptr));
  ASSERT_EQ(ado_.statements.size(), 1u);
  const FakeAdoStatement& run = ado_.statements[0];
  EXPECT_EQ(run.via, "Command.Execute");
  EXPECT_EQ(run.text, "UPDATE t SET b = ?, s = ?");
  EXPECT_TRUE(run.on_connection);
  ASSERT_EQ(run.params.size(), 2u);
  EXPECT_EQ(run.params[0].name, "Param0");
  EXPECT_EQ(run.params[0].type, 204);
  EXPECT_EQ(run.params[0].direction, 1);
  EXPECT_EQ(run.params[0].size, 3);
  // The binary travels as a SAFEARRAY of bytes, and its size of 3 counts the zero byte too.
  EXPECT_EQ(run.params[0].value_type, VT_ARRAY | VT_UI1);
  EXPECT_EQ(run.params[0].bytes, std::string("\x00\x7f\xff", 3));
  EXPECT_EQ(run.params[1].name, "Param1");
  EXPECT_EQ(run.params[1].type, 200);
  EXPECT_EQ(run.params[1].size, 3);
  EXPECT_EQ(run.params[1].bytes, "abc");
  const std::vector<std::string> order = {"Command.ActiveConnection", "Command.CommandText",
                                          "Command.Parameters",       "Command.CreateParameter",
                                          "Parameters.Append",        "Command.CreateParameter",
                                          "Parameters.Append",        "Command.Execute"};
  // The log also holds the calls made by Connect, so only its last eight entries are compared.
  // Connection and text are set first, then each parameter is created and appended before the
  // next, which keeps them in the order of the question marks.
  EXPECT_EQ(std::vector<std::string>(ado_.log.end() - 8, ado_.log.end()), order);
  FreeVariantArray(&params);
  binary->Release();
}

// Integer, real, bool, date and null parameters are each refused with 3. Every kind gets an array
// of its own, so that one refusal cannot hide another.
TEST_F(AdoTest, OtherParameterKindsAreRefusedBeforeRunning) {
  Connect();
  std::vector<BmVariant> values(5);
  values[0].SetInteger(1);
  values[1].SetReal(1.5);
  values[2].SetBool(true);
  values[3].SetDate(DateTime::Make(2024, 1, 2));
  values[4].SetNull();
  for (const BmVariant& value : values) {
    SCOPED_TRACE(value.kind);
    VariantArray params;
    ASSERT_OK(AppendVariantCopy(&params, value));
    EXPECT_EQ(connector_.ExecuteWithParams(connection_, Str("UPDATE t SET a = ?"), params, nullptr),
              3);
    FreeVariantArray(&params);
  }
  EXPECT_TRUE(ado_.statements.empty());
  EXPECT_FALSE(ado_.Logged("Command.Execute"));
}

// Builds a single row with one column per kind of value; names and values are matched by position,
// so a new column needs an entry in both lists.
FakeAdoRows KindRows() {
  auto number = [](VARTYPE vt, auto set) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    set(v);
    return v;
  };
  VARIANT bytes;
  VariantInit(&bytes);
  bytes.vt = VT_ARRAY | VT_UI1;
  bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 2);
  static_cast<uint8_t*>(bytes.parray->pvData)[0] = 1;
  static_cast<uint8_t*>(bytes.parray->pvData)[1] = 0xff;
  FakeAdoRows rows;
  rows.columns = {"n", "i", "r", "d0", "d2", "b", "when", "s", "bin", "bad"};
  rows.rows.push_back({
      number(VT_NULL, [](VARIANT&) {}),
      number(VT_I4, [](VARIANT& v) { v.lVal = -7; }),
      number(VT_R8, [](VARIANT& v) { v.dblVal = 2.5; }),
      number(VT_DECIMAL,
             [](VARIANT& v) {
               // Scale 0, sign 1 and the low part 42 make -42, which the test expects back as an
               // integer.
               v.decVal = {0, 1, 0, 42};
             }),
      number(VT_DECIMAL,
             [](VARIANT& v) {
               // Scale 2 divides 1234 by 100, giving 12.34, which comes back as a real.
               v.decVal = {2, 0, 0, 1234};
             }),
      number(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }),
      number(VT_DATE, [](VARIANT& v) { v.date = 45000.5; }),
      FakeAdoBstr("text"),
      bytes,
      number(VT_I4, [](VARIANT& v) { v.lVal = 1; }),
  });
  return rows;
}

TEST_F(AdoTest, FieldsReadByKind) {
  Connect();
  ado_.Answer("SELECT *", KindRows());
  // Reading this column fails in the fake; GetField is still expected to succeed and to give
  // undefined, so one bad field does not end the reading of a row.
  ado_.unreadable = {"bad"};
  BmObject* rows = Open("SELECT *");
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(ado_.statements.back().via, "Recordset.Open");
  EXPECT_TRUE(ado_.statements.back().on_connection);
  EXPECT_FALSE(connector_.IsEOF(rows));
  const struct {
    const char* column;
    int32_t kind;
    const char* text;
  } cases[] = {
      {"n", kKindNull, ""},       {"i", kKindInteger, "-7"},
      {"r", kKindReal, "2.5"},    {"d0", kKindInteger, "-42"},
      {"d2", kKindReal, "12.34"}, {"b", kKindBool, "true"},
      {"s", kKindString, "text"}, {"bad", kKindUndefined, "undefined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    BmVariant value;
    ASSERT_OK(connector_.GetField(rows, Str(c.column), &value));
    EXPECT_EQ(value.kind, c.kind);
    EXPECT_STREQ(value.ToStr().Text(), c.text);
  }
  BmVariant value;
  ASSERT_OK(connector_.GetField(rows, Str("when"), &value));
  ASSERT_EQ(value.kind, kKindDate);
  // An OLE date counts days from 30 December 1899: 45000 is 15 March 2023, and the .5 is noon.
  EXPECT_EQ(value.date.year, 2023);
  EXPECT_EQ(value.date.month, 3);
  EXPECT_EQ(value.date.day, 15);
  EXPECT_EQ(value.date.hour, 12);
  ASSERT_OK(connector_.GetField(rows, Str("bin"), &value));
  ASSERT_EQ(value.kind, kKindObject);
  EXPECT_TRUE(value.object->IsBinary());
  BmBlock block;
  ASSERT_OK(value.object->WriteBinaryTo(&block));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data), block.size), "\x01\xff");
  // GetField hands over a reference to the binary object, which must be released before value is
  // used again.
  value.object->Release();

  // An empty column name reads the first column by its index 0 instead of by name; here that is
  // "n", hence the null.
  ASSERT_OK(connector_.GetField(rows, BmStr(), &value));
  EXPECT_EQ(value.kind, kKindNull);
  EXPECT_EQ(ado_.fields_args.back()[0].vt, VT_I4);
  EXPECT_EQ(ado_.fields_args.back()[0].lVal, 0);

  ASSERT_OK(connector_.MoveNext(rows));
  EXPECT_TRUE(connector_.IsEOF(rows));
  ASSERT_OK(connector_.MoveFirst(rows));
  // The row set has one row, so moving one step from the first ends at EOF, just as MoveNext did.
  ASSERT_OK(connector_.Move(rows, 1));
  EXPECT_TRUE(connector_.IsEOF(rows));
  connector_.CloseRecordset(rows);
  EXPECT_FALSE(ado_.Logged("Recordset.Close"));
}

TEST_F(AdoTest, FailingEofEndsTheRowsWithALogLine) {
  Connect();
  ado_.Answer("SELECT *", KindRows());
  BmObject* rows = Open("SELECT *");
  ado_.eof_error = "Operation is not allowed when the object is closed.";
  ScopedLogCapture log;
  // A failing EOF is answered with true, so a loop that reads until EOF stops instead of running
  // on; the error is kept only as a log line.
  EXPECT_TRUE(connector_.IsEOF(rows));
  EXPECT_EQ(log.TextsOf(""),
            (std::vector<std::string>{
                "EOF failed: Operation is not allowed when the object is closed."}));
  connector_.CloseRecordset(rows);
}

TEST_F(AdoTest, ExecuteReleasesTheReturnedRecordset) {
  Connect();
  // Taken after Connect, so the difference of one is the recordset that Execute returned. TearDown
  // then checks that it was released.
  int created = ado_.created;
  ASSERT_OK(connector_.Execute(connection_, Str("DELETE FROM t")));
  EXPECT_EQ(ado_.created, created + 1);  // ADO answers with a closed recordset
  ASSERT_EQ(ado_.statements.size(), 1u);
  EXPECT_EQ(ado_.statements[0].via, "Connection.Execute");
  EXPECT_EQ(ado_.statements[0].text, "DELETE FROM t");
}

// Runs a binary insert and a query through the storage on one connection, from Init to
// ReleaseConnection.
TEST_F(AdoTest, StorageRunsStatementsEndToEnd) {
  FakeAdoRows rows;
  rows.columns = {"id", "name"};
  for (int i = 1; i <= 3; ++i) {
    VARIANT id;
    VariantInit(&id);
    id.vt = VT_I4;
    id.lVal = i;
    rows.rows.push_back({id, FakeAdoBstr("row " + std::to_string(i))});
  }
  const std::string query = "SELECT id, name FROM [Orders] WITH (NOLOCK)";
  ado_.Answer(query, std::move(rows));

  WithoutSchema<MsSqlStorage> storage;
  ASSERT_OK(
      storage.Init(nullptr, kSqlDbMsSql, Str("db01"), Str("app"), Str("svc"), Str("pw"), BmStr()));
  EXPECT_TRUE(storage.isMsSql);
  EXPECT_EQ(storage.connector->placeholderStyle, 0u);
  SqlConnObject* connection = nullptr;
  ASSERT_OK(storage.AcquireConnection(&connection));
  JsBinary* binary = JsBinary::New();
  std::string payload("\x00\x01\x02\xfe\xff", 5);
  uint64_t written = 0;
  ASSERT_OK(binary->block.Write(payload.data(), payload.size(), &written));
  VariantArray params;
  BmVariant value;
  value.SetObject(binary);
  ASSERT_OK(AppendVariantCopy(&params, value));
  const std::string insert = "INSERT INTO [(qarso_large_fields)] ([id], [data]) VALUES (7, ?)";
  ASSERT_OK(storage.ExecSqlWithParams(connection, Str(insert), params));
  FreeVariantArray(&params);
  binary->Release();

  BmObject* recordset = nullptr;
  ASSERT_OK(storage.QueryRows(connection, Str(query), &recordset));
  std::vector<std::string> read;
  int status = 0;
  // The first failing step ends the loop and keeps its status. That status is asserted only after
  // the recordset and the connection are given back, so a failure does not leave them open.
  while (status == 0 && !storage.connector->IsEOF(recordset)) {
    BmStr id, name;
    status = storage.GetFieldText(recordset, Str("id"), &id);
    if (status == 0) status = storage.GetFieldText(recordset, Str("name"), &name);
    if (status == 0) read.push_back(std::string(id.Text()) + ":" + name.Text());
    if (status == 0) status = storage.connector->MoveNext(recordset);
  }
  storage.connector->CloseRecordset(recordset);
  storage.ReleaseConnection(connection);
  ASSERT_OK(status);
  EXPECT_EQ(read, (std::vector<std::string>{"1:row 1", "2:row 2", "3:row 3"}));

  // A single text shows that the insert and the query shared one connection.
  EXPECT_EQ(ado_.connection_texts,
            (std::vector<std::string>{
                "Provider=SQLOLEDB;Server=db01;Database=app;User Id=svc;Password=pw;"}));
  ASSERT_EQ(ado_.statements.size(), 2u);
  EXPECT_EQ(ado_.statements[0].text, insert);
  ASSERT_EQ(ado_.statements[0].params.size(), 1u);
  EXPECT_EQ(ado_.statements[0].params[0].bytes, payload);
  EXPECT_EQ(ado_.statements[1].via, "Recordset.Open");
  EXPECT_EQ(ado_.statements[1].text, query);
}

// Without the fake, creating the ADO object fails. The caller sees the general message, and the
// inner error names the class that could not be made.
TEST(MsSqlStorageTest, NoAdoClassIsRegisteredHere) {
  WithoutSchema<MsSqlStorage> storage;
  ASSERT_OK(storage.Init(nullptr, kSqlDbMsSql, Str("db01"), Str("app"), BmStr(), BmStr(), BmStr()));
  EXPECT_TRUE(storage.sqlFullText);
  EXPECT_EQ(storage.inClauseLimit, 2000u);
  EXPECT_EQ(storage.tempTableBatchSize, 1000u);
  SqlConnObject* connection = nullptr;
  EXPECT_EQ(storage.AcquireConnection(&connection), 8);
  BmErrorInfo* error = CurrentErrorFor(8);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->message.Text(), "Unable to connect to SQL database");
  ASSERT_NE(error->inner, nullptr);
  EXPECT_NE(std::string(error->inner->GetFullDesc().Text()).find("ADODB.Connection"),
            std::string::npos)
      << error->inner->GetFullDesc().Text();
}

// "0x100" is read as hexadecimal, 256, while "many" is no number and falls back to 2000, as a
// missing limit does. The external full-text flag is compared with case: "true" turns sqlFullText
// off, "TRUE" does not.
TEST(MsSqlStorageTest, DialectSettings) {
  const struct {
    const char* external_ft;
    const char* limit;
    bool full_text;
    uint32_t in_limit;
  } cases[] = {
      {"", "0x100", false, 256}, {"TRUE", "many", true, 2000}, {"true", nullptr, false, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.external_ft);
    (void)GlobalSettings.AppendPair("MSSQL-EXTERNAL-FT", c.external_ft);
    if (c.limit != nullptr) (void)GlobalSettings.AppendPair("SQL-IN-CLAUSE-LIMIT", c.limit);
    MsSqlStorage storage;
    ASSERT_OK(storage.InitDialect());
    EXPECT_EQ(storage.sqlFullText, c.full_text);
    EXPECT_EQ(storage.inClauseLimit, c.in_limit);
    // Each round adds its own pairs, so the ones from the round before have to go first.
    GlobalSettings.Clear();
  }
}

}  // namespace
