/*
 * Runs the load check for libpq under one lock and remembers only success.
 */
#include "sql/pg_client_library.h"

#include <libpq-fe.h>

#include <mutex>

#include "base/raise_error.h"

namespace {

std::mutex loader_lock;
bool library_loaded = false;
int (*test_loader)() = nullptr;

int LoadLinkedLibrary() {
  if (PQlibVersion() <= 0) return RaiseError("Unable to load the PostgreSQL client library");
  return 0;
}

}  // namespace

int EnsurePgClientLibrary() {
  std::lock_guard<std::mutex> guard(loader_lock);
  if (library_loaded) return 0;
  // The loader runs with the lock held, and std::mutex is not recursive, so a test loader must not
  // call either function of this interface.
  int status = test_loader != nullptr ? test_loader() : LoadLinkedLibrary();
  if (status == 0) library_loaded = true;
  return status;
}

void SetPgClientLoaderForTest(int (*loader)()) {
  std::lock_guard<std::mutex> guard(loader_lock);
  test_loader = loader;
  library_loaded = false;
}
