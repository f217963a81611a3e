// XmDocDefObject: the application-level script object. Every runner of
// application code puts it into the scope objects of the environment it
// builds, so scripts use its members as bare names (OpenDoc, DefaultDb,
// AppID).
//
// The object has no state: everything it shows lives in the calling
// thread's current application, in the request running on the thread
// (app_request_view.h) or in process-wide switches and texts. One
// process-wide instance is never destroyed; a runner may place a
// short-lived instance of its own for one call.
//
// Members come from three tables (getters, setters, methods) filled once by
// RegisterXmDocDefObjectMembers at start-up, before any script runs, and
// read without a lock afterwards. Besides its own members, a name read on
// the object finds, in this order, a registered code library of the
// current application, a code-library document of one of its databases
// (loaded on first use) and a catalog; HasMember reports none of those.
#pragma once

#include <cstdint>

#include "base/bm_object.h"

class XmDocDefObject : public BmObject {
 public:
  // The process-wide instance (one reference held by the process).
  static XmDocDefObject* Instance();

  BmStr GetClassName() const override;
  // The getter, then the code library, the code-library document and the
  // catalog of that name; 15 when none answers.
  int GetProperty(uint64_t atom, BmVariant* out) override;
  // The setter table only: 15 for a read-only or unknown name.
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;
  bool IsDocDefObject() override;
};

// Fills the three member tables. Called once at start-up before any script
// runs (the tables are never changed afterwards).
void RegisterXmDocDefObjectMembers();

// The names of the object's member tables on the code access walk
// (app/caller_access.h: ForEachCodeAccessRow).
inline constexpr char kDocDefGetterTable[] = "application properties";
inline constexpr char kDocDefSetterTable[] = "application property setters";
inline constexpr char kDocDefMethodTable[] = "application methods";

// Registers the walk of every member's code access class. Start-up, after
// RegisterXmDocDefObjectMembers: 0, or 5 when the walk finds no room.
[[nodiscard]] int InstallDocDefMemberAccess();

// Makes the process-wide instance the scope object of "Global" and "Doc"
// environments (SetDocDefObject) and the current application's code
// libraries the script engine's code collection. Called once at start-up,
// after InstallAppHooks; tests call it too.
void InstallAppScriptObject();

// Whether the calling script is kept from the system: files, programs,
// the registry, services and daemons, Office automation and process-wide
// secrets (the settings list, the remote data password). True for a
// tenant's script, one of an application with restricted file access
// ("RESTRICTED-SYS-ACCESS"), and one of a Safe environment (env's flag, or
// for getters and setters, which have no env, the evaluator's mark). Every
// built-in that reaches the system asks this one predicate.
bool AppCallerRestricted(const JsEnvironment* env);
