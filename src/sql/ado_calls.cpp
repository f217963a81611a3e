/*
 * Runs SQL through ADO automation objects, reaching their methods and properties by name. AdoCall
 * makes the method calls, with arguments built by the small Arg helpers. A caller opens a
 * connection with AdoOpenConnection, passes it to AdoRunCommand or AdoOpenRecordset, and reads
 * columns from the resulting recordset with AdoGetField or AdoGetFieldOrUndefined. Failures come
 * back as a status, and the connection and recordset objects handed out carry a reference that the
 * caller has to release.
 */
#include "sql/ado_calls.h"

#include <string>
#include <string_view>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "script/js_binary.h"
#include "script/js_ole_object.h"
#include "script/text_builder.h"
#include "sql/ado_db_connector.h"
#include "sql_name_atom.h"

namespace {

// Numbers from ADO's own enumerations, spelled out because calls by name bring in no type library.
constexpr int32_t kAdVarChar = 200;
constexpr int32_t kAdVarBinary = 204;
constexpr int32_t kAdParamInput = 1;

int CreateAdoObject(const char* prog_id, JsOleObject** out) {
  return CreateOleObjectByProgId(BmStr::FromText(prog_id), out);
}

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
    // The names run Param0, Param1 and so on. By default ADO matches parameters to the markers in
    // the SQL by the order of Append, not by name, so the loop has to keep the order of params.
    BmStr name = StrConcatText("Param", BmStr::FromText(std::to_string(i).c_str()));
    int status = AdoCall(command, "CreateParameter",
                         {AdoTextArg(name), AdoIntegerArg(type), AdoIntegerArg(kAdParamInput),
                          AdoIntegerArg(static_cast<int64_t>(size)), value},
                         &parameter);
    if (status == 0) status = AdoCall(parameters, "Append", {parameter});
    // Dropped on success as well, since the collection holds its own reference to an appended
    // parameter.
    ReleaseValueObject(parameter);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

// With a null result the method's value lands in a local, and an object in it is released, so
// callers that want only the status need not clean up.
int AdoCall(BmObject* object, const char* name, std::initializer_list<BmVariant> args,
            BmVariant* result) {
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

BmVariant AdoTextArg(const BmStr& text) {
  BmVariant value;
  value.SetString(text);
  return value;
}

BmVariant AdoIntegerArg(int64_t number) {
  BmVariant value;
  value.SetInteger(number);
  return value;
}

// A null pointer becomes a script null rather than an object value without an object.
BmVariant AdoObjectArg(BmObject* object) {
  BmVariant value;
  if (object != nullptr) {
    value.SetObject(object);
  } else {
    value.SetNull();
  }
  return value;
}

int AdoOpenConnection(const BmStr& text, JsOleObject** out) {
  *out = nullptr;
  JsOleObject* ado = nullptr;
  if (int status = CreateAdoObject("ADODB.Connection", &ado)) return status;
  int status = AdoCall(ado, "Open", {AdoTextArg(text)});
  int64_t timeout = SqlCommandTimeout();
  // A timeout of 0 is not passed on, so the connection keeps ADO's default. Setting CommandTimeout
  // to 0 would make ADO wait without limit.
  if (status == 0 && timeout != 0)
    status = ado->SetProperty(Atom("CommandTimeout"), AdoIntegerArg(timeout));
  if (status != 0) {
    ado->Release();
    return status;
  }
  *out = ado;
  return 0;
}

int AdoRunCommand(BmObject* connection, const BmStr& sql, const VariantArray& params,
                  BmObject** recordset) {
  JsOleObject* command = nullptr;
  if (int status = CreateAdoObject("ADODB.Command", &command)) return status;
  BmVariant parameters;
  // Each step runs only while status is 0, so the first failure falls through to the shared
  // releases at the end and its status is returned.
  int status = command->SetProperty(Atom("ActiveConnection"), AdoObjectArg(connection));
  if (status == 0) status = command->SetProperty(Atom("CommandText"), AdoTextArg(sql));
  if (status == 0) status = command->GetProperty(Atom("Parameters"), &parameters);
  BmObject* collection = nullptr;
  if (status == 0) status = parameters.ToObject(&collection);
  if (status == 0) status = AppendParameters(command, collection, params);
  BmVariant result;
  if (status == 0) status = AdoCall(command, "Execute", {}, &result);
  // With a null recordset the value of Execute stays in result and is released below, which suits
  // statements whose rows are not wanted.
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

// Writes *out only on success, so the caller has to check the status before using the pointer.
int AdoOpenRecordset(BmObject* connection, const BmStr& sql, JsOleObject** out) {
  JsOleObject* rows = nullptr;
  if (int status = CreateAdoObject("ADODB.Recordset", &rows)) return status;
  if (int status = AdoCall(rows, "Open", {AdoTextArg(sql), AdoObjectArg(connection)})) {
    rows->Release();
    return status;
  }
  *out = rows;
  return 0;
}

namespace {

// Gets the field through Fields, then asks that object for its value. The flag covers only the
// second step: a failed Fields call returns its status in both modes. An empty column name asks
// for index 0, the first column.
int ReadField(BmObject* recordset, const BmStr& column, bool undefined_when_unreadable,
              BmVariant* out) {
  BmVariant field;
  int status = AdoCall(recordset, "Fields",
                       {column.IsEmpty() ? AdoIntegerArg(0) : AdoTextArg(column)}, &field);
  if (status != 0) return status;
  // A result that is not an object is already the value and is passed on as it is.
  if (field.kind != kKindObject || field.object == nullptr) {
    *out = field;
    return 0;
  }
  BmVariant value;
  status = field.object->GetValue(&value);
  // Released before the status is looked at, so the early return below leaves no reference behind.
  field.object->Release();
  if (status != 0 && !undefined_when_unreadable) return status;
  if (status != 0) value.SetUndefined();
  *out = value;
  return 0;
}

}  // namespace

int AdoGetField(BmObject* recordset, const BmStr& column, BmVariant* out) {
  return ReadField(recordset, column, false, out);
}

// A field whose value cannot be read gives undefined and status 0, so one such column does not end
// the reading of a row.
int AdoGetFieldOrUndefined(BmObject* recordset, const BmStr& column, BmVariant* out) {
  return ReadField(recordset, column, true, out);
}

// Makes a value fit for a connection string. An empty value, or one such as abc, comes back
// unchanged; a;b is wrapped in double quotes, and a"b becomes "a""b".
BmStr AdoConnectionValue(const BmStr& value) {
  std::string_view text(value.Text(), value.length);
  // A semicolon would end the value, a quote could open a quoted one, and outer spaces could be
  // trimmed. The empty test comes first because front and back need at least one character.
  bool plain = text.find_first_of(";\"'") == std::string_view::npos &&
               (text.empty() || (text.front() != ' ' && text.back() != ' '));
  if (plain) return value;
  TextBuilder quoted;
  quoted.AppendChar('"');
  for (char c : text) {
    if (c == '"') quoted.AppendChar('"');
    quoted.AppendChar(c);
  }
  quoted.AppendChar('"');
  BmStr out;
  if (quoted.Take(&out) != 0) return BmStr();
  return out;
}
