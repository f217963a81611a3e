// The ADO access layer of the document storage: every statement of the
// storage passes here, is logged to "sql-query" and, while slow-request
// tracing is on, is the thread's activity until it ends. The automation
// calls themselves are the SQL storage's (sql/ado_calls.h).
#include <cstdint>

#include "ado/xm_sql_storage_provider.h"
#include "base/bm_block.h"
#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "host/bm_thread.h"
#include "script/js_ole_object.h"
#include "sql/ado_calls.h"

namespace {

constexpr int64_t kBlobChunk = 1024;

uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

// A server thread while slow-request tracing is on, else null.
BmThread* TracedThread() {
  if (!ThreadActivityHistoryOn.load()) return nullptr;
  return GetCurrentBmThread();
}

// Logs sql, traces it as the activity around run and, for a failure when
// bad_sql is set, writes the "BAD SQL: " line.
template <typename Run>
int RunTraced(const BmStr& sql, const char* prefix, bool bad_sql, Run run) {
  WriteLogLine("sql-query", sql.Text(), 255);
  BmThread* thread = TracedThread();
  if (thread != nullptr) thread->SetActivityName(StrConcatText(prefix, sql).Text(), true);
  int status = run();
  if (thread != nullptr) thread->SetActivityName("SQL query finished", true);
  if (status != 0 && bad_sql) WriteLogLine("", StrConcatText("BAD SQL: ", sql).Text(), 255);
  return status;
}

// The thread's error text for status, else the status text.
BmStr ErrorText(int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  return error != nullptr ? error->message : GetStatusText(status);
}

// Appends the field's chunks to out until a null or empty chunk.
int ReadChunks(BmObject* field, BmBlock* out) {
  for (;;) {
    BmVariant chunk;
    if (int status = AdoCall(field, "GetChunk", {AdoIntegerArg(kBlobChunk)}, &chunk)) {
      return status;
    }
    if (chunk.kind == kKindNull) return 0;
    auto* bytes =
        chunk.kind == kKindObject ? dynamic_cast<JsOleSafeArrayObject*>(chunk.object) : nullptr;
    if (bytes == nullptr) {
      ReleaseValueObject(chunk);
      return RaiseError("Unsupported result type of GetChunk() method");
    }
    BmVariant text;
    int status = bytes->GetValue(&text);
    ReleaseValueObject(chunk);
    if (status != 0) return status;
    if (text.kind != kKindString || text.text.length == 0) return 0;
    uint64_t written = 0;
    if (int written_status = out->Write(text.text.data, text.text.length, &written)) {
      return written_status;
    }
  }
}

}  // namespace

int XmSqlStorageProvider::OpenAdoConnection(JsOleObject** out) const {
  return AdoOpenConnection(connectionString, out);
}

int XmSqlStorageProvider::ExecSql(BmObject* connection, const BmStr& sql) {
  return RunTraced(sql, "SQL query: ", true,
                   [&] { return AdoCall(connection, "Execute", {AdoTextArg(sql)}); });
}

int XmSqlStorageProvider::ExecSqlWithParams(BmObject* connection, const BmStr& sql,
                                            const VariantArray& params) {
  return RunTraced(sql, "SQL query: ", true,
                   [&] { return AdoRunCommand(connection, sql, params, nullptr); });
}

int XmSqlStorageProvider::OpenRecordset(BmObject* connection, const BmStr& sql, JsOleObject** out) {
  return RunTraced(sql, "SQL RS query: ", false,
                   [&] { return AdoOpenRecordset(connection, sql, out); });
}

int AdoRsReadEof(BmObject* recordset, bool* eof) {
  BmVariant value;
  int status = recordset->GetProperty(Atom("EOF"), &value);
  if (status == 0) status = value.ToBool(eof);
  ReleaseValueObject(value);
  return status;
}

int AdoRsMoveFirst(BmObject* recordset) { return AdoCall(recordset, "MoveFirst", {}); }

int AdoRsMoveNext(BmObject* recordset) { return AdoCall(recordset, "MoveNext", {}); }

int AdoRsMove(BmObject* recordset, int64_t rows) {
  return AdoCall(recordset, "Move", {AdoIntegerArg(rows)});
}

int AdoRsGetField(BmObject* recordset, const BmStr& column, BmVariant* out) {
  return AdoGetField(recordset, column, out);
}

int AdoRsGetFieldText(BmObject* recordset, const BmStr& column, BmStr* out) {
  BmVariant value;
  if (int status = AdoGetField(recordset, column, &value)) return status;
  *out = value.ToStr();
  ReleaseValueObject(value);
  return 0;
}

int ReadBlob(BmObject* connection, const BmStr& sql, BmBlock* out) {
  JsOleObject* rows = nullptr;
  int status = AdoOpenRecordset(connection, sql, &rows);
  if (status == 0) {
    bool eof = true;
    status = AdoRsReadEof(rows, &eof);
    if (status == 0 && eof) status = 4;
    if (status == 0) {
      BmVariant field;
      status = AdoCall(rows, "Fields", {AdoTextArg(BmStr::FromText("data"))}, &field);
      if (status == 0) {
        out->AssignStr(BmStr());
        status = field.kind == kKindObject && field.object != nullptr
                     ? ReadChunks(field.object, out)
                     : RaiseError("Unsupported result type of GetChunk() method");
      }
      ReleaseValueObject(field);
    }
    rows->Release();
  }
  if (status != 0 && status != 4) {
    WriteLogLine("", StrConcatText("ReadBlob() failed: ", ErrorText(status)).Text(), 255);
  }
  return status;
}
