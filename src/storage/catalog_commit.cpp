/*
 * Commits the catalogs of a registry database by database, going on after a failure and returning
 * the status of the first one.
 */
#include "storage/catalog_commit.h"

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"

namespace {

void LogCommitFailure(const XmCatalog& catalog, int status) {
  // The thread's error object gives the fuller text when it belongs to this status; otherwise the
  // general text of the status is logged.
  BmErrorInfo* error = CurrentErrorFor(status);
  const BmStr text = error != nullptr ? error->GetFullDesc() : GetStatusText(status);
  const BmStr line = StrConcat(
      StrConcat(StrConcatText("Unable to commit catalog ", MemberNameTable().GetName(catalog.name)),
                BmStr::FromText(": ")),
      text);
  WriteLogLine("", line.Text(), 255);
  // Cleared once logged, so that this error cannot describe the failure of a later catalog.
  ClearThreadError();
}

}  // namespace

int CommitAllCatalogs(XmDbRegistry& registry) {
  int first_failure = 0;
  const uint64_t databases = registry.DbCount();
  for (uint64_t d = 0; d < databases; ++d) {
    XmDb* db = registry.DbAt(d);
    const uint64_t count = db->catalogs.Count();
    for (uint64_t i = 0; i < count; ++i) {
      XmCatalog* catalog = db->catalogs.At(i);
      const int status = catalog->Commit();
      if (status == 0) continue;
      LogCommitFailure(*catalog, status);
      if (first_failure == 0) first_failure = status;
    }
  }
  return first_failure;
}
