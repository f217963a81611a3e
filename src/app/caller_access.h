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

#include "base/bm_str.h"
#include "documents/large_field_binding.h"
#include "script/code_access_class.h"
#include "util/bm_url.h"

class JsEnvironment;
struct RestrictedZone;
class XmStorageProvider;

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

// May the caller read the document or file at url: a caller in a
// restricted zone only what its zone lists ("Not allowed in restricted
// zone", 8); the URL must be of a design or data database
// (CheckDbAllowed: "Invalid url scheme", "Database is not allowed: <host>").
// The application's own read rule (OnCheckReadAccess) follows at the road,
// which holds the request.
[[nodiscard]] int CheckCallerMayReadDoc(const BmUrl& url);
// May the caller store or delete the document or file at url: nothing in
// a restricted zone ("Not allowed in restricted zone", 8); only in a
// database that stores data (CheckDbAllowsStoring: "Invalid url scheme",
// "Database does not allow storing data: <host>"), so that no client road
// reaches the application's code libraries and forms, which live in
// design databases. Every road that writes for a client asks it before
// any byte of the body is read; the URL lock and the application's write
// rule (OnCheckWriteAccess) follow at the road.
[[nodiscard]] int CheckCallerMayWriteUrl(const BmUrl& url);
// May the caller use large field id of the object document at doc_url
// (provider: the document's storage provider) this way: the document's
// rule first (a load: CheckCallerMayReadDoc; a store or a delete:
// CheckCallerMayWriteUrl), then the field must be the document's
// (documents/large_field_binding.h: providers key fields by id alone).
// 0; 4 with no error raised for a field the stored document does not
// hold (a load answers it as a missing field, a store or delete is
// refused with 403 by the road: clientapi's CheckClientLargeField); or
// the status of the refusal or of a document that cannot be read.
[[nodiscard]] int CheckCallerMayReachLargeField(const BmUrl& doc_url, XmStorageProvider* provider,
                                                uint64_t id, LargeFieldUse use);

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

// The rule of one piece of script-callable code is its CodeAccessClass
// (script/code_access_class.h), declared where the code is bound in the
// Global environment (script/global_code_bindings.h) and decided by
// CheckCallerMayRunCode before the handler runs; what binds to data (the
// path or URL a call names) the handler asks of the predicates below.

// Is the calling code restricted (a Safe environment, a restricted field
// expression) or a tenant's: the rule of kProcess, whatever the
// application's "RESTRICTED-SYS-ACCESS" switch says.
bool CallerIsRestrictedOrTenant(const JsEnvironment* env);

// The class's name as the gate test prints it; "undeclared" for others.
const char* CodeAccessClassName(CodeAccessClass access);

// May the calling code (env: its environment, null for a property read,
// which the evaluator marks when a restricted script makes it) run code of
// this class: 0, or 21.
[[nodiscard]] int CheckCallerMayRunCode(CodeAccessClass access, const JsEnvironment* env);

// Whether the calling code runs restricted: a Safe environment or a
// restricted field expression (env's flag, or for a property read the
// evaluator's mark).
bool CallerCodeRestricted(const JsEnvironment* env);

// May the calling code (env as above) query the catalog named by the atom
// catalog: restricted code only the catalogs its caller's zone lists
// (none outside a zone); other code every catalog.
bool CallerMayQueryCatalog(const JsEnvironment* env, uint64_t catalog);

// May the caller see the settings that name an account, password, key or
// secret, or a server folder (those SettingForClients keeps back): code
// (env as above; client false) only where it may use system access (not a
// Safe script, a restricted field expression, a tenant's code, nor under
// "RESTRICTED-SYS-ACCESS"); a client (client true: the data service's
// ServerConfig, the status page) only as the server administrator (whose
// login is the process's settings', on a tenant's host too). Every road
// that shows the process's settings asks it: the
// application object's AppConfig and AppServerConfig, the remote data
// client's login and password, the data service, the status page.
bool CallerMaySeeSecretSettings(const JsEnvironment* env, bool client);

// The same for one call with arg_count arguments of code whose handler
// takes at least min_args: for kSystem a restricted context or a tenant's
// code is refused first (21), then too few arguments answer 16, then
// "RESTRICTED-SYS-ACCESS" refuses (21); other classes as above.
[[nodiscard]] int CheckCallerMayRunCall(CodeAccessClass access, const JsEnvironment* env,
                                        uint64_t arg_count, uint32_t min_args);

// The path rule for the caller's application (the thread's current one
// without a caller): 0, or 21 outside its allowed folders when its file
// access is restricted.
[[nodiscard]] int CheckCallerMayReachPath(const BmStr& path);
// May code in env read url: 21 in a restricted context; a "file" URL (after
// the URL mappings) must pass the path rule; other schemes are read.
[[nodiscard]] int CheckCallerMayReadUrl(const JsEnvironment* env, const BmUrl& url);

// A table of script-callable code as the gate test walks it: each row's
// name and class. Tables register at start-up, from the folder that owns
// them (the built-in functions, the Notes classes).
struct CodeAccessRow {
  const char* table;
  const char* name;
  CodeAccessClass access;
};
using CodeAccessRowVisitor = void (*)(const CodeAccessRow& row, void* context);
// A table's walker (room for a few; 0, or 5 when full).
[[nodiscard]] int RegisterCodeAccessTable(void (*walk)(CodeAccessRowVisitor visit, void* context));
void ForEachCodeAccessRow(CodeAccessRowVisitor visit, void* context);

// A script class's row: its name and class, fixed at compile time (no
// default: a row without a class does not compile).
struct ScriptClassAccess {
  constexpr ScriptClassAccess(const char* class_name, CodeAccessClass class_access)
      : name(class_name), access(class_access) {}
  const char* name;
  CodeAccessClass access;
};

// The rows of the script classes of the script layer that load native code:
// "DllWrapper" (kSystem) and the automation functions as "ActiveXObject"
// (kUnrestricted: the object's name then passes the "ALLOW-OLE-OBJECT"
// list under "RESTRICTED-SYS-ACCESS", in the handler). The script layer cannot name a class, so its
// rows live here and its check (script/js_dll_wrapper.h) asks them by name; a name without a row is
// kUndeclared, refused.
[[nodiscard]] CodeAccessClass NativeScriptClassAccess(const char* class_name);
// Sets the script layer's checks (these rows and the Global environment's
// gate: CheckCallerMayRunCode) and registers the rows' walk.
// Start-up, before scripts run: 0, or 5 when the walk finds no room.
[[nodiscard]] int InstallNativeScriptClassAccess();
