#include "sql/ado_db_connector.h"

#include <initializer_list>
#include <new>
#include <string_view>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "platform/tick_clock.h"
#include "script/js_binary.h"
#include "script/js_ole_object.h"
#include "script/text_builder.h"
#include "util/global_settings.h"
#include "util/name_value_list.h"

namespace {

constexpr int32_t kAdVarChar = 200;
constexpr int32_t kAdVarBinary = 204;
constexpr int32_t kAdParamInput = 1;

uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

// Calls the member name with args in the caller's order; result (when
// given) may receive an object with one reference for the caller. A member
// the server does not know raises "Unknown method: <name>()".
int Call(BmObject* object, const char* name, std::initializer_list<BmVariant> args,
         BmVariant* result = nullptr) {
  VariantArray list;
  for (const BmVariant& arg : args) {
    if (int status = AppendVariantCopy(&list, arg)) {
      FreeVariantArray(&list);
      return status;
    }
  }
  BmVariant ignored;
  int status = object->CallMethod(Atom(name), &list, nullptr, JsSourcePos{},
                                  result != nullptr ? result : &ignored);
  FreeVariantArray(&list);
  if (result == nullptr) ReleaseValueObject(ignored);
  if (status == kStatusNoMember) return RaiseUnknownMethod(name);
  return status;
}

BmVariant Text(const BmStr& text) {
  BmVariant value;
  value.SetString(text);
  return value;
}

BmVariant Integer(int64_t number) {
  BmVariant value;
  value.SetInteger(number);
  return value;
}

// The connection's automation object, or the null value without one.
BmVariant ConnectionValue(SqlConnObject* connection) {
  BmVariant value;
  if (connection != nullptr && connection->handle != nullptr) {
    value.SetObject(static_cast<AdoDbConnObject*>(connection)->Connection());
  } else {
    value.SetNull();
  }
  return value;
}

int CreateAdoObject(const char* prog_id, JsOleObject** out) {
  return CreateOleObjectByProgId(BmStr::FromText(prog_id), out);
}

bool NeedsQuotes(const BmStr& value) {
  std::string_view text(value.Text(), value.length);
  if (text.find_first_of(";\"'") != std::string_view::npos) return true;
  return !text.empty() && (text.front() == ' ' || text.back() == ' ');
}

void AppendPair(TextBuilder* text, const BmStr& name, const BmStr& value, bool quote) {
  text->Append(name);
  text->AppendChar('=');
  if (!quote || !NeedsQuotes(value)) {
    text->Append(value);
  } else {
    text->AppendChar('"');
    for (uint64_t i = 0; i < value.length; ++i) {
      if (value.data[i] == '"') text->AppendChar('"');
      text->AppendChar(value.data[i]);
    }
    text->AppendChar('"');
  }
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
  const struct {
    const char* name;
    const BmStr& value;
  } own[] = {{"Server", server}, {"Database", database}, {"User Id", login}};
  for (const auto& pair : own) {
    if (!pair.value.IsEmpty()) AppendPair(&text, BmStr::FromText(pair.name), pair.value, true);
  }
  if (!login.IsEmpty() && !password.IsEmpty()) {
    AppendPair(&text, BmStr::FromText("Password"), password, true);
  }
  if (login.IsEmpty() && list.Find("Integrated Security") == nullptr) {
    AppendPair(&text, BmStr::FromText("Integrated Security"), BmStr::FromText("SSPI"), false);
  }
  BmStr joined;
  if (text.Take(&joined) != 0) return 5;
  connectionString = std::move(joined);
  return 0;
}

int AdoDbConnector::Connect(SqlConnObject** out) {
  *out = nullptr;
  JsOleObject* ado = nullptr;
  if (int status = CreateAdoObject("ADODB.Connection", &ado)) return status;
  int status = Call(ado, "Open", {Text(connectionString)});
  int64_t timeout = SqlCommandTimeout();
  if (status == 0 && timeout != 0)
    status = ado->SetProperty(Atom("CommandTimeout"), Integer(timeout));
  auto* connection = status == 0 ? new (std::nothrow) AdoDbConnObject() : nullptr;
  if (status == 0 && connection == nullptr) status = 5;
  if (status != 0) {
    ado->Release();
    return status;
  }
  connection->handle = ado;
  connection->lastUsedTick = platform::GetTickCount64();
  *out = connection;
  return 0;
}

int AdoDbConnector::Execute(SqlConnObject* connection, const BmStr& sql) {
  return Call(static_cast<AdoDbConnObject*>(connection)->Connection(), "Execute", {Text(sql)});
}

namespace {

// CreateParameter and Append for each value; 3 for a kind ADO is not
// given here.
int AppendParameters(JsOleObject* command, BmObject* parameters, const VariantArray& params) {
  for (uint64_t i = 0; i < params.count; ++i) {
    const BmVariant& value = *params[i];
    int64_t type = 0;
    uint64_t size = 0;
    if (value.kind == kKindString) {
      type = kAdVarChar;
      size = value.text.length;
    } else if (auto* binary =
                   value.kind == kKindObject ? dynamic_cast<JsBinary*>(value.object) : nullptr) {
      type = kAdVarBinary;
      size = binary->block.size;
    } else {
      return 3;
    }
    BmVariant parameter;
    BmStr name = StrConcatText("Param", BmStr::FromText(std::to_string(i).c_str()));
    int status = Call(command, "CreateParameter",
                      {Text(name), Integer(type), Integer(kAdParamInput),
                       Integer(static_cast<int64_t>(size)), value},
                      &parameter);
    if (status == 0) status = Call(parameters, "Append", {parameter});
    ReleaseValueObject(parameter);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

int AdoDbConnector::ExecuteWithParams(SqlConnObject* connection, const BmStr& sql,
                                      const VariantArray& params, BmObject** recordset) {
  JsOleObject* command = nullptr;
  if (int status = CreateAdoObject("ADODB.Command", &command)) return status;
  BmVariant parameters;
  int status = command->SetProperty(Atom("ActiveConnection"), ConnectionValue(connection));
  if (status == 0) status = command->SetProperty(Atom("CommandText"), Text(sql));
  if (status == 0) status = command->GetProperty(Atom("Parameters"), &parameters);
  BmObject* collection = nullptr;
  if (status == 0) status = parameters.ToObject(&collection);
  if (status == 0) status = AppendParameters(command, collection, params);
  BmVariant result;
  if (status == 0) status = Call(command, "Execute", {}, &result);
  if (status == 0 && recordset != nullptr) {
    BmObject* rows = nullptr;
    status = result.ToObject(&rows);
    if (status == 0) {
      *recordset = rows;
      result.SetUndefined();  // the reference goes to the caller
    }
  }
  ReleaseValueObject(result);
  ReleaseValueObject(parameters);
  command->Release();
  return status;
}

int AdoDbConnector::OpenRecordset(SqlConnObject* connection, const BmStr& sql,
                                  BmObject** recordset) {
  JsOleObject* rows = nullptr;
  if (int status = CreateAdoObject("ADODB.Recordset", &rows)) return status;
  if (int status = Call(rows, "Open", {Text(sql), ConnectionValue(connection)})) {
    rows->Release();
    return status;
  }
  *recordset = rows;
  return 0;
}

bool AdoDbConnector::IsEOF(BmObject* recordset) {
  BmVariant value;
  int status = recordset->GetProperty(Atom("EOF"), &value);
  bool eof = true;
  if (status == 0) status = value.ToBool(&eof);
  ReleaseValueObject(value);
  if (status == 0) return eof;
  BmErrorInfo* error = CurrentErrorFor(status);
  BmStr text = error != nullptr ? error->message : GetStatusText(status);
  WriteLogLine("", StrConcatText("EOF failed: ", text).Text(), 255);
  return true;
}

int AdoDbConnector::MoveFirst(BmObject* recordset) { return Call(recordset, "MoveFirst", {}); }

int AdoDbConnector::MoveNext(BmObject* recordset) { return Call(recordset, "MoveNext", {}); }

int AdoDbConnector::Move(BmObject* recordset, int64_t rows) {
  return Call(recordset, "Move", {Integer(rows)});
}

int AdoDbConnector::GetField(BmObject* recordset, const BmStr& column, BmVariant* out) {
  BmVariant field;
  int status = Call(recordset, "Fields", {column.IsEmpty() ? Integer(0) : Text(column)}, &field);
  if (status != 0) return status;
  if (field.kind != kKindObject || field.object == nullptr) {
    *out = field;
    return 0;
  }
  BmVariant value;
  if (field.object->GetValue(&value) != 0) value.SetUndefined();
  field.object->Release();
  *out = value;
  return 0;
}

void AdoDbConnector::CloseRecordset(BmObject* recordset) { recordset->Release(); }
