/*
 * Turns the storage's settings into an ADO connection text and passes connection, statement and
 * recordset work on to the shared ADO calls. SetOptions stores the text that Connect later opens
 * with, so it has to come first. Connect wraps the automation object in an AdoDbConnObject, whose
 * handle owns the reference; statements borrow the object from there. A recordset handed out
 * belongs to the caller, who walks it with IsEOF and the moves and gives it back through
 * CloseRecordset.
 */
#include "sql/ado_db_connector.h"

#include <new>
#include <string_view>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "platform/tick_clock.h"
#include "script/js_ole_object.h"
#include "script/text_builder.h"
#include "sql/ado_calls.h"
#include "sql_name_atom.h"
#include "util/global_settings.h"
#include "util/name_value_list.h"

namespace {

// With quote set, the value a;b for Server comes out as Server="a;b"; and stays one pair. Option
// pairs and the fixed values are written without quoting.
void AppendPair(TextBuilder* text, const BmStr& name, const BmStr& value, bool quote) {
  text->Append(name);
  text->AppendChar('=');
  text->Append(quote ? AdoConnectionValue(value) : value);
  text->AppendChar(';');
}

}  // namespace

int64_t SqlCommandTimeout() {
  int64_t seconds = 0;
  if (GlobalSettings.GetInt("SQL-COMMAND-TIMEOUT", &seconds) != 0) return 0;
  return seconds;
}

BmStr AdoDbConnObject::GetClassName() const { return BmStr::FromText("AdoDbConnObject"); }

void AdoDbConnObject::Close() {
  // The destructor calls Close again, so a cleared handle has to make the second call do nothing;
  // otherwise the reference would be released twice.
  if (handle == nullptr) return;
  Connection()->Release();
  handle = nullptr;
}

AdoDbConnector::AdoDbConnector(SqlStorage* owner) { storage = owner; }

int AdoDbConnector::SetOptions(uint32_t /*db_kind*/, const BmStr& server, const BmStr& database,
                               const BmStr& login, const BmStr& password, const BmStr& options) {
  if (int status = CheckStorageSet()) return status;
  NameValueList list;
  if (int status = ParseConnectionOptions(options, &list)) return status;
  TextBuilder text;
  for (NameValuePair* pair : list.pairs) AppendPair(&text, pair->name, pair->value, false);
  if (list.Find("Provider") == nullptr) {
    AppendPair(&text, BmStr::FromText("Provider"), BmStr::FromText("SQLOLEDB"), false);
  }
  // The values are references to the parameters, not copies, which is enough because the table is
  // used only within this call.
  const struct {
    const char* name;
    const BmStr& value;
  } own[] = {{"Server", server}, {"Database", database}, {"User Id", login}};
  for (const auto& pair : own) {
    if (!pair.value.IsEmpty()) AppendPair(&text, BmStr::FromText(pair.name), pair.value, true);
  }
  // A password without a login is left out, since such a connection uses integrated security or
  // whatever the options name.
  if (!login.IsEmpty() && !password.IsEmpty()) {
    AppendPair(&text, BmStr::FromText("Password"), password, true);
  }
  // With server db1, database app, no login and no options the text is
  // Provider=SQLOLEDB;Server=db1;Database=app;Integrated Security=SSPI;
  if (login.IsEmpty() && list.Find("Integrated Security") == nullptr) {
    AppendPair(&text, BmStr::FromText("Integrated Security"), BmStr::FromText("SSPI"), false);
  }
  // The member is replaced only once the whole text is built, so a failure on any path above keeps
  // the previous connection text.
  BmStr joined;
  if (text.Take(&joined) != 0) return 5;
  connectionString = std::move(joined);
  return 0;
}

int AdoDbConnector::Connect(SqlConnObject** out) {
  *out = nullptr;
  JsOleObject* ado = nullptr;
  if (int status = AdoOpenConnection(connectionString, &ado)) return status;
  auto* connection = new (std::nothrow) AdoDbConnObject();
  if (connection == nullptr) {
    // No wrapper exists yet to own the opened object, so its reference must be dropped here.
    ado->Release();
    return 5;
  }
  connection->handle = ado;
  connection->lastUsedTick = platform::GetTickCount64();
  *out = connection;
  return 0;
}

int AdoDbConnector::Execute(SqlConnObject* connection, const BmStr& sql) {
  return AdoCall(static_cast<AdoDbConnObject*>(connection)->Connection(), "Execute",
                 {AdoTextArg(sql)});
}

namespace {

// The connection's automation object, or null without one.
BmObject* ConnectionObject(SqlConnObject* connection) {
  // A missing connection becomes null, which the ADO calls accept as none; Execute has no such
  // step and needs an open connection.
  if (connection == nullptr || connection->handle == nullptr) return nullptr;
  return static_cast<AdoDbConnObject*>(connection)->Connection();
}

}  // namespace

int AdoDbConnector::ExecuteWithParams(SqlConnObject* connection, const BmStr& sql,
                                      const VariantArray& params, BmObject** recordset) {
  return AdoRunCommand(ConnectionObject(connection), sql, params, recordset);
}

int AdoDbConnector::OpenRecordset(SqlConnObject* connection, const BmStr& sql,
                                  BmObject** recordset) {
  JsOleObject* rows = nullptr;
  if (int status = AdoOpenRecordset(ConnectionObject(connection), sql, &rows)) return status;
  *recordset = rows;
  return 0;
}

bool AdoDbConnector::IsEOF(BmObject* recordset) {
  BmVariant value;
  int status = recordset->GetProperty(Atom("EOF"), &value);
  bool eof = true;
  // One status covers both the property read and the conversion, so a value that is no boolean is
  // logged like a failed read.
  if (status == 0) status = value.ToBool(&eof);
  ReleaseValueObject(value);
  if (status == 0) return eof;
  BmErrorInfo* error = CurrentErrorFor(status);
  BmStr text = error != nullptr ? error->message : GetStatusText(status);
  WriteLogLine("", StrConcatText("EOF failed: ", text).Text(), 255);
  // Answering true ends a caller's "while not EOF" loop, which could otherwise spin on a broken
  // recordset.
  return true;
}

int AdoDbConnector::MoveFirst(BmObject* recordset) { return AdoCall(recordset, "MoveFirst", {}); }

int AdoDbConnector::MoveNext(BmObject* recordset) { return AdoCall(recordset, "MoveNext", {}); }

int AdoDbConnector::Move(BmObject* recordset, int64_t rows) {
  return AdoCall(recordset, "Move", {AdoIntegerArg(rows)});
}

int AdoDbConnector::GetField(BmObject* recordset, const BmStr& column, BmVariant* out) {
  return AdoGetFieldOrUndefined(recordset, column, out);
}

void AdoDbConnector::CloseRecordset(BmObject* recordset) { recordset->Release(); }
