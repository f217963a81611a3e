/*
 * Turns the storage's calls into libpq calls, and libpq's results into rows that can be walked and
 * read field by field. SetOptions builds the text that Connect opens, and Connect hands out a
 * connection only once the server reports standard_conforming_strings on. Statements check that
 * setting again before they are sent; parameters go through PgParams, which must outlive the call.
 * Rows stay in a PgResultObject, whose currentRow is shared by the movement calls, IsEOF and
 * GetField, so one recordset serves one walk at a time.
 */
#include "sql/postgres_connector.h"

#include <libpq-fe.h>

#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "base/charset.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "script/js_binary.h"
#include "script/text_builder.h"
#include "sql/pg_client_library.h"
#include "sql/pg_value.h"
#include "util/name_value_list.h"

namespace {

constexpr uint32_t kOidBytea = 17;
constexpr int kBinaryFormat = 1;

PgResultObject* AsResult(BmObject* recordset) { return static_cast<PgResultObject*>(recordset); }

// Splits "host:port" at the last ':' into the list; 13 when the port is
// not one or more digits.
int AppendHostAndPort(const BmStr& server, NameValueList* list) {
  std::string_view text(server.Text(), server.length);
  // Searching from the end leaves earlier colons in the host: "::1:5433" gives host "::1" and port
  // 5433. Text without a colon is all host, and libpq picks the port.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return list->AppendPair("host", text) != nullptr ? 0 : 5;
  }
  BmStr digits;
  if (digits.AssignBytes(text.data() + colon + 1, text.size() - colon - 1) != 0) return 5;
  uint64_t port = 0;
  if (digits.IsEmpty() || ParseUInt64(digits, &port) != 0) return 13;
  if (list->AppendPair("host", text.substr(0, colon)) == nullptr) return 5;
  BmStr port_text = FormatUInt(port);
  return list->AppendPair("port", std::string_view(port_text.Text(), port_text.length)) != nullptr
             ? 0
             : 5;
}

int AppendIfSet(NameValueList* list, const char* name, const BmStr& value) {
  if (value.IsEmpty()) return 0;
  return list->AppendPair(name, std::string_view(value.Text(), value.length)) != nullptr ? 0 : 5;
}

// value as a libpq connection-text value: single quotes around it, with
// backslashes and single quotes escaped by a backslash.
void AppendConnInfoValue(TextBuilder* text, const BmStr& value) {
  // Works byte by byte, which suits UTF-8 because no byte of a multi-byte character equals a quote
  // or a backslash. The value a'b becomes 'a\'b'.
  text->AppendChar('\'');
  for (uint64_t i = 0; i < value.length; ++i) {
    char c = value.data[i];
    if (c == '\\' || c == '\'') text->AppendChar('\\');
    text->AppendChar(c);
  }
  text->AppendChar('\'');
}

}  // namespace

BmStr PgConnObject::GetClassName() const { return BmStr::FromText("PgConnObject"); }

void PgConnObject::Close() {
  if (handle == nullptr) return;
  PQfinish(Conn());
  handle = nullptr;
}

// Takes over the result, which the destructor clears, so the caller must not clear it as well.
PgResultObject::PgResultObject(pg_result* result)
    : pgResult(result), rowCount(static_cast<uint32_t>(PQntuples(result))) {}

PgResultObject::~PgResultObject() { PQclear(pgResult); }

BmStr PgResultObject::GetClassName() const { return BmStr::FromText("PgResultObject"); }

PostgresConnector::PostgresConnector(SqlStorage* owner) {
  storage = owner;
  placeholderStyle = 1;
  textCodePage = 65001;
  zoneInDateLiterals = true;
}

// Each step runs only while status is still 0, and connectionString is replaced last, so a failed
// call leaves the former text in place. Server "db1:5433", database "shop" and login "app",
// without password or options, give host='db1' port='5433' dbname='shop' user='app' and a trailing
// blank.
int PostgresConnector::SetOptions(uint32_t /*db_kind*/, const BmStr& server, const BmStr& database,
                                  const BmStr& login, const BmStr& password, const BmStr& options) {
  int status = CheckStorageSet();
  if (status == 0) status = EnsurePgClientLibrary();
  NameValueList list;
  if (status == 0) status = ParseConnectionOptions(options, &list);
  if (status == 0 && !server.IsEmpty()) status = AppendHostAndPort(server, &list);
  if (status == 0) status = AppendIfSet(&list, "dbname", database);
  // A password without a login is dropped. libpq lets the last of repeated keywords win, so these
  // pairs override the same keyword given in the options, which come first.
  if (status == 0 && !login.IsEmpty()) {
    status = AppendIfSet(&list, "user", login);
    if (status == 0) status = AppendIfSet(&list, "password", password);
  }
  if (status != 0) return status;
  TextBuilder text;
  for (NameValuePair* pair : list.pairs) {
    text.Append(pair->name);
    text.AppendChar('=');
    AppendConnInfoValue(&text, pair->value);
    text.AppendChar(' ');
  }
  BmStr joined;
  if (text.Take(&joined) != 0) return 5;
  connectionString = std::move(joined);
  return 0;
}

int PostgresConnector::Connect(SqlConnObject** out) {
  *out = nullptr;
  PGconn* conn = PQconnectdb(connectionString.Text());
  if (conn == nullptr) return 5;
  // PQconnectdb returns null only when memory runs out; a failed attempt still yields a PGconn,
  // which holds the message and has to be finished. Hence the message is raised before PQfinish
  // frees it.
  if (PQstatus(conn) != CONNECTION_OK) {
    int status = RaiseError(PQerrorMessage(conn));
    PQfinish(conn);
    return status;
  }
  auto* connection = new (std::nothrow) PgConnObject();
  if (connection == nullptr) {
    PQfinish(conn);
    return 5;
  }
  // Server notices (such as "does not exist, skipping") are no errors and
  // would otherwise go to the process's standard error.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  // From here on the object owns conn: the failure path below releases the object, whose
  // destructor finishes the connection, and a PQfinish there would free it twice.
  connection->handle = conn;
  int status = PinStandardStrings(conn);
  if (status != 0) {
    connection->Release();
    return status;
  }
  *out = connection;
  return 0;
}

int PinStandardStrings(pg_conn* conn) {
  // Every literal of the storage doubles its quotes and leaves backslashes
  // alone; with the setting off a backslash would end a literal early, so
  // a connection that will not keep it on is not used at all.
  PGresult* result = PQexec(conn, "SET standard_conforming_strings = on");
  PQclear(result);
  return RequireStandardStrings(conn);
}

int RequireStandardStrings(pg_conn* conn) {
  // Read from libpq's own record of what the server reported, so checking it before a statement
  // costs no round trip. Null means the server never reported the setting.
  const char* value = PQparameterStatus(conn, "standard_conforming_strings");
  if (value != nullptr && strcmp(value, "on") == 0) return 0;
  return RaiseError(StrConcatText("PostgreSQL connection refused: standard_conforming_strings is ",
                                  BmStr::FromText(value != nullptr ? value : "unknown")));
}

int PostgresConnector::RaiseQueryFailed(pg_conn* conn) const {
  BmStr message;
  DecodeCharsetStr(&message, textCodePage, BmStr::FromText(PQerrorMessage(conn)));
  return RaiseError(StrConcatText("SQL query failed: ", message));
}

int PostgresConnector::Execute(SqlConnObject* connection, const BmStr& sql) {
  PGconn* conn = static_cast<PgConnObject*>(connection)->Conn();
  if (int status = RequireStandardStrings(conn)) return status;
  // The extended protocol takes one statement only: text that a value
  // might have smuggled after a ';' is refused by the server.
  PGresult* result = PQexecParams(conn, sql.Text(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  // PQresultStatus answers PGRES_FATAL_ERROR for a null result, so a failure to send ends in the
  // same branch. PQclear accepts null.
  int status = PQresultStatus(result) == PGRES_COMMAND_OK ? 0 : RaiseQueryFailed(conn);
  PQclear(result);
  return status;
}

namespace {

// The four parallel arrays of PQexecParams; integers and re-encoded texts
// keep their bytes here until the statement has run.
struct PgParams {
  // The vectors get their full size here and must not grow later: values holds pointers into
  // integers and texts, which a reallocation would leave dangling.
  explicit PgParams(uint64_t n)
      : types(n), values(n), lengths(n), formats(n, kBinaryFormat), integers(n), texts(n) {}
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  std::vector<uint64_t> integers;  // big-endian bytes
  std::vector<BmStr> texts;

  // Fills slot i of the arrays. A null value has no case of its own and is refused like any other
  // unsupported kind.
  int Bind(uint64_t i, const BmVariant& value, uint64_t code_page) {
    if (value.kind == kKindString) {
      EncodeCharsetStr(&texts[i], code_page, value.text);
      types[i] = kOidVarchar;
      values[i] = texts[i].Text();
      lengths[i] = static_cast<int>(texts[i].length);
      return 0;
    }
    if (value.kind == kKindInteger) {
      auto v = static_cast<uint64_t>(value.integer);
      auto* bytes = reinterpret_cast<uint8_t*>(&integers[i]);
      // Writes the lowest byte last, giving network order whatever the host's own: 258 (0x0102)
      // ends in the bytes 01 02 after six zero bytes, and -1 becomes eight bytes FF.
      for (int b = 7; b >= 0; --b, v >>= 8) bytes[b] = static_cast<uint8_t>(v);
      types[i] = kOidInt8;
      values[i] = reinterpret_cast<const char*>(bytes);
      lengths[i] = 8;
      return 0;
    }
    auto* binary = value.kind == kKindObject ? dynamic_cast<JsBinary*>(value.object) : nullptr;
    if (binary == nullptr) return RaiseError("Query parameter type is not supported");
    types[i] = kOidBytea;
    values[i] = reinterpret_cast<const char*>(binary->block.data);
    lengths[i] = static_cast<int>(binary->block.size);
    return 0;
  }
};

}  // namespace

// Whether recordset is null selects both the result format and the expected outcome: with it the
// statement must be one that returns rows (none at all is still a success), without it the
// statement must not be.
int PostgresConnector::ExecuteWithParams(SqlConnObject* connection, const BmStr& sql,
                                         const VariantArray& params, BmObject** recordset) {
  PgParams bound(params.count);
  for (uint64_t i = 0; i < params.count; ++i) {
    int status = bound.Bind(i, *params[i], textCodePage);
    if (status != 0) return status;
  }
  PGconn* conn = static_cast<PgConnObject*>(connection)->Conn();
  // A statement of the session may have turned the setting off since.
  if (int status = RequireStandardStrings(conn)) return status;
  PGresult* result = PQexecParams(conn, sql.Text(), static_cast<int>(params.count),
                                  bound.types.data(), bound.values.data(), bound.lengths.data(),
                                  bound.formats.data(), recordset != nullptr ? kBinaryFormat : 0);
  ExecStatusType expected = recordset != nullptr ? PGRES_TUPLES_OK : PGRES_COMMAND_OK;
  if (PQresultStatus(result) != expected) {
    int status = RaiseQueryFailed(conn);
    PQclear(result);
    return status;
  }
  if (recordset == nullptr) {
    PQclear(result);
    return 0;
  }
  *recordset = new (std::nothrow) PgResultObject(result);
  // On success the object owns result, so only this branch clears it.
  if (*recordset == nullptr) {
    PQclear(result);
    return 5;
  }
  return 0;
}

int PostgresConnector::OpenRecordset(SqlConnObject* connection, const BmStr& sql,
                                     BmObject** recordset) {
  VariantArray none;
  return ExecuteWithParams(connection, sql, none, recordset);
}

bool PostgresConnector::IsEOF(BmObject* recordset) {
  PgResultObject* rows = AsResult(recordset);
  return rows->currentRow >= rows->rowCount;
}

int PostgresConnector::MoveFirst(BmObject* recordset) {
  AsResult(recordset)->currentRow = 0;
  return 0;
}

// Stepping off the last row succeeds: with 3 rows, row 2 moves to 3 and answers 0, IsEOF then
// holds, and the next call answers 7.
int PostgresConnector::MoveNext(BmObject* recordset) {
  PgResultObject* rows = AsResult(recordset);
  if (rows->currentRow >= rows->rowCount) return 7;
  rows->currentRow += 1;
  return 0;
}

int PostgresConnector::Move(BmObject* recordset, int64_t n) {
  PgResultObject* rows = AsResult(recordset);
  // Unsigned wrap-around lets one comparison catch both ends: from row 2, n = -3 gives 2^64 - 1,
  // which is not below rowCount.
  uint64_t target = rows->currentRow + static_cast<uint64_t>(n);
  if (target >= rows->rowCount) return 7;
  rows->currentRow = static_cast<uint32_t>(target);
  return 0;
}

// An empty column name reads the first column, which suits one-value queries such as count(*).
int PostgresConnector::GetField(BmObject* recordset, const BmStr& column, BmVariant* out) {
  PgResultObject* rows = AsResult(recordset);
  if (rows->currentRow >= rows->rowCount) return 7;
  int index = 0;
  if (PQnfields(rows->pgResult) == 0) return RaiseError(StrConcatText("No such column: ", column));
  if (!column.IsEmpty()) {
    // PQfnumber folds an unquoted name to lower case; names are matched
    // byte for byte instead, so "Name" finds the column "Name".
    BmStr wanted;
    EncodeCharsetStr(&wanted, textCodePage, column);
    int fields = PQnfields(rows->pgResult);
    for (index = 0; index < fields; ++index) {
      const char* name = PQfname(rows->pgResult, index);
      if (strlen(name) == wanted.length && memcmp(name, wanted.Text(), wanted.length) == 0) break;
    }
    if (index == fields) return RaiseError(StrConcatText("No such column: ", column));
  }
  int row = static_cast<int>(rows->currentRow);
  // Asked first because PQgetvalue returns an empty string, not a null pointer, for an SQL NULL.
  if (PQgetisnull(rows->pgResult, row, index)) {
    out->SetNull();
    return 0;
  }
  const char* bytes = PQgetvalue(rows->pgResult, row, index);
  if (bytes == nullptr) return 3;
  return DecodePgValue(PQftype(rows->pgResult, index), bytes,
                       static_cast<uint64_t>(PQgetlength(rows->pgResult, row, index)), textCodePage,
                       out);
}

void PostgresConnector::CloseRecordset(BmObject* recordset) { recordset->Release(); }
