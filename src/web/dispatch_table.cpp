#include "web/dispatch_table.h"

#include <cstring>
#include <map>
#include <string>

WebDispatchTable& GetWebDispatchTable() {
  static WebDispatchTable table;
  return table;
}

namespace {

std::map<std::string, DispatchHandler>& V2Actions() {
  static std::map<std::string, DispatchHandler> actions;
  return actions;
}

}  // namespace

void RegisterClientApiV2Action(const char* action, DispatchHandler handler) {
  if (handler == nullptr) {
    V2Actions().erase(action);
  } else {
    V2Actions()[action] = handler;
  }
}

DispatchHandler FindClientApiV2Action(const BmStr& action) {
  auto found = V2Actions().find(std::string(action.Text(), action.length));
  return found == V2Actions().end() ? nullptr : found->second;
}

bool ApiBaseServesPath(const BmStr& base, const BmStr& path) {
  if (base.IsEmpty() || path.length < base.length) return false;
  if (memcmp(path.Text(), base.Text(), base.length) != 0) return false;
  return path.length == base.length || base.data[base.length - 1] == '/' ||
         path.data[base.length] == '/';
}
