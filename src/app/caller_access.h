// Who may do what: the access predicates over the thread's caller
// (app/caller_context.h) and the access class every operation table row
// declares. Each rule is one function here; the roads (the data service,
// the client API, the desktop protocol, the JSON API, the method guards,
// the built-ins that reach the system) ask it instead of deciding alone.
//
// An operation's class is decided by the access gate before its handler
// runs (clientapi/access_gate.h): the zone rule, then the login, then the
// administrator. What binds to data the handler reads stays with the
// handler and asks the predicates below: the zone's documents and URLs,
// the method's declaration, the session's or task's owner, the large
// field's document.
#pragma once

#include <cstdint>

#include "util/bm_url.h"

class JsEnvironment;
struct RestrictedZone;

// The rule of one operation. Every table row names one; there is no
// default (kUndeclared is what a zero-filled row reads as: the gate
// refuses it and the gate test names the row).
enum class AccessClass : uint8_t {
  kUndeclared = 0,
  // Anyone: no login, in a restricted zone or not.
  kAnyone,
  // A login, outside restricted zones ("Not allowed in restricted zone").
  kLogin,
  // A login, also in a restricted zone; in a zone the handler lets through
  // only what the zone allows (its documents and URLs, the methods allowed
  // there, the caller's own tasks).
  kZoneLogin,
  // As kZoneLogin, but a zone open to anonymous callers needs no login
  // (queries of the zone's catalogs, its documents, method calls).
  kZoneOpen,
  // The server administrator's login only (403 to others).
  kAdministrator,
};

// The class's name as the gate test prints it; "undeclared" for others.
const char* AccessClassName(AccessClass access);

// The zone and login steps of the gate for the caller: 0 with
// *login_needed telling whether the caller must authenticate, or a raised
// "Not allowed in restricted zone" (and 8) for a class a zone may not use
// and for kUndeclared.
[[nodiscard]] int CheckCallerZoneForClass(AccessClass access, bool* login_needed);
// The administrator step: true unless the class asks for the
// administrator and the caller is not one.
bool CallerPassesAdministratorRule(AccessClass access);

// The zone of the caller (null outside any zone, and without a caller).
const RestrictedZone* CallerZone();
// The zone's own list of documents and URLs names url.
bool ZoneListsUrl(const RestrictedZone& zone, const BmUrl& url);
// May a caller in zone (null: none) reach url: 0, or a raised
// "Not allowed in restricted zone" (8).
[[nodiscard]] int CheckZoneAllowsUrl(const RestrictedZone* zone, const BmUrl& url);

// May a client call a server method with these declaration flags from a
// request in zone (null: none, or no request): 0, or a raised "Calling
// from a client is not allowed" / "Not allowed in restricted zone" (8).
// The login and the application's OnCheckCallServerMethod follow at the
// call site, which knows the request.
[[nodiscard]] int CheckCallerMayCallMethod(const RestrictedZone* zone, bool from_client,
                                           bool allow_call_from_client,
                                           bool allowed_in_restricted_zone);

// May a client name the log its call's failures go to: only the server
// administrator (anyone else could write lines into any log).
bool CallerMayChooseLog();

// May the calling code use system access (processes and shell, registry
// writes, daemons and services, Office automation, native libraries,
// process-wide secrets): not for a Safe environment or restricted field
// expression (env's flag, or the evaluator's mark for getters and
// setters), a tenant's caller, or an application with
// "RESTRICTED-SYS-ACCESS" (the caller's, and the thread's current one).
bool CallerMayUseSystemAccess(const JsEnvironment* env);
