/*
 * Gives scripts a database connection object of their own. RegisterSqlConnectionClass has to run
 * first: it fills the static method table that CallMethod and HasMember search, and binds the
 * global function. That function calls New, which picks storage and connector from the kind text
 * and hands out an object only when both exist, so Connect can use the connector without a null
 * test. Connect passes the script's four texts to the connector and keeps the opened connection
 * until the next Connect or the destructor.
 */
#include "sql/sql_external_connection.h"

#include <new>

#include "base/raise_error.h"
#include "base/status_code.h"
#include "script/global_code_bindings.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "sql/ado_db_connector.h"
#include "sql/ms_sql_storage.h"
#include "sql/postgres_connector.h"
#include "sql/postgres_storage.h"

JsMethodTable SqlExternalConnection::methods;

namespace {

bool Restricted(const JsEnvironment* env) { return env != nullptr && env->restricted != 0; }
uint64_t ArgCount(const JsArgList* args) { return args != nullptr ? args->count : 0; }
// Indexes without a bounds check of its own, so callers test ArgCount first.
BmStr ArgText(JsArgList* args, uint64_t i) { return (*args)[i]->ToStr(); }

int Connect(BmObject* object, JsArgList* args, JsEnvironment* env, const JsSourcePos&, BmVariant*) {
  if (Restricted(env)) return kStatusRestricted;
  if (ArgCount(args) < 4) return kStatusArgumentCount;
  auto* self = static_cast<SqlExternalConnection*>(object);
  // Options go in before the old connection is touched, so when they are refused the object still
  // holds that connection.
  int status = self->connector->SetOptions(self->dbType, ArgText(args, 0), ArgText(args, 1),
                                           ArgText(args, 2), ArgText(args, 3), BmStr());
  if (status != 0) return status;
  // The connection held before is closed first: the object keeps one.
  if (self->connection != nullptr) {
    self->connector->Disconnect(self->connection);
    // Cleared before the new attempt, so that a failed Connect does not leave the closed
    // connection for the destructor to disconnect again.
    self->connection = nullptr;
  }
  return self->connector->Connect(&self->connection);
}

int NewSqlConnection(uint64_t, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                     BmVariant* result) {
  if (Restricted(env)) return kStatusRestricted;
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  SqlExternalConnection* object = nullptr;
  if (int status = SqlExternalConnection::New(ArgText(args, 0), &object)) return status;
  result->SetObject(object);
  return 0;
}

}  // namespace

int SqlExternalConnection::New(const BmStr& kind, SqlExternalConnection** out) {
  // Equal length plus a matching end means the whole text matches: "xmssql" ends with "mssql" but
  // has 6 bytes, not 5.
  auto is = [&](const char* text) { return kind.length == strlen(text) && kind.EndsWith(text); };
  if (is("oracle")) return RaiseError("Not supported yet");
  if (!is("mssql") && !is("postgresql")) return RaiseError("Invalid DB type");
  auto* object = new (std::nothrow) SqlExternalConnection();
  if (object == nullptr) return kStatusOutOfMemory;
  if (is("mssql")) {
    object->dbType = kSqlDbMsSql;
    object->storage = new (std::nothrow) MsSqlStorage();
    if (object->storage != nullptr) {
      object->connector = new (std::nothrow) AdoDbConnector(object->storage);
    }
  } else {
    object->dbType = kSqlDbPostgres;
    object->storage = new (std::nothrow) PostgresStorage();
    if (object->storage != nullptr) {
      object->connector = new (std::nothrow) PostgresConnector(object->storage);
    }
  }
  // One test covers both allocations, because the connector is only made once the storage exists.
  if (object->connector == nullptr) {
    object->Release();
    return kStatusOutOfMemory;
  }
  *out = object;
  return 0;
}

SqlExternalConnection::~SqlExternalConnection() {
  // The order matters: disconnecting needs the connector, and the connector was built on the
  // storage, so the storage goes last.
  if (connection != nullptr) connector->Disconnect(connection);
  delete connector;
  delete storage;
}

BmStr SqlExternalConnection::GetClassName() const {
  return BmStr::FromText("SqlExternalConnection");
}

int SqlExternalConnection::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                      const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool SqlExternalConnection::HasMember(uint64_t atom, bool* is_method) {
  static JsGetterTable no_getters;
  return HasMemberInTables(no_getters, methods, atom, is_method);
}

int RegisterSqlConnectionClass() {
  SqlExternalConnection::methods.Add("Connect", &Connect);
  return BindGlobalFunction("SqlConnection", CodeAccessClass::kUnrestricted, &NewSqlConnection);
}
