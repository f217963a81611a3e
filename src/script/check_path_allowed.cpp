/*
 * Keeps one process-wide check in an atomic pointer and passes path questions to it.
 */
#include "script/check_path_allowed.h"

#include <atomic>

namespace {

std::atomic<CheckPathAllowedFn> installed{nullptr};

}  // namespace

void SetCheckPathAllowed(CheckPathAllowedFn check) { installed.store(check); }

int CheckPathAllowed(const BmStr& path) {
  // Loaded once, so the null test and the call use the same pointer.
  CheckPathAllowedFn check = installed.load();
  return check != nullptr ? check(path) : 0;
}
