/*
 * Holds two registries, each a function-local static built on first use, so registration works
 * even from another file's static initialiser. One is the table of plug-in points; the other maps
 * action names to an access class and a handler.
 */
#include "web/dispatch_table.h"

#include <cstring>
#include <map>
#include <string>

WebDispatchTable& GetWebDispatchTable() {
  static WebDispatchTable table;
  return table;
}

namespace {

std::map<std::string, ClientApiV2Action>& V2Actions() {
  static std::map<std::string, ClientApiV2Action> actions;
  return actions;
}

}  // namespace

void RegisterClientApiV2Action(const char* action, AccessClass access, DispatchHandler handler) {
  if (handler == nullptr) {
    V2Actions().erase(action);
  } else {
    V2Actions()[action] = {access, handler};
  }
}

ClientApiV2Action FindClientApiV2Action(const BmStr& action) {
  // The name is copied by its length, so a null byte inside it takes part in the comparison.
  auto found = V2Actions().find(std::string(action.Text(), action.length));
  return found == V2Actions().end() ? ClientApiV2Action() : found->second;
}

void ForEachClientApiV2Action(void (*visit)(const char* name, AccessClass access, void* context),
                              void* context) {
  for (const auto& [name, action] : V2Actions()) visit(name.c_str(), action.access, context);
}

bool ApiBaseServesPath(const BmStr& base, const BmStr& path) {
  if (base.IsEmpty() || path.length < base.length) return false;
  if (memcmp(path.Text(), base.Text(), base.length) != 0) return false;
  // Equal lengths are tested first, so path.data[base.length] is read only when the path is longer
  // than the base.
  return path.length == base.length || base.data[base.length - 1] == '/' ||
         path.data[base.length] == '/';
}
