// The ADO automation calls that both ADO users share: the SQL storage's
// AdoDbConnector and the ADO document storage above. Each drives an
// "ADODB.*" object by member name over the script engine's automation
// bridge and returns the bridge's status with its error current; none logs.
// Objects made inside a call never outlive it unless handed to the caller.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "base/bm_str.h"
#include "base/bm_variant.h"

class BmObject;
class JsOleObject;

// Calls the member name with args in the caller's order; result (when
// given) may receive an object with one reference for the caller. A member
// the server does not know raises "Unknown method: <name>()".
[[nodiscard]] int AdoCall(BmObject* object, const char* name, std::initializer_list<BmVariant> args,
                          BmVariant* result = nullptr);
BmVariant AdoTextArg(const BmStr& text);
BmVariant AdoIntegerArg(int64_t number);
// The connection object as an argument, or the null value for none.
BmVariant AdoObjectArg(BmObject* object);

// A value of a connection text: one holding ';', a quote or outer blanks
// in double quotes with inner ones doubled, so it stays one value and adds
// no keywords; any other as it is.
BmStr AdoConnectionValue(const BmStr& value);

// A new "ADODB.Connection" opened with text; "SQL-COMMAND-TIMEOUT", when
// not 0, becomes its "CommandTimeout". *out has the caller's reference.
[[nodiscard]] int AdoOpenConnection(const BmStr& text, JsOleObject** out);
// Runs sql through a new "ADODB.Command" on connection (null: none) with
// params bound in order as Param0, Param1, ...: strings as adVarChar (200)
// with their byte length, JsBinary values as adVarBinary (204) with
// theirs; any other kind answers 3 before the command runs. A recordset
// the command returns goes to *recordset when given, else is released.
[[nodiscard]] int AdoRunCommand(BmObject* connection, const BmStr& sql, const VariantArray& params,
                                BmObject** recordset);
// A new "ADODB.Recordset" opened on sql and connection (null: none).
[[nodiscard]] int AdoOpenRecordset(BmObject* connection, const BmStr& sql, JsOleObject** out);
// "Fields" with the name, or with the integer 0 for an empty name. A field
// whose value cannot be read fails with that read's status: a value that
// never arrived must not pass for an empty one.
[[nodiscard]] int AdoGetField(BmObject* recordset, const BmStr& column, BmVariant* out);
// The same, but an unreadable value gives undefined and 0, as the SQL
// storage's connector has always read it.
[[nodiscard]] int AdoGetFieldOrUndefined(BmObject* recordset, const BmStr& column,
                                         BmVariant* out);
