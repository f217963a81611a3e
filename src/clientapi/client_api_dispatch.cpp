/*
 * Answers requests under one path prefix from a process-wide table of named handlers. Registration
 * fills the table and the install function hands HandleClientApi to the web dispatch table. A
 * request then passes the prefix check, the lookup, the access gate and the handler in that order,
 * so a handler never runs before the gate has returned 0.
 */
#include "clientapi/client_api_dispatch.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/raise_error.h"
#include "clientapi/access_gate.h"
#include "web/dispatch_table.h"
#include "web/kv_trans.h"

namespace {

constexpr char kPrefix[] = "/api/qarso/";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;

struct MethodRow {
  std::string name;
  AccessClass access;
  ClientApiHandler handler;
};

// Filled at start-up before the first connection; tests change it between
// requests only.
std::vector<MethodRow>& Methods() {
  static std::vector<MethodRow> methods;
  return methods;
}

// The result points into the vector, so it holds only until a row is added or removed.
const MethodRow* FindMethod(const char* name) {
  for (const MethodRow& row : Methods()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace

void RegisterClientApiMethod(const char* name, AccessClass access, ClientApiHandler handler) {
  std::vector<MethodRow>& methods = Methods();
  for (auto it = methods.begin(); it != methods.end(); ++it) {
    if (it->name != name) continue;
    if (handler == nullptr) {
      // The erase ends the use of the iterator; the return below leaves the loop before it is
      // advanced.
      methods.erase(it);
    } else {
      it->access = access;
      it->handler = handler;
    }
    return;
  }
  if (handler != nullptr) methods.push_back({name, access, handler});
}

int HandleClientApi(KvTrans* trans) {
  const char* path = trans->url.path.Text();
  if (strncmp(path, kPrefix, kPrefixLength) != 0) return 3;
  // The whole rest of the path is the name: "/api/qarso/GetDoc" looks up "GetDoc", and "GetDoc/"
  // would be a different name.
  const char* name = path + kPrefixLength;
  const MethodRow* row = FindMethod(name);
  // Unknown names are refused only to an authenticated caller.
  if (int status = PassAccessGate(trans, row != nullptr ? row->access : AccessClass::kZoneLogin)) {
    if (status == 2) return trans->headersSent ? 0 : 2;
    return status;
  }
  if (row == nullptr) {
    return RaiseError((std::string("Unknown client API method: ") + name).c_str());
  }
  return row->handler(trans);
}

void ForEachClientApiMethodRow(AccessRowVisitor visit, void* context) {
  for (const MethodRow& row : Methods()) {
    visit({"client API", row.name.c_str(), row.access}, context);
  }
}

void InstallClientApiDispatch() { GetWebDispatchTable().client_api = &HandleClientApi; }
