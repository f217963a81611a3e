// The "storage" element of an application configuration: which storage
// kind it names, through which layer, and how to reach its server. The
// application's own storage set-up and the database copier read it alike.
#pragma once

#include "storage/storage_provider_kinds.h"

class XmElem;

// Reads "type" ("std.v2" or "sql", else "Unknown storage type"), "db_type"
// (postgresql, mssql or empty, oracle, else "Unknown db_type"), "server",
// "database", "conn_options" and, on the SQL storage layer, "login" and
// "password_ed" (unscrambled; a password that is not scrambled is kept as
// written). Oracle on the SQL storage layer raises "No storage provider of
// this type". "MSSQL-PROVIDER-V2" of the process-wide settings chooses the
// layer of the SQL Server and Oracle kinds. Both outputs are filled on
// success only.
[[nodiscard]] int ReadStorageConfigElement(XmElem* storage, StorageLayer* layer,
                                           StorageConnectParams* params);
