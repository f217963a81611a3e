/*
 * Runs the ADO access of XmSqlStorageProvider and its recordset and blob helpers against FakeAdo,
 * which is told in advance what rows or errors a statement text yields and records the calls made.
 * The fixture opens one connection for each test. The tests then compare return codes, recorded
 * calls and captured log lines, and the teardown checks that all ADO objects were released.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ado/xm_sql_storage_provider.h"
#include "ado_test_support.h"
#include "base/bm_block.h"
#include "script/js_binary.h"
#include "script/js_ole_object.h"
#include "support/fake_ado.h"
#include "support/log_capture.h"

namespace {

// Builds a byte array VARIANT. Copying the struct copies only the pointer to the array, not its
// bytes.
VARIANT Bytes(const std::string& bytes) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(v.parray->pvData, bytes.data(), bytes.size());
  return v;
}

// The number matters only for a type that reads lVal, such as VT_I4; for VT_NULL it is ignored.
VARIANT Scalar(VARTYPE type, int32_t number = 0) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  v.lVal = number;
  return v;
}

class AdoAccessTest : public testing::Test {
 protected:
  void SetUp() override {
    provider_.connectionString = Str("Provider=SQLOLEDB;Server=s;");
    ASSERT_OK(provider_.OpenAdoConnection(&connection_));
  }
  // Runs even when SetUp failed, hence the null test. Connections and recordsets a test opens
  // itself must be released before this point, or the check fails.
  void TearDown() override {
    if (connection_ != nullptr) connection_->Release();
    EXPECT_TRUE(ado_.AllReleased());
  }
  // The fake's log grows through the whole test, so callers compare a count from before with one
  // from after.
  size_t Chunks() const {
    size_t n = 0;
    for (const std::string& call : ado_.log) n += call == "Field.GetChunk";
    return n;
  }

  // Declared first, so the fake exists before the provider and is destroyed after it.
  FakeAdo ado_;
  XmSqlStorageProvider provider_{nullptr, kSqlDialectMsSql};
  JsOleObject* connection_ = nullptr;
};

TEST_F(AdoAccessTest, CommandTimeoutIsSetOnlyForANonZeroSetting) {
  for (const char* value : {"45", "0", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value != nullptr ? value : "(absent)");
    ScopedSettings settings({});
    if (value != nullptr) (void)GlobalSettings.AppendPair("SQL-COMMAND-TIMEOUT", value);
    // Emptying the vector would not free what the VARIANTs hold, so each is cleared first.
    for (VARIANT& v : ado_.command_timeouts) VariantClear(&v);
    ado_.command_timeouts.clear();
    JsOleObject* connection = nullptr;
    ASSERT_OK(provider_.OpenAdoConnection(&connection));
    connection->Release();
    EXPECT_EQ(ado_.connection_texts.back(), "Provider=SQLOLEDB;Server=s;");
    if (value != nullptr && std::string(value) == "45") {
      ASSERT_EQ(ado_.command_timeouts.size(), 1u);
      EXPECT_EQ(ado_.command_timeouts[0].lVal, 45);
    } else {
      EXPECT_TRUE(ado_.command_timeouts.empty());
    }
  }
  // A failed open returns 8, leaves the pointer null and raises the driver's own message.
  ado_.open_error = "Login failed";
  JsOleObject* connection = nullptr;
  EXPECT_EQ(provider_.OpenAdoConnection(&connection), 8);
  EXPECT_EQ(connection, nullptr);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Login failed");
}

TEST_F(AdoAccessTest, StatementsAreLoggedAndOnlyExecSqlReportsBadSql) {
  ado_.failing["DROP x"] = "Incorrect syntax near 'x'.";
  ScopedLogCapture logs;
  ASSERT_OK(XmSqlStorageProvider::ExecSql(connection_, Str("DELETE FROM t")));
  EXPECT_EQ(XmSqlStorageProvider::ExecSql(connection_, Str("DROP x")), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Incorrect syntax near 'x'.");
  // The failing statement is in the query log too, so logging does not depend on success.
  EXPECT_EQ(logs.TextsOf("sql-query"), (std::vector<std::string>{"DELETE FROM t", "DROP x"}));
  EXPECT_EQ(logs.TextsOf(""), std::vector<std::string>{"BAD SQL: DROP x"});

  // A fresh capture, so the lines of the ExecSql calls above do not count. OpenRecordset fails
  // with the same 8 but writes no BAD SQL line.
  ScopedLogCapture again;
  JsOleObject* rows = nullptr;
  EXPECT_EQ(XmSqlStorageProvider::OpenRecordset(connection_, Str("DROP x"), &rows), 8);
  EXPECT_EQ(rows, nullptr);
  EXPECT_EQ(again.TextsOf("sql-query"), std::vector<std::string>{"DROP x"});
  EXPECT_TRUE(again.TextsOf("").empty());
  // The first statement is the DELETE, the last the DROP tried through a recordset; the two
  // methods take different ADO routes.
  EXPECT_EQ(ado_.statements[0].via, "Connection.Execute");
  EXPECT_EQ(ado_.statements.back().via, "Recordset.Open");
}

TEST_F(AdoAccessTest, ParametersAreNamedInOrderAndTypedByKind) {
  JsBinary* binary = JsBinary::New();
  uint64_t written = 0;
  ASSERT_OK(binary->block.Write("\x01\x02", 2, &written));
  std::vector<BmVariant> values(3);
  values[0].SetText("\xc3\xa4x");  // two characters, three bytes
  values[1].SetText("");
  values[2].SetObject(binary);
  VariantArray params;
  for (const BmVariant& value : values) ASSERT_OK(AppendVariantCopy(&params, value));
  ASSERT_OK(XmSqlStorageProvider::ExecSqlWithParams(connection_, Str("INSERT ? ? ?"), params));
  ASSERT_EQ(ado_.statements.size(), 1u);
  const auto& run = ado_.statements[0];
  EXPECT_EQ(run.via, "Command.Execute");
  EXPECT_TRUE(run.on_connection);
  ASSERT_EQ(run.params.size(), 3u);
  // Texts are expected with type 200 and the binary with 204. Sizes count bytes, so the
  // two-character text has size 3, and the empty text is still passed, with size 0.
  const struct {
    const char* name;
    int type;
    int size;
  } expected[] = {{"Param0", 200, 3}, {"Param1", 200, 0}, {"Param2", 204, 2}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(run.params[i].name, expected[i].name);
    EXPECT_EQ(run.params[i].type, expected[i].type);
    EXPECT_EQ(run.params[i].size, expected[i].size);
    EXPECT_EQ(run.params[i].direction, 1);
  }
  // The array is filled again below and must then hold the number alone.
  FreeVariantArray(&params);

  ScopedLogCapture logs;
  BmVariant number;
  number.SetInteger(7);
  ASSERT_OK(AppendVariantCopy(&params, number));
  // An integer is refused as a parameter with 3 before the command runs, but the statement is
  // still logged as bad.
  EXPECT_EQ(XmSqlStorageProvider::ExecSqlWithParams(connection_, Str("UPDATE ?"), params), 3);
  EXPECT_EQ(ado_.statements.size(), 1u);  // nothing ran
  EXPECT_EQ(logs.TextsOf(""), std::vector<std::string>{"BAD SQL: UPDATE ?"});
  FreeVariantArray(&params);
  binary->Release();
}

TEST_F(AdoAccessTest, RowsAreReadByNameOrFirstColumn) {
  FakeAdoRows rows;
  rows.columns = {"n", "name"};
  rows.rows.push_back({Scalar(VT_I4, 42), FakeAdoBstr("first")});
  rows.rows.push_back({Scalar(VT_I4, 7), FakeAdoBstr("second")});
  // The fake finds these rows by the statement's text, so the same text has to be opened below.
  ado_.Answer("SELECT count(*) FROM t", std::move(rows));
  JsOleObject* rs = nullptr;
  ASSERT_OK(XmSqlStorageProvider::OpenRecordset(connection_, Str("SELECT count(*) FROM t"), &rs));
  BmVariant first;
  // An empty name asks for the first column, which must reach ADO as the integer index 0, not as a
  // name.
  ASSERT_OK(AdoRsGetField(rs, BmStr(), &first));
  EXPECT_EQ(first.kind, kKindInteger);
  EXPECT_EQ(first.integer, 42);
  ASSERT_EQ(ado_.fields_args.back()[0].vt, VT_I4);
  EXPECT_EQ(ado_.fields_args.back()[0].lVal, 0);
  ASSERT_OK(AdoRsMoveNext(rs));
  BmStr name;
  ASSERT_OK(AdoRsGetFieldText(rs, Str("name"), &name));
  EXPECT_EQ(Std(name), "second");
  bool eof = true;
  ASSERT_OK(AdoRsReadEof(rs, &eof));
  EXPECT_FALSE(eof);
  // The cursor is on the second of two rows, so one step more passes the end.
  ASSERT_OK(AdoRsMove(rs, 1));
  ASSERT_OK(AdoRsReadEof(rs, &eof));
  EXPECT_TRUE(eof);
  ASSERT_OK(AdoRsMoveFirst(rs));
  ASSERT_OK(AdoRsReadEof(rs, &eof));
  EXPECT_FALSE(eof);
  // A broken recordset is a failure, never the end of its rows.
  ado_.eof_error = "broken";
  // Only the return code tells this apart from a normal answer, so callers must check it before
  // using eof.
  EXPECT_NE(AdoRsReadEof(rs, &eof), 0);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "broken");
  rs->Release();
}

TEST_F(AdoAccessTest, ReadBlobReadsChunksUntilNull) {
  const std::string big(2500, 'z');
  struct Case {
    const char* sql;
    VARIANT value;
    std::string bytes;
    size_t chunks;  // GetChunk calls with data, the closing null aside
  };
  std::vector<Case> cases;
  // Three chunks for 2500 bytes mean that, with equal full chunks, one holds between 834 and 1249
  // bytes.
  cases.push_back({"SELECT big", Bytes(big), big, 3});
  cases.push_back({"SELECT null", Scalar(VT_NULL), "", 0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.sql);
    FakeAdoRows rows;
    rows.columns = {"data"};
    rows.rows.push_back({c.value});
    ado_.Answer(c.sql, std::move(rows));
    ScopedLogCapture logs;
    size_t before = Chunks();
    BmBlock out;
    // Old content shows that a successful read replaces the block, with nothing at all when the
    // value is null.
    out.AssignStr(Str("stale"));
    ASSERT_OK(ReadBlob(connection_, Str(c.sql), &out));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.size), c.bytes);
    // The extra call is the one that returns null and ends the loop: 4 calls for the big value, 1
    // for the null one.
    EXPECT_EQ(Chunks() - before, c.chunks + 1);
    EXPECT_TRUE(logs.TextsOf("").empty());
  }
  // No row: 4, the block as it was, no log line.
  ScopedLogCapture logs;
  BmBlock kept;
  kept.AssignStr(Str("kept"));
  // This call passes no connection and must still return 4, not the 8 of a failed read.
  EXPECT_EQ(ReadBlob(nullptr, Str("SELECT nothing"), &kept), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(kept.data), kept.size), "kept");
  EXPECT_TRUE(logs.TextsOf("").empty());
  // A chunk that is neither bytes nor null.
  FakeAdoRows odd;
  odd.columns = {"data"};
  odd.rows.push_back({Scalar(VT_I4, 5)});
  ado_.Answer("SELECT odd", std::move(odd));
  BmBlock out;
  // Unlike a missing row, an unsupported chunk type fails with 8 and is logged. The capture began
  // before the missing-row case, so this one line must be all that both cases logged.
  EXPECT_EQ(ReadBlob(connection_, Str("SELECT odd"), &out), 8);
  EXPECT_EQ(
      logs.TextsOf(""),
      std::vector<std::string>{"ReadBlob() failed: Unsupported result type of GetChunk() method"});
}

}  // namespace
