// SqlExternalConnection: a script's own connection to an MS SQL Server or
// PostgreSQL database, outside every application database, made by the
// Global script function SqlConnection(kind) and opened by its one method
// Connect(server, database, login, password).
//
// The object owns a storage that is only constructed (no settings read, no
// schema) and a connector of the kind; the one connection it opens never
// enters a pool. A second Connect closes the connection held before, so
// the object holds at most one. The script thread that holds the object is
// the only user.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "script/js_member_tables.h"

class SqlConnObject;
class SqlConnector;
class SqlStorage;

class SqlExternalConnection : public BmObject {
 public:
  static JsMethodTable methods;

  uint32_t dbType = 0;                // 0 "mssql", 2 "postgresql"
  SqlStorage* storage = nullptr;      // owned
  SqlConnector* connector = nullptr;  // owned
  SqlConnObject* connection = nullptr;

  // A new object of the kind's text: "mssql" or "postgresql"; "oracle"
  // raises "Not supported yet", anything else "Invalid DB type".
  [[nodiscard]] static int New(const BmStr& kind, SqlExternalConnection** out);

  BmStr GetClassName() const override;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~SqlExternalConnection() override;

 private:
  SqlExternalConnection() = default;
};

// Fills the method table and binds SqlConnection in the Global
// environment (start-up). 0 or 5.
[[nodiscard]] int RegisterSqlConnectionClass();
