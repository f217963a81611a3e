// Registers the SQL storage layer's kinds (Microsoft SQL Server and
// PostgreSQL) in the storage folder's table of storage kinds
// (storage/storage_provider_kinds.h). The program calls it once at
// start-up; tests call it too.
#pragma once

void RegisterSqlStorageKinds();
