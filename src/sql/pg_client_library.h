// Loading of the PostgreSQL client library (libpq).
//
// libpq is linked in the ordinary way, so loading is a check that the
// library answers; the contract of a loader stays: it runs under one
// process-wide lock, succeeds once and is then never repeated, and a failure
// leaves the loaded flag clear so that the next connector's SetOptions tries
// again. "PG-DIR" has no meaning here: the system's loader finds libpq.
#pragma once

// 0 once the library is loaded; otherwise the loader's status with its
// error raised.
[[nodiscard]] int EnsurePgClientLibrary();

// Test seam: replaces the load step (null restores the real one) and clears
// the loaded flag, so that the next EnsurePgClientLibrary runs it.
void SetPgClientLoaderForTest(int (*loader)());
