#include "clientapi/access_gate.h"

#include "app/caller_context.h"
#include "base/thread_error.h"
#include "storage/object_doc_url.h"
#include "util/registration_slots.h"
#include "web/kv_trans.h"

namespace {

RegistrationSlots<void (*)(AccessRowVisitor, void*), 8> tables;

// The caller's user document id; 0 for a login without one.
int64_t LoginUserId(KvTrans* trans) {
  if (trans->authObjectUrl.scheme.IsEmpty()) return 0;
  int64_t id = 0;
  if (GetObjectDocId(trans->authObjectUrl, &id) != 0) {
    ClearThreadError();
    return 0;
  }
  return id;
}

}  // namespace

int PassAccessGate(KvTrans* trans, AccessClass access, bool* authenticated) {
  if (authenticated != nullptr) *authenticated = false;
  if (access == AccessClass::kUndeclared) return trans->SendForbidden();
  // A transaction served without reading a request (a test driving a
  // handler) is its own caller for the gate's decision.
  const FallbackCaller own(trans->restrictedZone);
  bool login_needed = true;
  if (int status = CheckCallerZoneForClass(access, &login_needed)) return status;
  if (!login_needed) return 0;
  if (int status = trans->CheckAuth()) return status;
  NoteCallerLogin(LoginUserId(trans), trans->isLdsAdminAuth);
  if (authenticated != nullptr) *authenticated = true;
  if (!CallerPassesAdministratorRule(access)) return trans->SendForbidden();
  return 0;
}

int RegisterAccessTable(void (*walk)(AccessRowVisitor visit, void* context)) {
  return tables.Add(walk);
}

void ForEachAccessRow(AccessRowVisitor visit, void* context) {
  ForEachClientApiMethodRow(visit, context);
  ForEachDesktopActionRow(visit, context);
  ForEachJsonApiActionRow(visit, context);
  tables.ForEach([&](auto walk) { walk(visit, context); });
}
