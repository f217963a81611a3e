// The data service's read-only descriptions of the default database:
// GetCatalogsStat (the catalogs with their record counts), GetModObjects
// and GetModDeletedObjects (the replication feeds: objects changed or
// deleted since MinModDate, each by the path of its object URL).
#pragma once

struct LdsOpCall;

[[nodiscard]] int LdsGetCatalogsStat(const LdsOpCall& call);
[[nodiscard]] int LdsGetModObjects(const LdsOpCall& call);
[[nodiscard]] int LdsGetModDeletedObjects(const LdsOpCall& call);
