/*
 * Fills the script-visible members of the transaction: interns the looked-up names, then lets four
 * member groups add their rows to the one shared KvTransMembers.
 */
#include "request/request_object.h"

#include "base/name_atom_table.h"
#include "request/internal/request_members.h"
#include "web/kv_trans_members.h"

void RegisterRequestObject() {
  // The initializer of a static local runs once; a second thread arriving meanwhile waits until it
  // is done.
  static const bool once = [] {
    // Names the web code looks up by atom.
    for (const char* name : {"Request", "Response", "Server", "Session", "ProcessAuth",
                             "provider_key", "Login", "Password", "Url", "AuthType"}) {
      (void)MemberNameTable().InternText(name);
    }
    KvTransMembers& members = GetKvTransMembers();
    request_internal::AddPropertyMembers(&members);
    request_internal::AddSessionMembers(&members);
    request_internal::AddPageMethods(&members);
    request_internal::AddReplyMethods(&members);
    return true;
  }();
  (void)once;
}
