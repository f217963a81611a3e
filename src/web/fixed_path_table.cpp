/*
 * Maps whole request paths to handlers in a vector scanned from the front, ignoring case.
 * Registering a known path changes its entry in place, so a path has one entry at most.
 */
#include "web/fixed_path_table.h"

#include <string>
#include <vector>

namespace {

struct Entry {
  BmStr path;
  FixedPathHandler handler;
};

std::vector<Entry>& Table() {
  static std::vector<Entry> table;
  return table;
}

}  // namespace

void RegisterFixedPathHandler(const char* path, FixedPathHandler handler) {
  BmStr key = BmStr::FromText(path);
  auto& table = Table();
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (!it->path.EqualsNoCase(key)) continue;
    if (handler == nullptr) {
      // This invalidates the iterator, so the loop must not go on after it.
      table.erase(it);
    } else {
      it->handler = handler;
    }
    return;
  }
  if (handler != nullptr) table.push_back({key, handler});
}

FixedPathHandler FindFixedPathHandler(const BmStr& path) {
  for (const Entry& entry : Table()) {
    if (entry.path.EqualsNoCase(path)) return entry.handler;
  }
  return nullptr;
}
