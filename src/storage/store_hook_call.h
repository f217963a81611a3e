// Calling a database's store hook: the functions of its hook document and
// the methods of the hook object that its Init answered.
//
// Every hook function runs in an environment of its own under the Global
// environment (the document-definition object, the global scope objects,
// then the hook document's top element as the last scope object and as
// this), with one local variable per argument, and is freed after the run:
// calls share no variables and take no lock, so a hook that keeps state
// serialises itself. Hook calls run on whatever thread needs them.
//
// A hook that is declared but not bound (no hook document) stores nothing:
// its callers answer ReportUnboundStoreHook's 2 instead of success, so no
// data is lost silently.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "storage/xm_db_spec.h"

class BmObject;
class BmUrl;

// How the function's body runs: its value; no value; an object ("Code does
// not return an object" for anything else); an optional object (undefined
// gives null).
enum HookRunMode { kHookRunValue, kHookRunNoValue, kHookRunObject, kHookRunOptObject };

// One argument: its value, bound under fixedName when given, else under the
// name of the function's PARAM at the same position (an argument without
// either is not bound). An object value gets one reference for the
// variable.
struct HookArg {
  BmVariant value;
  const char* fixedName = nullptr;
};

// Runs the bound function fn of spec's hook document. out (may be null)
// receives the value; an object in it carries one reference. 3 when the
// function is not bound (the hook document is missing or fn belongs to the
// other object-model group); otherwise the run's status.
[[nodiscard]] int CallStoreHookFunction(const XmDbSpec& spec, StoreHookFunction fn,
                                        const HookArg* args, size_t count, HookRunMode mode,
                                        BmVariant* out);

// Calls the method name of a hook object with the values as positional
// arguments (the values lend their objects). out (may be null) receives
// the result, an object with one reference; null drops it.
[[nodiscard]] int CallHookObjectMethod(BmObject* object, const char* name, const BmVariant* args,
                                       size_t count, BmVariant* out);
[[nodiscard]] int CallHookObjectMethod(BmObject* object, uint64_t name_atom, const BmVariant* args,
                                       size_t count, BmVariant* out);

// Init with the database name, as an optional object: the object, when one
// comes back, replaces spec's hook object. 0 without a bound Init.
[[nodiscard]] int RunStoreHookInit(XmDbSpec* spec, const BmStr& db_name);

// The two console lines of a hook that is declared but not bound, for a
// call about url; answers 2.
[[nodiscard]] int ReportUnboundStoreHook(const XmDbSpec& spec, const BmUrl& url);
// The same for a request named by a text (a query).
[[nodiscard]] int ReportUnboundStoreHookText(const XmDbSpec& spec, const BmStr& subject);

// With spec's hook debug on, writes prefix + subject + ": " + the error
// text of status to the console log.
void LogStoreHookFailure(const XmDbSpec& spec, const char* prefix, const BmStr& subject,
                         int status);

// Values of the kinds hook arguments take.
BmVariant HookStr(const BmStr& text);
BmVariant HookInt(int64_t value);
BmVariant HookBool(bool value);
// An object value, or null for a null object.
BmVariant HookObject(BmObject* object);
