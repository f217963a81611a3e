/*
 * Reads a storage element in stages, each resting on the one before: type and db_type give the
 * kind, the kind and a setting give the layer, and the layer decides whether login and password
 * are read at all. Results gather in a local record, so an early return leaves the caller's values
 * untouched.
 */
#include "app/storage_config.h"

#include <cstring>

#include "app/app_doc_values.h"
#include "app/app_setting_values.h"
#include "base/thread_error.h"
#include "util/global_settings.h"
#include "util/text_scrambler.h"

namespace {

bool TextIs(const BmStr& text, const char* value) { return std::strcmp(text.Text(), value) == 0; }

int ReadKind(XmElem* storage, uint32_t* kind) {
  const BmStr type = ElemChildText(storage, "type");
  const bool std_v2 = TextIs(type, "std.v2");
  if (!std_v2 && !TextIs(type, "sql")) return RaiseError("Unknown storage type");
  const BmStr db_type = ElemChildText(storage, "db_type");
  // With std.v2 the db_type text no longer counts: std.v2 beside oracle still gives PostgreSQL.
  if (std_v2 || TextIs(db_type, "postgresql")) {
    *kind = kStoragePostgres;
  } else if (db_type.IsEmpty() || TextIs(db_type, "mssql")) {
    *kind = kStorageMsSql;
  } else if (TextIs(db_type, "oracle")) {
    *kind = kStorageOracle;
  } else {
    return RaiseError("Unknown db_type");
  }
  return 0;
}

int ReadPassword(XmElem* storage, BmStr* out) {
  const BmStr password = ElemChildText(storage, "password_ed");
  if (password.IsEmpty()) return 0;
  const int status = UnscrambleText(password, out);
  // Status 13 is taken as a password that was never scrambled; any other failure goes to the
  // caller. The thread error is cleared because this read goes on to succeed.
  if (status != 13) return status;
  ClearThreadError();
  *out = password;  // a password written in plain text
  return 0;
}

}  // namespace

int ReadStorageConfigElement(XmElem* storage, StorageLayer* layer, StorageConnectParams* params) {
  StorageConnectParams read;
  if (int status = ReadKind(storage, &read.kind)) return status;
  const StorageLayer chosen =
      read.kind == kStoragePostgres || IsSettingOn(GlobalSettings, "MSSQL-PROVIDER-V2", true)
          ? kSqlStorageLayer
          : kAdoDocStorage;
  read.server = ElemChildText(storage, "server");
  read.database = ElemChildText(storage, "database");
  read.options = ElemChildText(storage, "conn_options");
  if (chosen == kSqlStorageLayer) {
    // Reached for Oracle only with the setting on; otherwise Oracle takes the other layer.
    if (read.kind == kStorageOracle) return RaiseError("No storage provider of this type");
    read.login = ElemChildText(storage, "login");
    if (int status = ReadPassword(storage, &read.password)) return status;
  }
  *layer = chosen;
  *params = read;
  return 0;
}
