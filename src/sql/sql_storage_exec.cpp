// Statement execution of SqlStorage: the one place where statements are
// logged to "sql-query", traced as the thread's activity and reported when
// they fail.
#include <atomic>

#include "base/bm_error_info.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "host/bm_thread.h"
#include "sql/sql_storage.h"

namespace {

// The thread to trace: a server thread while slow-request tracing is on.
BmThread* TracedThread() {
  if (!ThreadActivityHistoryOn.load()) return nullptr;
  return GetCurrentBmThread();
}

}  // namespace

// The status of run is passed back unchanged. The statement is logged before run is called, so the
// log already shows it while it is still executing.
template <typename Run>
int SqlStorage::RunStatement(const BmStr& sql, const char* trace_prefix, Run run) {
  WriteLogLine("sql-query", sql.Text(), 0);
  // Picked once before the run, so the start and finish notes go to the same thread, or to none,
  // even when tracing is switched during the statement.
  BmThread* thread = TracedThread();
  if (thread != nullptr) thread->SetActivityName(StrConcatText(trace_prefix, sql).Text(), true);
  int status = run();
  if (thread != nullptr) thread->SetActivityName("SQL query finished", true);
  if (status == 0) return 0;
  WriteLogLine("", StrConcatText("BAD SQL: ", sql).Text(), 255);
  // There may be no error object for the status; the general text of the status is logged then.
  BmErrorInfo* error = CurrentErrorFor(status);
  WriteLogLine("", (error != nullptr ? error->GetFullDesc() : GetStatusText(status)).Text(), 255);
  return status;
}

int SqlStorage::ExecSql(SqlConnObject* connection, const BmStr& sql) {
  return RunStatement(sql, "SQL query: ", [&] { return connector->Execute(connection, sql); });
}

int SqlStorage::ExecSqlWithParams(SqlConnObject* connection, const BmStr& sql,
                                  const VariantArray& params) {
  return RunStatement(sql, "SQL query: ", [&] {
    return connector->ExecuteWithParams(connection, sql, params, nullptr);
  });
}

// Success means that the recordset is open and that the caller has to close it through
// connector->CloseRecordset, as ListIndexNames does.
int SqlStorage::QueryRows(SqlConnObject* connection, const BmStr& sql, BmObject** recordset) {
  return RunStatement(
      sql, "SQL RS query: ", [&] { return connector->OpenRecordset(connection, sql, recordset); });
}

int SqlStorage::GetFieldText(BmObject* recordset, const BmStr& column, BmStr* out) {
  BmVariant value;
  int status = connector->GetField(recordset, column, &value);
  if (status != 0) return status;
  *out = value.ToStr();
  // The text is taken before this release, since the value may hold an object that the release
  // gives up.
  ReleaseValueObject(value);
  return 0;
}

int SqlStorage::GetFieldStream(BmObject* recordset, const BmStr& column, TFile* stream) {
  BmVariant value;
  int status = connector->GetField(recordset, column, &value);
  if (status != 0) return status;
  // A NULL field counts as success and leaves the stream as it was.
  if (value.kind == kKindNull) return 0;
  if (value.kind == kKindString) {
    uint64_t written = 0;
    return stream->Write(value.text.Text(), value.text.length, &written);
  }
  if (value.kind == kKindObject && value.object != nullptr && value.object->IsBinary()) {
    status = value.object->WriteBinaryTo(stream);
    // This path gives up the object itself, also when the write failed, because it returns before
    // the ReleaseValueObject call below.
    value.object->Release();
    return status;
  }
  ReleaseValueObject(value);
  return RaiseError("Invalid stream recordset field data type");
}
